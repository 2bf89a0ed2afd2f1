#!/bin/bash
# Tracers travel with their water through a channel, in routing-only runs
# of ten days: the extern inflow of subbasin 2 brings 2 m3/s at 10 mg/l
# through an 8 km channel of ten sub-channels (kh=2, kv=4), and a flood of
# 8 m3/s at 100 mg/l in hours 50-55; every other flow is 0. What the flood
# adds, 6 h * 6 m3/s = 36 m3/s*h of water and 6 h * (800 - 20) = 4680
# (m3/s*h*mg/l) of tracer above the base, leaves at the outlet of
# subbasin 2, and only when its water does (the water is hours on its way).
# A reservoir that never releases water at that outlet collects what
# leaves, with 17 digits in the storage content file: V * (C - 10) is the
# tracer the flood brought above 10 mg/l, 6 h * 8 m3/s * 90 mg/l, whatever
# the channel held when the run began. A radioactive tracer loses over the
# delay of the channel and in its reservoir what its half-life says.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/routing_only_lib.sh"
FIX="$SRC/tests/routing/data"
CL='Cl non_radioactive non_evaporating min_conc = 0 max_conc = 1000 mg\/l soilini = 0 gwini = 0 statcode = 2001 gridcode = 0 path = .\/ statext = sta gridext = grd'

# prepare <tracer line> <flood 0|1> <sink 0|1>: a fresh run directory.
prepare() {
    local tracer=$1 flood=$2 sink=$3
    rm -rf run && mkdir run
    cp "$FIX"/* run/
    sed -i "s/^SWITCH\$/1/; s/^UNIT /1 /; s/^2     end day/10    end day/; s/mode = constant 0.5/mode = constant 0/;
            s/^ ZL 1 (mode = extern inflow.txt 2 5 (kh=1, kv=3, .*/ ZL 1 (mode = extern inflow.txt 2 5 (kh=2, kv=4, Bm=2, Bv=20, Tm=0.5, Mm=25, Mv=10, I=0.002, L=8000, AE=20)/" \
        run/routing.txt
    sed -i "/^\[substance_transport\]\$/{n;s/^0\$/1 tracer\n$tracer/}" run/routing.txt
    awk -v flood="$flood" 'BEGIN { print "YY MM DD HH Q Cl"
        for (r = 1; r <= 240; r++) { f = flood && r >= 50 && r <= 55
            printf "2000 1 %d %d %d %d\n", int((r - 1) / 24) + 1, (r - 1) % 24 + 1, f ? 8 : 2, f ? 100 : 10 } }' \
        >run/inflow.txt
    awk 'BEGIN { print "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"\t\"4\"\t\"total\""
        print "total runoff [mm]_submodel:unsatzon_model"
        print "--\t--\t--\t--\t0.5\t0.25\t0.125\t0.125\t1"
        for (r = 1; r <= 240; r++) printf "2000\t 1\t%2d\t%2d\t0\t0\t0\t0\t0\n", int((r - 1) / 24) + 1, (r - 1) % 24 + 1 }' \
        >run/totalrunoff.txt
    [ "$sink" = 1 ] && add_sink "^ ZL 1 (mode = extern"
    echo 1 >run/MpiSpeedFactor.dat
}
# outlet: hour, discharge (m3/s) and concentration at the outlet of subbasin 2.
outlet() {
    paste <(awk -F'\t' 'NR > 3 && $1 ~ /^[0-9]/ { print ++n "\t" $6 }' run/routed.txt) \
        <(awk -F'\t' 'NR > 3 && $1 ~ /^[0-9]/ { print $6 }' run/cl_routi.sta)
}

for np in 1 2; do
    prepare "$CL" 1 0
    run_in_dir "$np"
    expect_status 0 "flood on $np instances"
    [ "$(outlet | wc -l)" -eq 240 ] || fail "flood on $np instances: $(outlet | wc -l) rows, expected 240"
    # Sums above the base from hour 40, when the start-up has settled, to
    # the end, when the flood has long passed (the table holds five
    # decimals of the discharge, six digits of the concentration).
    read -r water load last <<<"$(outlet | awk '$1 >= 40 { w += $2 - 2; l += $2 * $3 - 20 }
        END { printf "%.6f %.6f %s", w, l, $3 }')"
    close "$water" 36 1e-5 || fail "flood on $np instances: $water m3/s*h of water above the base left, 36 entered"
    close "$load" 4680 1e-5 || fail "flood on $np instances: $load of tracer above the base left, 4680 entered"
    [ "$last" = 10 ] || fail "flood on $np instances: the outlet ends at $last mg/l"
    # While the flood enters, the water at the outlet is still the base's.
    outlet | awk '$1 >= 50 && $1 <= 55 && $3 > 11 { bad++ } END { exit bad }' ||
        fail "flood on $np instances: the flood's concentration at the outlet before its water"
    rm -rf "out$np" && mkdir "out$np"
    cp run/routed.txt run/cl_routi.sta "out$np/"
done
expect_same_outputs out1 out2 2

for np in 1 2; do
    prepare "$CL" 1 1
    run_in_dir "$np"
    expect_status 0 "flood into the reservoir on $np instances"
    read -r volume conc <<<"$(sink_state)"
    excess=$(awk -v v="$volume" -v c="$conc" 'BEGIN { printf "%.17g", v * (c - 10) }')
    close "$excess" "$(awk 'BEGIN { printf "%.17g", 6 * 8 * 90 * 3600 * 1.000000002 }')" 1e-9 ||
        fail "flood into the reservoir on $np instances: $excess g above 10 mg/l collected, 15552000 g entered"
done

# A radioactive tracer of half a day at 10 mg/l in a steady 2 m3/s, with
# one discharge class (qmin = qmax), so one sub-channel of delay d
# sub-intervals (two per hour) and one reservoir of recession k = exp(-1/2)
# whatever its flood share (kh = kv): at the outlet
# 10 * exp(-l * d * 30) * (1 - k) / (1 - k * exp(-l * 60)), l = ln 2 / 720 per minute.
prepare "${CL/non_radioactive/radioactive half_time = 0.5 d}" 0 0
sed -i 's/^1.0 1000.0 20 2 /100 100 20 2 /; s/(kh=2, kv=4, Bm=2, Bv=20, Tm=0.5, Mm=25, Mv=10, I=0.002, L=8000/(kh=2, kv=2, Bm=2, Bv=20, Tm=0.5, Mm=25, Mv=10, I=0.002, L=8000/' \
    run/routing.txt
run_in_dir 1
expect_status 0 "radioactive tracer"
subchannels=$(awk -F: '/number of sub-channels/ { print $2 + 0 }' run/wq_tabZL.001)
delay=$(awk '$1 == 1 && NF == 12 { print $11 }' run/wq_tabZL.001)
[ "$subchannels" = 1 ] || fail "radioactive tracer: $subchannels sub-channels, the case needs one"
[ "${delay:-0}" -ge 2 ] || fail "radioactive tracer: a delay of '$delay' sub-intervals, the case needs some"
expected=$(awk -v d="$delay" 'BEGIN { l = log(2) / 720; k = exp(-1 / 2)
    printf "%.10g", 10 * exp(-l * d * 30) * (1 - k) / (1 - k * exp(-l * 60)) }')
got=$(outlet | awk '$1 == 240 { print $3 }')
close "$got" "$expected" 2e-6 || fail "radioactive tracer: $got mg/l at the outlet, $expected by its half-life"

finish
