#!/bin/bash
# A step whose inputs give an interpolation nothing to spread means the same
# to every method: on the first step the run stops (code 49) naming the
# variable, the date and the inputs without a value; on a later step the
# grid keeps the values of the step before, with one WARNING. Before, the
# methods wrote their fallback, the lower replacement -100, into every cell
# without a word when the station file held the mark -9999 with the nodata
# limit 9999 (the check for a step without stations took -N as missing, the
# methods as a value), and methods 6 and 8 did so whenever one of their two
# files (values and gradients) had no value.
#
# Temperature on the 8 x 2 grid of tests/e2e/data from three stations, days
# 1 to 4 of January 2000. Each row: the method, the edit of the temperature
# section that sets it up, and the input that goes missing: "stations" (the
# station file), "gradients" (the second file of methods 6 and 8), or
# "regression" (the regression file of methods 2 and 3; method 3 loses its
# stations as well). Each is emptied on 1 January (the first step), and on
# 2 January once with values far outside the limit (-99999) and once with
# the mark equal to the limit (-9999, limit 9999). Method 9 reads whole
# grids and has no station to miss.
source "$(dirname "$0")/../e2e/e2e_lib.sh"

# prepare <dir> <method> <what goes missing> <day> <mark>
prepare() {
    local dir=$1 method=$2 missing=$3 day=$4 mark=$5 edit
    rm -rf "$dir" && mkdir "$dir"
    cp "$DATA"/inactive_zones.asc "$DATA"/inactive_elevation.asc "$DATA"/meteo_temperature.txt \
        "$DATA"/meteo_precipitation.txt "$dir"/
    echo 1 >"$dir"/MpiSpeedFactor.dat
    # Gradients of -0.006 K/m at the three stations.
    awk 'NR <= 4 { print; next } { $5 = $6 = $7 = -0.006; print }' "$DATA"/meteo_temperature.txt \
        >"$dir"/meteo_gradients.txt
    # T = 10 + day - 0.01 z, no trend plane (its m below -9999).
    { echo "jr mo dd hh a1 b1 lower a2 b2 upper a3 b3 m s t"
      for k in 1 2 3 4 5; do echo "2000 1 $k 0 1$k -0.01 -1000 1$k -0.01 9000 1$k -0.01 -10000 0 0"; done
    } >"$dir"/temperature.reg
    case $method in
    6 | 8) edit='s/^meteo_temperature.txt$/meteo_temperature.txt\nmeteo_gradients.txt/' ;;
    2 | 3) edit='s/^none   *regression file$/temperature.reg/' ;;
    10 | 11) edit='s/^none   *regression file$/0 5000 5 0 1000/' ;;
    12) edit='s/^none   *regression file$/-0.006/' ;;
    *) edit='s/^$//' ;;
    esac
    sed -e "/^\[temperature\]/,/^\[/{s/^1   *inverse distance weighting$/$method method/;$edit}" \
        "$DATA/meteo_interpolation.txt" >"$dir"/run.txt
    local files
    case $missing in
    stations) files="meteo_temperature.txt" ;;
    gradients) files="meteo_gradients.txt" ;;
    regression) files="temperature.reg" ;;
    esac
    [ "$method" = 3 ] && files="temperature.reg meteo_temperature.txt"
    for f in $files; do
        if [ "$f" = temperature.reg ]; then
            awk -v d="$day" -v m="$mark" '$3 == d && $1 == 2000 { $5 = m } { print }' "$dir/$f" >"$dir/x.tmp"
        else
            awk -v d="$day" -v m="$mark" 'NR > 4 && $3 == d { $5 = $6 = $7 = m } { print }' "$dir/$f" >"$dir/x.tmp"
        fi
        mv "$dir/x.tmp" "$dir/$f"
    done
}

while read -r method missing; do
    # The first step: nothing to keep.
    prepare "m${method}_first" "$method" "$missing" 1 -99999
    (cd "m${method}_first" && run 1 run.txt; mv out.txt ..)
    expect_text "Program aborted with exit code 49" "method $method, $missing missing on the first step"
    grep -q "FATAL: .* of temperature is missing on 1.1.2000 0:00 (.*), the first step of the run" out.txt ||
        fail "method $method, $missing missing on the first step: the stop does not name the date: $(grep FATAL out.txt | head -n 2)"
    for mark in -99999 -9999; do
        dir="m${method}_later${mark}"
        what="method $method, $missing missing on 2 January as $mark"
        prepare "$dir" "$method" "$missing" 2 "$mark"
        (cd "$dir" && OMP_NUM_THREADS=1 run 1 run.txt; mv out.txt ..)
        grep -q "reached end of simulation sucessfully" out.txt || { fail "$what: the run did not end: $(grep -m 2 FATAL out.txt)"; continue; }
        cmp -s "$dir/temperature_20000101.0000" "$dir/temperature_20000102.0000" ||
            fail "$what: 2 January does not keep the grid of 1 January: $(tail -n 2 "$dir/temperature_20000102.0000" | tr '\n\t' '| ')"
        cmp -s "$dir/temperature_20000101.0000" "$dir/temperature_20000103.0000" &&
            fail "$what: 3 January keeps the grid as well"
        grep -q -- "-100" "$dir/temperature_20000102.0000" && fail "$what: the lower replacement in the grid"
        n=$(grep -c "of temperature is missing on 2.1.2000 0:00 (.*): the grid keeps the values" "$dir/Quorv_Diag_0.xml")
        [ "$n" -eq 1 ] || fail "$what: $n warnings for the step"
    done
done <<'CASES'
1 stations
2 regression
3 regression
4 stations
5 stations
6 stations
6 gradients
7 stations
8 stations
8 gradients
10 stations
11 stations
12 stations
CASES

# A record left out of the regression file (3 January) puts temperature out
# of step with precipitation: the stop names temperature and its file, on
# one and two instances, not the precipitation beside it.
for np in 1 2; do
    prepare gap 2 regression 9 0
    sed -i '/^2000 1 3 0 /d' gap/temperature.reg
    (cd gap && run "$np" run.txt; mv out.txt ..)
    what="record missing from the regression file on $np instances"
    expect_text "Program aborted with exit code 52" "$what"
    expect_text "  -> temperature (temperature.reg): 4.1.2000 0:00" "$what"
    expect_text "error in date columns of temperature" "$what"
    expect_no_text "error in date columns of precipitation" "$what"
done

finish
