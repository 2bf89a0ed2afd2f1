#!/bin/bash
# Warm rain on a cold column carries its heat into the soil with heat method
# 12 and not with method 11. Every layer starts at 2 degC over a lower
# boundary of 2 degC; for 12 hours the air is 15 degC and 2 mm of rain fall
# each hour, all of which the loam takes in. The conductivities of water and
# dry soil are set very low, so conduction moves almost no heat in 12 hours
# and the difference between the methods is the heat the water brought:
# the water table and the contents are the same under both methods (the
# soil never freezes), so the column's heat content
#   E = sum over layers of (theta * 4187000 + 800 * 1500) * dz * T
# of method 12 exceeds that of method 11 by about the rain's heat above the
# start temperature, 4187000 * 0.024 m * (15 - 2) K = 1.306 MJ/m2 per cell
# (by hand). Method 12 is warmer in the top layer of every cell, never
# warmer than the rain, and never colder than method 11 anywhere; method 11
# keeps every layer within a few hundredths of a degree of the start. Both
# runs give the same bytes on 1 and 2 instances.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/soil_lib.sh"

HOURS=12
# prepare <method>: run/ of HOURS hourly steps from the stored start state.
prepare() {
    rm -rf run && mkdir run
    start_state run 0.3 2
    grid run/tlower.asc 2
    {
        printf 'temperature\nYY MM DD HH 100 100\nX X X X 0 8000\nY Y Y Y 0 2000\n-\n'
        for h in $(seq 1 $HOURS); do printf '2000 1 1 %d 15 15\n' "$h"; done
    } >run/step_stations.txt
    hourly_control run/run.txt temper.stack theta.stack
    sed -i -e "s/^1     end hour/$HOURS     end hour/" \
        -e 's/^prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 0/prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 2/' \
        run/run.txt
    # Method, the lower boundary among the standard grids, conductivities
    # of dry soil and water (items 9 and 11 of the heat section).
    awk -v method="$1" '/^\[standard_grids\]$/ { print; getline; print $0 + 1; next }
         /^\[heat_transfer\]$/ { heat = 1; n = 0; print; next }
         heat { n++; if (n == 2) $1 = method; if (n == 9 || n == 11) $1 = 0.005; if (n == 22) heat = 0 }
         { print } /^prec.asc precipitation/ { print "tlower.asc T_Lower_Boundary_Condition 0" }' \
        run/run.txt >run/run.tmp && mv run/run.tmp run/run.txt
}

for np in 1 2; do
    for method in 11 12; do
        what="method $method, $np instance(s)"
        prepare "$method"
        run_case run "$np" "$what"
        rm -rf "cmp-$np-$method" && mkdir "cmp-$np-$method"
        cp run/temper.stack run/theta.stack "cmp-$np-$method/"
    done
    verdict=$(/usr/bin/python3 - "cmp-$np-11" "cmp-$np-12" "$LAYERS" "$THICKNESS" <<'PY'
import struct, sys
a, b, L, dz = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
def values(path):
    raw = open(path, "rb").read()
    return struct.unpack(f"<{len(raw) // 8}d", raw)[12:]
t11, t12 = values(f"{a}/temper.stack"), values(f"{b}/temper.stack")
th11, th12 = values(f"{a}/theta.stack"), values(f"{b}/theta.stack")
expected = 4187000.0 * 0.024 * (15.0 - 2.0)
faults, cells = [], 0
for i in range(len(t11) // (L + 1)):
    if t11[i * (L + 1) + 1] == -9999:
        continue
    cells += 1
    layers = range(i * (L + 1) + 1, (i + 1) * (L + 1))
    if any(th11[k] != th12[k] for k in layers):
        faults.append(f"cell {i}: contents differ between the methods")
        continue
    gain = sum((th12[k] * 4187000.0 + 800.0 * 1500.0) * dz * (t12[k] - t11[k]) for k in layers)
    top = i * (L + 1) + 1
    if abs(gain / expected - 1.0) > 0.03:
        faults.append(f"cell {i}: method 12 holds {gain:.0f} J/m2 more than method 11, expected {expected:.0f}")
    if not (t12[top] > t11[top] + 1.0 and t12[top] < 15.0):
        faults.append(f"cell {i}: top layer {t12[top]} under method 12, {t11[top]} under 11")
    if any(t12[k] < t11[k] - 1e-9 or abs(t11[k] - 2.0) > 0.05 for k in layers):
        faults.append(f"cell {i}: layers {[t11[k] for k in layers]} (11), {[t12[k] for k in layers]} (12)")
print(cells, "ok" if not faults else "; ".join(faults[:4]))
PY
)
    echo "$np instance(s): $verdict"
    [ "$verdict" = "31 ok" ] || fail "$np instance(s): $verdict"
done
expect_same_outputs cmp-1-11 cmp-2-11 2
expect_same_outputs cmp-1-12 cmp-2-12 2

finish
