#!/bin/bash
# The soil model over whole runs of the program on the small catchment:
# heavy rain on a slope fills ponds, feeds interflow (conductivity falling
# with depth) and baseflow, with the dynamic water step and 2 sub-steps per
# model step. Every cell's water balance must close from the written double
# grids (rain in; direct flow, interflow and baseflow out; soil water and
# pond at the end against the read start), and the statistics, the storage
# state and the "_out" elevation model must not depend on the number of
# instances or threads.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/soil_lib.sh"
START_THETA=0.3
RAIN=60 # mm per hourly step
HOURS=6

# prepare <sub-steps> [<first hour> <last hour> <state dir>]: a run directory
# without lakes, with rain, ponds, interflow and the written grids in double
# binary form, started from read stacks (readgrid 3) or, given a state
# directory, warm-started from the state a run left there (readgrid 1).
prepare() {
    local first=${2:-1} last=${3:-$HOURS} state=${4:-}
    rm -rf run && mkdir run
    sed -e "s/@READGRID@/$([ -n "$state" ] && echo 1 || echo 3)/" \
        -e 's/^2        methode$/3        methode/' \
        -e "s/^1     start hour/$first     start hour/" \
        -e "s/^2     end hour/$last     end hour/" \
        -e 's/^60       minutes to the end of the interval/&\nWriteAsciiGrids = 0\nWriteDoubleGrids = 1/' \
        -e 's/ksat = 2e-6;/ksat = 2e-6; k_recession = 0.5;/' \
        -e "s/^prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 0/prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = $RAIN/" \
        -e 's/^14$/13/' -e '/^soil_lakes.asc lake_codes/d' \
        -e 's/^1        lakes on/0        lakes off/' \
        -e 's/^qi.stat 0/qi.stat 2001/' -e 's/^qb.stat 0/qb.stat 2001/' -e 's/^qg.stat 0/qg.stat 2001/' \
        -e 's/^pond.stat 0/pond.stat 2001/' \
        -e 's/^storage.txt$/storage.txt\n60       minimum water step (s)\nsubsteps.stat 0\nsubsteps.asc\n0/' \
        "$SOILDATA/soil_start.txt" >run/run.txt
    # The grids of the balance: sums over the run (tens digit 1) of the
    # sub-step flows; the state at the end (units digit 3) under the names
    # a warm start reads.
    awk 'BEGIN { code["qd.asc"] = 13; code["qi.asc"] = 13; code["baseflow.asc"] = 13; code["pond.asc"] = 3;
                 code["theta.stack"] = 3; code["hgeo.stack"] = 3; code["hh.stack"] = 3; code["gw.asc"] = 3;
                 code["gwlevel.asc"] = 3; code["gwtheta.asc"] = 3; code["temper.stack"] = 3;
                 code["qunten.stack"] = 3 }
         skip { print code[name]; skip = 0; next }
         ($0 in code) { name = $0; skip = 1 }
         { print }' run/run.txt >run/run.tmp && mv run/run.tmp run/run.txt
    printf '[soil_surface_groundwater_substeps]\n%d\n' "$1" >>run/run.txt
    # FLOW_TIMES=1: travel times of 1 to 4 hours by column, 4 flow-time zones.
    if [ "${FLOW_TIMES:-0}" = 1 ]; then
        sed -i -e 's/^13$/14/' -e 's/^prec.asc precipitation .*/&\nflowtimes.asc flow_times 0/' run/run.txt
        awk 'NR <= 6 { print; next } { for (i = 1; i <= NF; i++) $i = ($i == -9999 ? -9999 : 3600 * ((i - 1) % 4 + 1)); print }' \
            "$SOILDATA/soil_zones.asc" >run/flowtimes.asc
    fi
    cp "$SOILDATA"/soil_*.asc "$DATA/step_stations.txt" run/
    echo 1 >run/MpiSpeedFactor.dat
    if [ -n "$state" ]; then
        cp "$state"/storage.txt_0 "$state"/{gw,pond,gwlevel,gwtheta,baseflow}.asc \
            "$state"/{theta,hgeo,hh,temper}.stack run/
        return
    fi
    grid run/gw.asc -1.2
    grid run/pond.asc 0
    grid run/gwlevel.asc 4
    grid run/gwtheta.asc "$START_THETA"
    grid run/baseflow.asc 0
    stack run/theta.stack "$START_THETA"
    stack run/hgeo.stack "e - $THICKNESS * l"
    stack run/hh.stack "e - $THICKNESS * l"
    stack run/temper.stack 0
}

