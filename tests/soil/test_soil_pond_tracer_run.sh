#!/bin/bash
# A conservative tracer at concentration 1 in rain of 10 mm/h for 12 hours
# on the small catchment, whose wet loam (theta 0.42, table in layer 4,
# k_sat 7.2 mm/h) soon cannot take it all: from the third hour a pond
# grows to its limit of 50 mm and the rest runs off. The tracer must enter
# the soil with the water that infiltrates, the pond must keep its share
# and the direct runoff take the rest, each at concentration 1:
#   - per cell, the soil's tracer amount (levels 1..5 of the tracer stack)
#     equals the infiltrated water, rain - pond - direct runoff (the water
#     balance of the surface), and the surface level equals the pond;
#   - per subbasin, the soil's mean amount equals the summed infiltration
#     of the statistics table;
#   - the runoff's concentration in the tracer statistic is that of direct
#     runoff at 1 mixed with baseflow that carries almost none (the
#     groundwater zone starts without tracer).
# Letting all the rain's tracer into the soil put 90.8 units into 48.9 mm
# of infiltration and left the pond none. Same bytes on 1 and 2 instances.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/soil_lib.sh"
HOURS=12
RAIN=10

prepare() {
    rm -rf run && mkdir run
    tracer_control "$HOURS" "Tr non_radioactive non_evaporating min_conc = 0 max_conc = 1000 mg/l soilini = 0 gwini = 0 statcode = 2001 gridcode = 3 path = ./ statext = stat gridext = stack" 1 \
        -e 's/^60       minutes to the end of the interval/&\nWriteAsciiGrids = 0\nWriteDoubleGrids = 1/' \
        -e "s/^prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 0/prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = $RAIN/" \
        -e 's/^infilt.stat 0/infilt.stat 2001/' -e 's/^pond.stat 0/pond.stat 2001/'
    # No heat transfer; the direct runoff of the run per cell (a sum), the
    # pond at its end.
    awk 'BEGIN { code["qd.asc"] = 13; code["pond.asc"] = 3 }
         skip { print code[name]; skip = 0; next }
         /^\[heat_transfer\]/ { print; getline; print "0        switch"; next }
         ($0 in code) { name = $0; skip = 1 }
         { print }' run/run.txt >run/run.tmp && mv run/run.tmp run/run.txt
    grep -q "^Tr non_radioactive non_evaporating" run/run.txt || fail "tracer not set up"
    start_state run 0.42 0
    { printf 'temperature\nYY MM DD HH 100 100\nX X X X 0 8000\nY Y Y Y 0 2000\n-\n'
      for h in $(seq 1 $((HOURS + 1))); do echo "2000 1 1 $h 5 5"; done; } >run/step_stations.txt
}

check() {
    /usr/bin/python3 - run "$LAYERS" "$HOURS" "$RAIN" <<'PY' || fail "$what: tracer and water do not agree"
import struct, sys
d, L, hours, rain = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
def binary(name):
    b = open(f"{d}/{name}", "rb").read()
    return struct.unpack(f"<{len(b) // 8}d", b)[12:]
def table(name):
    rows = [l.split("\t") for l in open(f"{d}/{name}").read().splitlines()[3:]]
    assert len(rows) == hours, f"{name}: {len(rows)} rows"
    return [[float(v) for v in r[4:6]] for r in rows]
zones = [int(v) for l in open(f"{d}/soil_zones.asc").read().splitlines()[6:] for v in l.split()]
tracer, pond, direct = binary("tr_unsat.stack"), binary("pond.asc"), binary("qd.sum")
bad = 0
soil = {1: [], 2: []}
for i, z in enumerate(zones):
    if z < 0:
        continue
    amount = tracer[i * (L + 1):(i + 1) * (L + 1)]
    infiltrated = rain * hours - pond[i] - direct[i]
    s = sum(amount[1:])
    soil[z].append(s)
    # the baseflow takes about 1e-5 of the tracer from the deepest layer
    if abs(s - infiltrated) > 1e-4 or abs(amount[0] - pond[i]) > 1e-9:
        print(f"cell {i}: soil {s} for {infiltrated} mm infiltrated, surface {amount[0]} for a pond of {pond[i]} mm")
        bad += 1
    if not (pond[i] > 49.999 and direct[i] > 10):
        print(f"cell {i}: no full pond and runoff (pond {pond[i]}, direct runoff {direct[i]})")
        bad += 1
infilt = table("infilt.stat")
for z in (1, 2):
    mean = sum(soil[z]) / len(soil[z])
    total = sum(r[z - 1] for r in infilt)
    # the table's 6 decimals per row, and the baseflow's share as above
    if abs(mean - total) > 1e-4:
        print(f"subbasin {z}: soil amount {mean}, infiltration {total} mm")
        bad += 1
# Runoff concentration = direct runoff at 1 (baseflow and interflow carry
# next to none), wherever the direct runoff is the larger part.
conc, qd, qi, qb = table("tr_unsat.stat"), table("qd.stat"), table("qi.stat"), table("qb.stat")
rows = 0
for h in range(hours):
    for z in range(2):
        if qd[h][z] > 0.4:
            rows += 1
            c = conc[h][z] * (qd[h][z] + qi[h][z] + qb[h][z]) / qd[h][z]
            if abs(c - 1) > 1e-3:
                print(f"hour {h + 1}, subbasin {z + 1}: direct runoff at {c}")
                bad += 1
if rows < 6:
    print(f"only {rows} rows with direct runoff")
    bad += 1
sys.exit(1 if bad else 0)
PY
}
each_split_of() {
    local np
    for np in 1 2; do
        what="$np instance(s)"
        prepare
        run_case run "$np" "$what"
        check
        mkdir -p "cmp-$np"
        (cd run && cp ./*.stat tr_unsat.stack qd.sum pond.asc "../cmp-$np/")
        rm -rf "run-$np" && mv run "run-$np"
    done
    expect_same_outputs cmp-1 cmp-2 8
}
each_split_of

finish
