#!/bin/bash
# A warm start of the example catchment continues the run in one go byte for
# byte where it used to drift: each row runs straight and in two parts, the
# second from the state the first wrote at its end, on one and on three
# instances; every dated row of either part and every grid and storage
# content file at the end must be the straight run's
# (tests/e2e/compare_warm_start.py).
#   night, noon  the example in hourly steps (tests/e2e/hourly_lib.sh):
#                Penman-Monteith, interception, degree-day snow and the
#                soil model, from a cold start on 10 March 2002, split
#                after 02:00 and after 12:00 of 11 March. The night's
#                potential transpiration uses the day's mean relative
#                sunshine, summed over the daylight hours: restarted
#                without it the night took 0.5 and every table of the
#                second part moved. The grids are ASCII with
#                "WriteDoubleGrids = 1": readable maps that hold the state
#                exactly.
#   leafout108   the daily example split 17/18 April 2002 (day 108, after
#                the latest leaf-out start of its deciduous forest, day 100)
#                with the four leaf-out grids read back: the second part
#                continues the read state (no leaf-out yet) instead of
#                starting the season at day 100 (which gave it a leaf area
#                of 6 instead of 1 and 21 % more potential transpiration
#                on the first day). Double binary grids.
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/warm_start_lib.sh"
source "$(dirname "$0")/split_cases_lib.sh"
source "$(dirname "$0")/hourly_lib.sh"

CASES="
night      | hourly  | 1 10 3 2002 24 11 3 2002  | 1 10 3 2002 2 11 3 2002   | 3 11 3 2002 24 11 3 2002  |
noon       | hourly  | 1 10 3 2002 24 11 3 2002  | 1 10 3 2002 12 11 3 2002  | 13 11 3 2002 24 11 3 2002 |
leafout108 | leafout | 24 4 4 2002 24 20 4 2002  | 24 4 4 2002 24 17 4 2002  | 24 18 4 2002 24 20 4 2002 |
"

# The four grids of the dynamic leaf-out of land-use layer 1 and the sum of
# the day's temperature so far (which the day's end turns into the forcing
# of the day) as variable grids written at the end (write code 3), not read.
leafout_grids() {
    awk '/^\[variable_grids\]/ { print; getline; print $0 + 5
             n = split("forcing.asc SumOfForcingUnits1 -1 pheno.asc Pheno_start1 -1 chill.asc SumOfChillingUnits1 -1 fstar.asc FStar_ForcingThreshold1 -1 tavg.asc TemperatureAVG 0", g, " ")
             for (i = 1; i < n; i += 3) printf "%s %s 0 %s\n3        write code: at the end\n0        read code\n", g[i], g[i + 1], g[i + 2]
             next } { print }' "$1" >"$1.new" && mv "$1.new" "$1"
}
read_leafout_grids() { sed -i '/^\(forcing\|pheno\|chill\|fstar\|tavg\)\.asc /{n;n;s/^0        read code/1        read code/}' "$1"; }
LEAFOUT_FILES="forcing.asc pheno.asc chill.asc fstar.asc tavg.asc"