# balance <run dir> <sub-steps>: checks every cell's water balance from the
# double grids; prints the totals of direct flow, interflow, baseflow and the
# largest pond (mm) for the checks of what the run exercised.
balance() {
    /usr/bin/python3 - "$1" "$NROWS" "$NCOLS" "$LAYERS" "$START_THETA" "$THICKNESS" "$RAIN" "$HOURS" <<'EOF'
import struct, sys
d, R, C, L, th0, dz, rain, hours = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), \
    float(sys.argv[5]), float(sys.argv[6]), float(sys.argv[7]), int(sys.argv[8])
def grid(name):
    b = open(f"{d}/{name}", "rb").read()
    v = struct.unpack(f"<{len(b) // 8}d", b)
    assert int(v[0]) == C and int(v[1]) == R, name
    return [v[12 + r * C:12 + (r + 1) * C] for r in range(R)]
def stack(name):
    b = open(f"{d}/{name}", "rb").read()
    v = struct.unpack(f"<{len(b) // 8}d", b)
    per = L + 1
    return [[v[12 + (r * C + c) * per:12 + (r * C + c + 1) * per] for c in range(C)] for r in range(R)]
qd, qi, qb, pond = grid("qd.sum"), grid("qi.sum"), grid("baseflow.sum"), grid("pond.asc")
theta, hgeo = stack("theta.stack"), stack("hgeo.stack")
zones = [l.split() for l in open(f"{d}/soil_zones.asc").read().splitlines()[6:]]
bad, cells, tot = 0, 0, [0.0, 0.0, 0.0, 0.0]
for r in range(R):
    for c in range(C):
        if zones[r][c] == "-9999":
            continue
        cells += 1
        water = sum(theta[r][c][k] * (hgeo[r][c][k - 1] - hgeo[r][c][k]) for k in range(1, L + 1)) * 1000
        start = th0 * dz * L * 1000
        inflow = rain * hours
        out = qd[r][c] + qi[r][c] + qb[r][c]
        dS = water + pond[r][c] - start
        res = inflow - out - dS
        if abs(res) > 1e-9 * (inflow + abs(out) + abs(dS)):
            bad += 1
            print(f"cell {r + 1},{c + 1}: in {inflow} out {out} storage change {dS} residual {res}", file=sys.stderr)
        tot[0] += qd[r][c]; tot[1] += qi[r][c]; tot[2] += qb[r][c]; tot[3] = max(tot[3], pond[r][c])
# Every subbasin from its statistics: the rain on its cells leaves as the
# released direct flow, interflow and baseflow (mm per step, six decimals),
# or stays in its soil, its ponds and its two linear storages, whose content
# is outflow x f / (1 - f) with f = exp(-step / recession) (storage file).
import math
def stat(name):
    rows = [l.split("\t") for l in open(f"{d}/{name}").read().splitlines()[3:]]
    return [sum(float(row[4 + k]) for row in rows) for k in range(2)]
released = [sum(v) for v in zip(stat("qd.stat"), stat("qi.stat"), stat("qb.stat"))]
state = open(f"{d}/storage.txt_0").read().splitlines()
def numbers(tag):
    return [float(l.split()[0]) for l in state if tag in l]
kd, ki = [float(v) for v in state[4].split()[:2]], [float(v) for v in state[5].split()[:2]]
qdd, qii = numbers("(QDd[0]"), numbers("(QIi[0]")
for k, code in enumerate(("1", "2")):
    own = [(r, c) for r in range(R) for c in range(C) if zones[r][c] == code]
    soil = sum(sum(theta[r][c][j] * (hgeo[r][c][j - 1] - hgeo[r][c][j]) for j in range(1, L + 1)) * 1000
               + pond[r][c] - th0 * dz * L * 1000 for r, c in own) / len(own)
    fd, fi = math.exp(-60 / kd[k]), math.exp(-60 / ki[k])
    stored = soil + qdd[k] * fd / (1 - fd) + qii[k] * fi / (1 - fi)
    res = rain * hours - released[k] - stored
    if abs(res) > 1e-5 * hours * 3 + 1e-9 * rain * hours:
        bad += 1
        print(f"subbasin {code}: in {rain * hours} released {released[k]} stored {stored} residual {res}",
              file=sys.stderr)
