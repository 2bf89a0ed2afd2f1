#!/bin/bash
# Two slips of a user setting up an own catchment that run to the end with
# plausible results, and the lines that make them show: an output directory
# without its slash (every output name then starts with "out" beside the
# control file), and a tributary left out of the routing descriptions (its
# area then drains to an outlet of its own, or nowhere). The small
# two-subbasin catchment of examples/small/irrigation.txt (31 km2: subbasin 1
# of 15 km2 flows into subbasin 2), on 1 and 2 instances.
source "$(dirname "$0")/e2e_lib.sh"

# case <name> <sed script>: the catchment with the control file edited.
case_dir() {
    rm -rf "$1"
    /usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" irrigation "$1" >/dev/null || fail "$1: inputs"
    sed -e "$2" "$SRC/examples/small/irrigation.txt" >"$1/run.txt"
    [ "$(diff "$SRC/examples/small/irrigation.txt" "$1/run.txt" | grep -c '^>')" -ge 1 ] || fail "$1: edit did not take"
    echo 1 >"$1/MpiSpeedFactor.dat"
}

for np in 1 2; do
    # The output directory "out": a warning naming the file, line and key,
    # and the names it gives.
    case_dir slash$np 's/^[0-9]* *minutes to the end of the interval.*$/&\nDefaultOutputDirectory = out/'
    (cd slash$np && OMP_NUM_THREADS=1 run $np run.txt; echo "$status" >status)
    status=$(cat slash$np/status); cp slash$np/out.txt out.txt
    expect_status 0 "slash, $np instance(s)"
    expect_text 'DefaultOutputDirectory of [output_interval] "run.txt", line 21 is "out", which does not end with "/": every output name is put behind it as it stands ("outqgsr.stat"); write "out/" for a folder' \
        "slash, $np instance(s)"
    [ -s slash$np/outrouted.txt ] || fail "slash, $np instance(s): no outrouted.txt, the name the warning announces"
    expect_text "the routing descriptions lead to 1 outlet: subbasin 2 (31 km2); they drain 31 km2 of the zone grid's 31 km2" \
        "outlet, $np instance(s)"

    # Subbasin 2 without its tributary: two outlets, each with its own area.
    case_dir outlets$np 's/^\(TG 2 (AE=31.0, AErel=1.0)\) OL 1 (.*)$/\1/'
    (cd outlets$np && OMP_NUM_THREADS=1 run $np run.txt; echo "$status" >status)
    status=$(cat outlets$np/status); cp outlets$np/out.txt out.txt
    expect_status 0 "two outlets, $np instance(s)"
    expect_text "the routing descriptions lead to 2 outlets: subbasin 1 (15 km2), subbasin 2 (16 km2); they drain 31 km2 of the zone grid's 31 km2" \
        "two outlets, $np instance(s)"
    # Without the slash problem no warning of it.
    expect_no_text "does not end with" "two outlets, $np instance(s)"
done
finish
