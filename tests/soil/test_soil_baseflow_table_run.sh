#!/bin/bash
# A table held by the baseflow law through the program: 60 days of steady
# rain of 3.6 mm/h (a tenth of ksat) on columns of 20 layers of 0.2 m
# (ksat 1e-5 m/s, theta_sat 0.40, theta_res 0.05, alpha 4, n 2), soil
# method 3, the table started 2.9 m down with the profile in equilibrium
# with it, no evapotranspiration. The law Q exp(d / kelsqlat) balances the
# rain at d* = kelsqlat ln(3.6 / Q); above the table the content settles at
# theta* with K(theta*) = 3.6 mm/h. One cell (and subbasin) per case:
#   cell | Q (mm/h) | kelsqlat | maxratio | d* (m)
#   1    | 65.43    | 1        | 1e9      | -2.900
#   2    | 65.43    | 2        | 1e9      | -5.800, below the column: the table at its bottom
#   3    | 65.43    | 1        | 1000     | -2.900
#   4    | 65.43    | 1        | 100      | -2.900
#   5    | 65.43    | 1        | 50       | -2.900
#   6    | 5        | 1        | 1e9      | -0.329
#   7    | 100      | 1        | 1e9      | -3.324
# On the way the table of most cells falls to the bottom before the wetting
# front arrives. The baseflow drains the level layer towards field capacity
# before every iteration; when the conductivity into it was the mean with
# that dry layer the water above was held back, saturated the column and
# ran off: cells 1, 2, 3, 4 and 7 sealed (baseflow near 0), cell 5 trapped
# a dry layer mid-column, cell 6 a dry layer under a saturated one near the
# surface. Expected per cell: no direct runoff or interflow at any step,
# over the last 10 days a baseflow of 3.6 mm/h and the table at d* (or the
# bottom), theta* in the layers 1 m or more above the table, no saturated
# layer above an unsaturated one at the end, and the balance of every step
# (rain = runoff + change of the soil water). One instance with one thread
# and two instances with two threads write the same bytes.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
SOILDATA="$SRC/tests/soil/data"

CELLS=7
LAYERS=20
DAYS=60

row() { printf 'ncols %d\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1000\nnodata_value -9999\n%s\n' "$CELLS" "$2" >"$1"; }
same() { printf -- "$1%.0s " $(seq "$CELLS"); }