print(cells, bad, *tot)
EOF
}

# control_points <run dir> <sub-steps>: the rows of the control cell (row 1,
# column 8) against the written state and sums: one row per sub-step in every
# file; the last rows of water content, heads, fluxes and temperatures equal
# the cell's stacks at the end; the sub-step rows of direct flow, interflow
# and baseflow add up to the run's sums, the last pond, groundwater distance
# and level equal the grids at the end. Prints "ok" or what differs.
control_points() {
    /usr/bin/python3 - "$1" "$2" "$NROWS" "$NCOLS" "$LAYERS" "$HOURS" <<'EOF'
import struct, sys
d, sub, R, C, L, hours = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), \
    int(sys.argv[6])
r, c = 0, 7
def values(name):
    b = open(f"{d}/{name}", "rb").read()
    return struct.unpack(f"<{len(b) // 8}d", b)
def cell(name):
    return values(name)[12 + r * C + c]
def column(name):
    per = L + 1
    return values(name)[12 + (r * C + c) * per:12 + (r * C + c + 1) * per]
bad = []
def near(what, got, want):
    if abs(got - want) > 2e-5 * abs(want) + 1e-12:
        bad.append(f"{what}: {got} against {want}")
rows = {}
for f, n in (("theta", L), ("hhyd", L), ("qbottom", L), ("temper", L), ("interflow", L), ("etr", L + 1),
             ("other", 18 + 6)):
    lines = open(f"{d}/{f}.txt").read().splitlines()
    rows[f] = [[float(x) for x in l.split("\t")] for l in lines[1:]]
    if len(rows[f]) != hours * sub:
        bad.append(f"{f}.txt: {len(rows[f])} rows, expected {hours * sub}")
    for i, row in enumerate(rows[f]):
        if len(row) != 4 + n or row[:4] != [2000, 1, 1, 1 + i // sub]:
            bad.append(f"{f}.txt row {i + 1}: {row[:4]} with {len(row) - 4} values")
            break
if not bad:
    for f, stack in (("theta", "theta.stack"), ("hhyd", "hh.stack"), ("qbottom", "qunten.stack"),
                     ("temper", "temper.stack")):
        state = column(stack)
        for k in range(1, L + 1):
            near(f"{f}.txt layer {k}", rows[f][-1][3 + k], state[k])
    other = rows["other"]
    for i, name in ((0, "qd.sum"), (1, "qi.sum"), (2, "baseflow.sum")):
        near(f"other.txt column {i + 1} summed", sum(row[4 + i] for row in other), cell(name))
    near("other.txt ACT_POND", other[-1][4 + 11], cell("pond.asc"))
    near("other.txt GWST", other[-1][4 + 13], cell("gw.asc"))
    near("other.txt GWLEVEL", other[-1][4 + 14], cell("gwlevel.asc"))
    # The interflow of the last water step of a sub-step, per layer: none
    # negative, and some where the sub-step's interflow ran.
    if any(v < 0 for row in rows["interflow"] for v in row[4:]):
        bad.append("negative interflow in interflow.txt")
    if sum(sum(row[4:]) for row in rows["interflow"]) <= 0 < sum(row[5] for row in other):
        bad.append("no interflow in interflow.txt")
print("ok" if not bad else "; ".join(bad))
EOF
}

