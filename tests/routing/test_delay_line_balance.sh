#!/bin/bash
# Water balance of the channels over a runoff pulse, through routing-only
# runs of ten days: every drop that enters a channel leaves it, whether the
# pulse stays in one discharge class, crosses the classes where the delay
# of the channel changes, or lifts the flow through every class onto the
# flood plain (whose share changes the recession of the retention). A
# reservoir that never releases water (a rule of outflow 0) at the outlet
# of subbasin 2 collects all that leaves the channels; the storage content
# file gives its volume and concentration with 17 digits. The volume it
# must hold is the runoff put in: p mm on a km2 is p * a * 1000 m3, and
# 1000.000002 m3 with the routing's conversion of mm per step to m3/s
# (16.6666667 / dt) and back over the step (60 * dt s).
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/routing_only_lib.sh"
FIX="$SRC/tests/routing/data"

# prepare <subbasins> <mm> [sink]: a fresh run directory with the fixture
# over ten days, both inflows constant 0, and a runoff table of 240 hourly
# rows in which each subbasin named (digits 1-4) has <mm> in rows 6-14 and
# all else is 0; with sink 1 the reservoir at the outlet.
prepare() {
    local subbasins=$1 mm=$2 sink=${3:-1}
    rm -rf run && mkdir run
    cp "$FIX"/* run/
    sed -i "s/^SWITCH\$/1/; s/^UNIT /0 /; s/^2     end day/10    end day/;
            s/mode = constant 0.5/mode = constant 0/; s/mode = extern inflow.txt 2 5/mode = constant 0/" run/routing.txt
    awk -v which="$subbasins" -v mm="$mm" 'BEGIN {
        print "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"\t\"4\"\t\"total\""
        print "total runoff [mm]_submodel:unsatzon_model"
        print "--\t--\t--\t--\t0.5\t0.25\t0.125\t0.125\t1"
        split("0.5 0.25 0.125 0.125", w, " ")
        for (r = 1; r <= 240; r++) {
            t = 0
            for (s = 1; s <= 4; s++) { v[s] = index(which, s) && r >= 6 && r <= 14 ? mm : 0; t += w[s] * v[s] }
            printf "2000\t 1\t%2d\t%2d\t%.5f\t%.5f\t%.5f\t%.5f\t%.5f\n", int((r - 1) / 24) + 1, (r - 1) % 24 + 1, v[1], v[2], v[3], v[4], t
        } }' >run/totalrunoff.txt
    [ "$sink" = 1 ] && add_sink "^ ZL 1 (mode = constant"
    echo 1 >run/MpiSpeedFactor.dat
}

# Pulses on the tributary channel of subbasin 1 (8 km2; its delay is 2
# sub-intervals in classes 1-2, 1 in classes 3-7, 0 from class 8, and the
# flood plain takes water from class 17: wq_table.001) and on the joined
# channel of subbasins 3 and 4 (2 km2 each, the same pattern: wq_table.003).
# A pulse of p mm per hour is 277.78 p l/s/km2, class c above 1.4125^(c-1).
# subbasins | mm per hour | km2 that receive it | what the pulse crosses
cases=(
    "1|0.004|8|one class (class 1 only)"
    "1|0.009|8|one delay change: classes 1-3"
    "1|0.05|8|two delay changes: classes 1-8"
    "1|10|8|all 21 classes and the flood plain"
    "4|10|2|all classes in the joined channel, subbasin 4 alone"
    "34|10|4|all classes in the joined channel, both subbasins"
    "3|0.3|2|the joined channel from class 11 down, delays growing behind it"
)
for c in "${cases[@]}"; do
    IFS='|' read -r subbasins mm km2 what <<<"$c"
    prepare "$subbasins" "$mm"
    run_in_dir 1
    expect_status 0 "$what"
    read -r volume _ <<<"$(sink_state)"
    expected=$(awk -v p="$mm" -v a="$km2" 'BEGIN { printf "%.17g", 9 * p * a * 1000.000002 }')
    close "$volume" "$expected" 1e-9 || fail "$what: the outlet received $volume m3 of $expected m3"
done

# The same single class written as the table of one discharge (qmin = qmax).
prepare 1 10
sed -i 's/^1.0 1000.0 20 2 /10.0 10.0 20 2 /' run/routing.txt
run_in_dir 1
expect_status 0 "one discharge class"
read -r volume _ <<<"$(sink_state)"
close "$volume" 720000.00144 1e-9 || fail "one discharge class: the outlet received $volume m3 of 720000.00144 m3"

# The case as it shows in the routed table of subbasin 2 (mm over its 16
# km2, five decimals): 720 mm km2 put in, 720 out within the rounding of
# 240 rows.
prepare 1 10 0
run_in_dir 1
expect_status 0 "routed table"
out=$(awk -F'\t' 'NR > 3 && $1 ~ /^[0-9]/ { s += $6 } END { printf "%.6f", s * 16 }' run/routed.txt)
close "$out" 720 3e-5 || fail "routed table: subbasin 2 carries $out mm km2 of 720"

# A tracer: the inflow table carries 5 m3/s in rows 30-40 at 10 mg/l (and
# 10 mg/l while dry), subbasin 1 the 10 mm pulse without tracer. The inflow
# channel (20 km2) goes from class 1 up to class 16 and back. The reservoir
# holds 720 mm km2 + 55 m3/s h of water and 10 mg/l of the inflow's part;
# the same bytes on one, two and three instances.
for np in 1 2 3; do
    prepare 1 10
    sed -i 's/ZL 1 (mode = constant 0 (kh=1, kv=3/ZL 1 (mode = extern inflow.txt 2 5 (kh=1, kv=3/' run/routing.txt
    sed -i '/^\[substance_transport\]$/{n;s/^0$/1 tracer\nCl non_radioactive non_evaporating min_conc = 0 max_conc = 100 mg\/l soilini = 0 gwini = 0 statcode = 2001 gridcode = 0 path = .\/ statext = sta gridext = grd/}' run/routing.txt
    awk 'BEGIN { print "YY MM DD HH Q Cl"
        for (r = 1; r <= 240; r++) printf "2000 1 %d %d %.3f 10\n", int((r - 1) / 24) + 1, (r - 1) % 24 + 1, (r >= 30 && r <= 40) ? 5 : 0 }' \
        >run/inflow.txt
    run_in_dir "$np"
    expect_status 0 "tracer on $np instances"
    rm -rf "out$np" && mkdir "out$np"
    cp run/routed.txt run/sink.txt run/cl_routi.sta run/storage.ftz "out$np/"
done
expect_same_outputs out1 out2 4
expect_same_outputs out1 out3 4
read -r volume conc <<<"$(sink_state)"
water=$(awk 'BEGIN { printf "%.17g", 720 * 1000.000002 + 11 * 5 * 3600 * 1.000000002 }')
close "$volume" "$water" 1e-9 || fail "tracer: the outlet received $volume m3 of water of $water m3"
mass=$(awk -v v="$volume" -v c="$conc" 'BEGIN { printf "%.17g", v * c }')
close "$mass" "$(awk 'BEGIN { printf "%.17g", 10 * 11 * 5 * 3600 * 1.000000002 }')" 1e-9 ||
    fail "tracer: the outlet received $mass g of 1980000 g"

finish