inputs() {
    if [ "$2" = hourly ]; then
        hourly_example "$1" 20020310 20020311
    else
        cp -r "$SRC/examples/grids" "$1/" && cp "$SRC"/examples/state/* "$1/" && echo 1 >"$1/MpiSpeedFactor.dat" &&
            sed "s|^\$set \$meteo = .*|\$set \$meteo = $SRC/examples/meteo/|" "$SRC/examples/upper_sure.txt" >"$1/short.txt"
    fi
}

# Hourly: both first runs start cold (no snow, empty leaves, the soil from
# its initial groundwater level), the second part warm.
edit_hourly() {
    cold_start_switches "$1" || fail "$1: the cold start switches did not take"
    state_write_codes "$1"
    leafout_grids "$1"
    sed -i 's/^WriteAsciiGrids = 1$/&\nWriteDoubleGrids = 1/' "$1"
}
warm_hourly() {
    warm_start_switches "$1"
    read_leafout_grids "$1"
}
STATE_hourly="$STATE_FILES surface_storage.asc $LEAFOUT_FILES"
# The seven-day mean temperature (written with the day's temperature sum)
# restarts from the day of the warm start: only the leaf fall of the
# two-threshold dynamic leaf-out reads it, which the example does not use.
NOT_CARRIED_hourly="TemperatureMOVAVG7"

# Daily: the example's own start state, the state at the end as double
# binary grids, the leaf-out grids read in the second part.
edit_leafout() {
    state_write_codes "$1"
    double_grids "$1"
    leafout_grids "$1"
}
warm_leafout() { read_leafout_grids "$1"; }
STATE_leafout="$STATE_FILES surface_storage.asc $LEAFOUT_FILES"
NOT_CARRIED_leafout="TemperatureMOVAVG7"

# Under the sanitizers (QUORV_SANITIZE) a run costs ten times as much: the
# second parts run on one instance only there.
[ -n "${QUORV_SANITIZE:-}" ] && SPLIT_INSTANCES=1
run_split_cases "$CASES"

# The night's relative sunshine came from the first part's state file.
grep -qF "[evapotranspiration_state]" night.first/storage.txt_0 ||
    fail "night: the first part's storage content file holds no relative sunshine"
# A damaged section stops the warm start, naming the file, the line and the
# value, instead of starting the night at 0.5: the second value of the third
# grid row of the relative sunshine (the fifth line below the section's
# heading), and of the second row of the albedo (below the sunshine's 167
# rows and the albedo's heading).
for damage in "relative_sunshine 5" "albedo 172"; do
    set -- $damage
    d=night.bad_$1
    rm -rf "$d" && cp -r night.second1 "$d" && rm -f "$d"/*.stat
    cp night.first/storage.txt_0 "$d/"
    awk -v at="$2" '/^\[evapotranspiration_state\]/ { s = NR } s && NR == s + at { $2 = "x" } { print }' \
        night.first/storage.txt_0 >"$d/storage.txt_0"
    line=$(awk -v at="$2" '/^\[evapotranspiration_state\]/ { print NR + at }' night.first/storage.txt_0)
    (cd "$d" && OMP_NUM_THREADS=1 run 1 short.txt; mv out.txt ..; exit $status)
    status=$?
    expect_status "$(exit_status_of 71)" "$d"
    expect_text "storage.txt_0, section [evapotranspiration_state]: line $line, value 2 of the ${1/_/ } is not a number" "$d"
done
# The split fell after day 100 and before the deciduous forest leafed out:
# the first part ended with cells whose leaf-out day is still -1 (the grid
# is a double binary grid: 12 header values, then the cells).
not_yet=$(/usr/bin/python3 -c 'import struct, sys
d = open(sys.argv[1], "rb").read()
print(sum(1 for x in struct.unpack("<%dd" % (len(d) // 8), d)[12:] if x == -1.0))' leafout108.first/pheno.asc 2>/dev/null)
[ "${not_yet:-0}" -gt 0 ] || fail "leafout108: no cell of the first part waits for its leaf-out ($not_yet)"

# The grid format keys of [output_interval] on the small glacier example
# (three days): "WriteDoubleGrids = 1" acts on ASCII grids too (their
# values in as many digits as they need to read back exactly; the snow
# total of 54.50000000000001 mm is 54.5 in six digits), and an ASCII
# request beside netCDF, which takes every grid, says that it cannot act.
# case | keys after "WriteAsciiGrids = 1" | a value of total.asc | WARNING
FORMS="
six_digits |                       | 54.5              | no
exact      | WriteDoubleGrids = 1  | 54.50000000000001 | no
netcdf     | WriteNetcdfGrids = 1  |                   | yes
"
while IFS='|' read -r form keys value warned; do
    form=$(echo $form) keys=$(echo $keys) value=$(echo $value) warned=$(echo $warned)
    [ -n "$form" ] || continue
    d=form_$form
    rm -rf "$d" && mkdir "$d" && /usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" glacier "$d" >/dev/null &&
        sed -e '/^\[model_time\]$/,/^\[/{s/^30    end day/3     end day/;s/^9     end month/5     end month/}' \
            -e "s/^WriteAsciiGrids = 1\$/&${keys:+\\n$keys}/" "$SRC/examples/small/glacier.txt" >"$d/run.txt" ||
        { fail "$d: inputs"; continue; }
    [ -z "$keys" ] || grep -qx "$keys" "$d/run.txt" || fail "$d: $keys not added"
    run_to_end "$d" 1
    warning='"WriteAsciiGrids = 1" in [output_interval] has no effect beside "WriteNetcdfGrids = 1"'
    if [ "$warned" = yes ]; then expect_text "$warning" "$d"; else expect_no_text "$warning" "$d"; fi
    if [ -n "$value" ]; then
        # The cells of the grid as written, each value whole.
        tail -n +7 "$d/total.asc" | tr '\t' '\n' | grep -qx "$value" || fail "$d: total.asc holds no $value"
        [ "$form" = six_digits ] && tail -n +7 "$d/total.asc" | tr '\t' '\n' | grep -q '[0-9]\{7\}' &&
            fail "$d: more than six digits without WriteDoubleGrids"
    fi
done <<<"$FORMS"
finish