prepare() {
    rm -rf run && mkdir run
    local soils="" s
    for s in 1:1e9 2:1000 3:100 4:50; do
        soils="$soils${s%%:*} s${s%%:*} { method = MultipleHorizons; layers = $LAYERS; thickness = 0.2; ksat = 1e-5; theta_sat = 0.40; theta_res = 0.05; alpha = 4; Par_n = 2; maxratio = ${s##*:}; }\\n"
    done
    sed -e 's/^@READGRID@ /2 /' \
        -e 's/^2        methode$/3        methode/' \
        -e "s/^2     end hour/24    end hour/" \
        -e "s/^1     end day/$(date -d "2000-01-01 + $((DAYS - 1)) days" +%-d)     end day/" \
        -e "s/^1     end month/$(date -d "2000-01-01 + $((DAYS - 1)) days" +%-m)     end month/" \
        -e 's/^60       minutes to the end of the interval/&\nWriteAsciiGrids = 0\nWriteDoubleGrids = 1/' \
        -e 's/^1        pond$/0        pond/' \
        -e 's/^1        number of soil types$/4        number of soil types/' \
        -e "/^1 loam { method = MultipleHorizons; layers = 5;/{N;s/.*/${soils%\\n}/}" \
        -e 's/^1 2      subbasin codes/1 2 3 4 5 6 7      subbasin codes/' \
        -e 's/^2 2      kelsqd (h)/0 0 0 0 0 0 0      kelsqd (h): runoff of the step itself in the statistics/' \
        -e 's/^10 10    kelsqi (h)/0 0 0 0 0 0 0    kelsqi (h)/' \
        -e 's/^0.5 0.5  channel network density/0.5 0.5 0.5 0.5 0.5 0.5 0.5  channel network density/' \
        -e 's/^5 5      kelsqlat/1 2 1 1 1 1 1      kelsqlat/' \
        -e 's/^0.1 0.1  QB-Red.Faktor/65.43 65.43 65.43 65.43 65.43 5 100  QB-Red.Faktor/' \
        -e 's/^0.3 0.3  SnowRunoff_fraction/0.3 0.3 0.3 0.3 0.3 0.3 0.3  SnowRunoff_fraction/' \
        -e 's/^1 8      control point/1 1      control point/' \
        -e 's/^storage.txt$/storage.txt\n60       minimum water step (s)\nsubsteps.stat 0\nsubsteps.asc\n0/' \
        -e 's/^\(qd\|qi\|qb\|sb2\|gwstand\).stat 0$/\1.stat 2001/' \
        -e "s/^prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 0/prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 3.6/" \
        -e '/^maxpond.asc max_ponding_storage/d' -e '/^soil_lakes.asc lake_codes/d' \
        -e 's/^soil_ones.asc soil_types 0/soil_types.asc soil_types 0/' \
        -e 's/^14$/12/' -e 's/^1        lakes on/0        lakes off/' \
        "$SOILDATA/soil_start.txt" >run/run.txt
    # Heat transfer off; the contents at the end.
    awk '/^\[heat_transfer\]/ { print; getline; print "0        switch"; next }
         skip { print 3; skip = 0; next } $0 == "theta.stack" { skip = 1 } { print }' \
        run/run.txt >run/run.tmp && mv run/run.tmp run/run.txt
    [ "$(grep -c "^[1-4] s[1-4] { method = MultipleHorizons; layers = $LAYERS;" run/run.txt)" -eq 4 ] ||
        fail "soil table not replaced"
    [ "$(grep -c '^[a-z0-9]*.stat 2001$' run/run.txt)" -eq 6 ] || fail "statistics not switched on"
    row run/soil_zones.asc "1 2 3 4 5 6 7"
    row run/soil_types.asc "1 1 2 3 4 1 1"
    row run/soil_ones.asc "$(same 1)"
    row run/soil_dem.asc "$(same 500)"
    row run/gw.asc "$(same -2.9)"
    {
        printf 'temperature\nYY MM DD HH 100 100\nX X X X 0 8000\nY Y Y Y 0 2000\n-\n'
        for d in $(seq 0 $((DAYS - 1))); do
            date -d "2000-01-01 + $d days" "+%Y %-m %-d"
        done | awk '{ for (h = 1; h <= 24; h++) print $0, h, 10, 10 }'
    } >run/step_stations.txt
    echo 1 >run/MpiSpeedFactor.dat
}

for np in 1 2; do
    what="$np instance(s)"
    prepare
    cd run && OMP_NUM_THREADS=$np run "$np" run.txt
    cd .. && mv run/out.txt out.txt
    expect_status 0 "$what"
    expect_text "reached end of simulation sucessfully" "$what"
    rm -rf "cmp-$np" && mkdir "cmp-$np"
    (cd run && cp qd.stat qi.stat qb.stat sb2.stat gwstand.stat theta.stack "../cmp-$np/")
    rm -rf "run-$np" && mv run "run-$np"
done
expect_same_outputs cmp-1 cmp-2 6

/usr/bin/python3 - run-1 "$CELLS" "$LAYERS" "$DAYS" <<'PY' || fail "the table held by the baseflow law"
import math, struct, sys
d, cells, layers, days = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
P, dz, ts, tr, alpha, n = 3.6, 0.2, 0.40, 0.05, 4.0, 2.0
Q = [65.43, 65.43, 65.43, 65.43, 65.43, 5.0, 100.0]
kelsqlat = [1, 2, 1, 1, 1, 1, 1]
bottom = -layers * dz

# theta*: K = P on the soil table's conductivity curve, van Genuchten-Mualem
# on 30 fixed suction steps with straight lines between them.
steps = [0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05, 0.07, 0.1, 0.15, 0.2, 0.3, 0.4, 0.6,
         0.8, 1.2, 1.6, 2.6, 3.45, 6.9, 20.0, 35.0, 50.0, 75.0, 100.0, 125.0]
m = 1 - 1 / n
nodes = [(ts, 1.0)]
for psi in steps:
    se = (1 + (alpha * psi) ** n) ** -m
    nodes.append((tr + (ts - tr) * se, math.sqrt(se) * (1 - (1 - se ** (1 / m)) ** m) ** 2))
kr = P / 36.0
(t0, k0), (t1, k1) = next((a, b) for a, b in zip(nodes, nodes[1:]) if a[1] >= kr > b[1])
theta_star = t1 + (kr - k1) / (k0 - k1) * (t0 - t1)

def stat(name):
    lines = open(f"{d}/{name}").read().splitlines()[3:]
    return [[float(x) for x in l.split()[4:4 + cells]] for l in lines]
qd, qi, qb, sb2, gw = (stat(f"{x}.stat") for x in ("qd", "qi", "qb", "sb2", "gwstand"))
b = open(f"{d}/theta.stack", "rb").read()
theta = struct.unpack(f"<{len(b) // 8}d", b)[12:]

ok = True
def check(good, text):
    global ok
    if not good:
        print("FAIL:", text)
        ok = False
rows = 24 * days
check(all(len(t) == rows for t in (qd, qi, qb, sb2, gw)), f"statistics rows: {[len(t) for t in (qd, qi, qb, sb2, gw)]}, expected {rows}")
last = range(rows - 240, rows)
print(f"theta* {theta_star:.5f}")
for c in range(cells):
    star = kelsqlat[c] * math.log(P / Q[c])
    table = max(star, bottom)
    runoff = max(qd[t][c] + qi[t][c] for t in range(rows))
    base = sum(qb[t][c] for t in last) / len(last)
    far = max(abs(gw[t][c] - table) for t in last)
    col = [theta[c * (layers + 1) + k] for k in range(1, layers + 1)]
    upper = [k for k in range(layers) if -(k + 1) * dz >= table + 1.0]
    off = max((abs(col[k] - theta_star) for k in upper), default=0.0)
    unsat = [k for k in range(layers) if col[k] <= 0.9995 * ts]
    sealed = [k + 1 for k in range(layers) if col[k] > 0.9995 * ts and unsat and k < max(unsat)]
    residual = max(abs(P - qd[t][c] - qi[t][c] - qb[t][c] - (sb2[t][c] - sb2[t - 1][c])) for t in range(1, rows))
    print(f"cell {c + 1}: d* {star:.4f}, table {gw[-1][c]:.5f} (last 10 days within {far:.5f}), "
          f"baseflow {base:.6f} mm/h, largest QD + QI {runoff}, theta of layers 1..{len(upper)} within "
          f"{off:.5f} of theta*, saturated above a dry layer {sealed}, largest step residual {residual:.2e} mm")
    check(runoff == 0.0, f"cell {c + 1}: runoff {runoff} mm in a step")
    check(abs(base - P) <= 1e-3, f"cell {c + 1}: baseflow {base}, expected {P}")
    check(far <= 0.01, f"cell {c + 1}: table {far} m from {table}")
    check(len(upper) >= 9 or star > -1.0, f"cell {c + 1}: only {len(upper)} layers above the table")
    check(off <= 0.003, f"cell {c + 1}: theta {off} from theta* {theta_star}")
    check(not sealed, f"cell {c + 1}: saturated layers {sealed} above a dry one")
    # Each value of the statistics carries 6 (sb2: 5) decimals.
    check(residual <= 1.2e-5, f"cell {c + 1}: balance residual {residual} mm")
sys.exit(0 if ok else 1)
PY
finish