for sub in 2; do
    for np in 1 2; do
        for threads in 1 4; do
            what="$sub sub-steps, $np instance(s) x $threads thread(s)"
            prepare "$sub"
            cd run
            OMP_NUM_THREADS=$threads timeout 300 "$MPIRUN" --oversubscribe --bind-to none -x OMP_NUM_THREADS \
                -np "$np" "$PROGRAM" run.txt >out.txt 2>&1 </dev/null
            status=$?
            cd ..
            mv run/out.txt out.txt
            expect_status 0 "$what"
            expect_text "reached end of simulation sucessfully" "$what"
            read -r cells bad direct inter base pond < <(balance run "$sub") || true
            [ "${cells:-0}" -eq 31 ] || fail "$what: balance read ${cells:-no} cells"
            [ "${bad:-1}" -eq 0 ] || fail "$what: $bad cell or subbasin balance(s) do not close"
            points=$(control_points run "$sub" 2>&1)
            [ "$points" = ok ] || fail "$what: control point rows: $points"
            for pair in "direct:${direct:-0}" "interflow:${inter:-0}" "baseflow:${base:-0}" "pond:${pond:-0}"; do
                awk -v v="${pair#*:}" 'BEGIN { exit !(v > 0) }' || fail "$what: no ${pair%%:*}"
            done
            mkdir -p "cmp-$np-$threads"
            cp run/*.stat run/storage.txt_0 run/soil_dem.asc_out run/theta.stack run/qd.sum run/qi.sum \
                run/baseflow.sum run/{qbottom,theta,hhyd,other,etr,interflow,temper}.txt "cmp-$np-$threads/"
            rm -rf "run-$np-$threads" && mv run "run-$np-$threads"
        done
    done
    for other in 1-4 2-1 2-4; do expect_same_outputs cmp-1-1 "cmp-$other" 10; done
done

# Warm start: hours 1-3 leave their state, hours 4-6 start from it; the
# statistics of hours 4-6 and the state at the end must be those of a
# straight run over hours 1-6, byte for byte. Four flow-time zones carry
# runoff over the restart.
export FLOW_TIMES=1
STATE_FILES="storage.txt_0 gw.asc pond.asc gwlevel.asc gwtheta.asc theta.stack hgeo.stack hh.stack temper.stack"
prepare 2
(cd run && OMP_NUM_THREADS=1 timeout 300 "$MPIRUN" --oversubscribe -np 1 "$PROGRAM" run.txt >out.txt 2>&1 </dev/null)
status=$?
mv run/out.txt out.txt
expect_status 0 "straight run with flow-time zones"
rm -rf straight && mv run straight
grep -q "^1 4 (zone 1 and maxzeit)" straight/storage.txt_0 || fail "straight run: not 4 flow-time zones"
prepare 2 1 3
(cd run && OMP_NUM_THREADS=1 timeout 300 "$MPIRUN" --oversubscribe -np 1 "$PROGRAM" run.txt >out.txt 2>&1 </dev/null)
status=$?
mv run/out.txt out.txt
expect_status 0 "first period"
rm -rf first && mv run first
prepare 2 4 6 first
(cd run && OMP_NUM_THREADS=1 timeout 300 "$MPIRUN" --oversubscribe -np 1 "$PROGRAM" run.txt >out.txt 2>&1 </dev/null)
status=$?
mv run/out.txt out.txt
expect_status 0 "warm start"
expect_text "reached end of simulation sucessfully" "warm start"
for f in $STATE_FILES; do
    cmp -s "run/$f" "straight/$f" || fail "warm start: the state $f differs from the straight run's"
done
for f in straight/*.stat; do
    f=$(basename "$f")
    # Header lines, then the rows of hours 4-6.
    diff <(head -3 "straight/$f"; awk -F'\t' 'NR > 3 && $4 + 0 >= 4' "straight/$f") "run/$f" >/dev/null ||
        fail "warm start: $f differs from the straight run's hours 4-6"
done
rm -rf warm && mv run warm

# A changed per-subbasin value stops the warm start with its label.
prepare 2 4 6 first
sed -i 's/^10 10    kelsqi (h)/10 11    kelsqi (h)/' run/run.txt
(cd run && timeout 300 "$MPIRUN" --oversubscribe -np 1 "$PROGRAM" run.txt >out.txt 2>&1 </dev/null)
status=$?
mv run/out.txt out.txt
expect_status 71 "changed kelsqi"
expect_text "error in storage file content reading kelsqi" "changed kelsqi"

finish
