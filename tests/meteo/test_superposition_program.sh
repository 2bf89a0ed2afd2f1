#!/bin/bash
# The superposition section's region and weight lists, refused by the
# program itself: a user must see on the console and in the diagnostics
# file why the run stopped. The stops with codes 134 and 135 once wrote
# their reason as a DEBUG entry only, so the console showed the text
# without the word FATAL and a diagnostics file kept at the usual levels
# held nothing of it. Each case runs on one and two instances: the status
# of its code, the console line "FATAL: " followed by the reason, and the
# reason as a level-0 (FATAL) element of the diagnostics file.
#
# The control file is the station interpolation of tests/e2e with the
# superposition switched on and one entity over the interpolated
# temperature; the configuration has no region grid, so one region (code 1).
source "$(dirname "$0")/../e2e/e2e_lib.sh"

setup() {
    rm -rf "$1" && mkdir "$1"
    cp "$DATA"/inactive_zones.asc "$DATA"/inactive_elevation.asc "$DATA"/meteo_temperature.txt \
        "$DATA"/meteo_precipitation.txt "$1"/
    echo 1 >"$1"/MpiSpeedFactor.dat
    # The section's switch 0 -> 1, then after its time interval the entity.
    awk -v regions="$2" -v weights="$3" '
        section && /^0$/ { print 1; next }
        section && /^60$/ {
            print
            print "NumberOfEntities = 1;"
            print "mix { entityinputgrid = temperature; regions = " regions "; weights = " weights ";"
            print "  outputgrid = mix.asc; writecode = 0; outputtable = mix.stat; statcode = 0; }"
            section = 0
            next
        }
        /^\[RegionalSuperposition\]$/ { section = 1 }
        { print }' "$DATA/meteo_interpolation.txt" >"$1"/run.txt
    grep -q '^mix {' "$1"/run.txt || fail "$1: the entity was not added"
}

# name | code | regions | weights | first line of the reason | a later line of it
CASES='
more region codes than regions|134|1, 2|1, 1|error reading regions in RegionalSuperposition entity: mix, inputgrid temperature|The number of regions here (2) does not equal the number of
a code that is no region|134|7|1|error reading regions in RegionalSuperposition entity: mix, inputgrid temperature|region on position 1 was read as 7
more weights than regions|135|1|1, 1|error reading weights for regions in RegionalSuperposition entity: mix, inputgrid temperature|The number of regions (1) does not equal the number of weights (2)
'

n=0
while IFS='|' read -r name code regions weights first later; do
    [ -n "$name" ] || continue
    n=$((n + 1))
    for np in 1 2; do
        what="$name on $np instance(s)"
        setup "case_$n" "$regions" "$weights"
        pushd "case_$n" >/dev/null && run "$np" run.txt && popd >/dev/null
        expect_status "$(exit_status_of "$code")" "$what"
        # The console line of the stop carries the word; the reason's text
        # starts on the next line.
        grep -A1 -E 'FATAL: *$' "case_$n/out.txt" | grep -qF -- "$first" ||
            { fail "$what: no FATAL line before '$first'"; tail -n 8 "case_$n/out.txt" | sed 's/^/    /'; }
        grep -qF -- "$later" "case_$n/out.txt" || fail "$what: no '$later'"
        grep -F 'level="0"' "case_$n"/Quorv_Diag_0.xml | grep -qF -- "$first" ||
            fail "$what: the reason is no FATAL element of the diagnostics file"
    done
done <<<"$CASES"
[ "$n" -eq 3 ] || fail "ran $n cases, expected 3"

finish
