#!/bin/bash
# Temperature (inverse distance weighting) and precipitation (nearest
# station) interpolated from three station files in whole runs: one dated
# grid per step and variable, the statistics tables, the end after the
# first record at or after the end date, the same bytes on any number of
# instances and threads, the response-unit spin-up, and bad station input.
source "$(dirname "$0")/e2e_lib.sh"

cp "$DATA"/inactive_zones.asc "$DATA"/inactive_elevation.asc "$DATA"/meteo_temperature.txt \
    "$DATA"/meteo_precipitation.txt .
cp "$DATA/meteo_interpolation.txt" run.txt
echo 1 >MpiSpeedFactor.dat

OUTPUTS="temperature.asc temperature.stat precipitation.asc precipitation.stat"
for day in 01 02 03 04; do
    OUTPUTS="$OUTPUTS temperature_200001$day.0000 precipitation_200001$day.0000"
done

clean_outputs() {
    rm -f temperature* precipitation* All_Hydro* Master_Hydro*
}

# keep_outputs <dir>: moves the outputs of the last run there.
keep_outputs() {
    mkdir -p "$1"
    for f in $OUTPUTS; do
        if [ -f "$f" ]; then mv "$f" "$1/"; else fail "$1: $f not written"; fi
    done
    clean_outputs
}

# cell <grid> <row> <col>: the value of an ASCII grid cell.
cell() {
    awk -v r="$2" -v c="$3" 'NR == 6 + r { print $c }' "$1"
}

# expect_cell <grid> <row> <col> <value> <what>: equal to 1e-4.
expect_cell() {
    local v
    v=$(cell "$1" "$2" "$3")
    awk -v a="$v" -v b="$4" 'BEGIN { d = a - b; exit !(a != "" && d < 1e-4 && d > -1e-4) }' ||
        fail "$5: $1 ($2,$3) is '$v', expected $4"
}

# --- reference run: one instance, one thread ---------------------------------
clean_outputs
export OMP_NUM_THREADS=1
run 1 run.txt
expect_status 0 "interpolation run"
expect_text "reached end of simulation sucessfully" "interpolation run"
expect_no_text "WARNING" "interpolation run"
for day in 1 2 3 4; do
    expect_count 1 "temperature $day.1.2000 0" "progress line of day $day"
    expect_count 1 "precipitation $day.1.2000 0" "progress line of day $day"
done
# The end date 3.1.2000 12:00 lies between two records: the record of
# 4 January is the first at or after it and is still used, 5 January not.
ls temperature_20000105* precipitation_20000105* >/dev/null 2>&1 && fail "a step after the end record"
cmp -s temperature.asc temperature_20000104.0000 || fail "result grid at the end differs from the last step"

# Stations A (0, 1000), B (3500, 500), C (7000, 0); cells by their
# lower-left corners. Inverse squared distances, e.g. cell (2,3) at
# (2000, 0): A 5e6, B 2.5e6, C 25e6 m^2 gives (2·a + 4·b + 0.4·c) / 6.4.
# Row, column, value of day 1, day 2, day 3, day 4.
while read -r r c d1 d2 d3 d4; do
    expect_cell temperature_20000101.0000 "$r" "$c" "$d1" "idw day 1"
    expect_cell temperature_20000102.0000 "$r" "$c" "$d2" "idw day 2"
    expect_cell temperature_20000103.0000 "$r" "$c" "$d3" "idw day 3"
    expect_cell temperature_20000104.0000 "$r" "$c" "$d4" "idw, all stations equal"
done <<'EOF'
2 3 2.5 3.5 0.125 3
1 6 3.5 4.5 0.875 3
1 1 1 2 -1 3
2 8 5 6 2 3
EOF
# Nearest station: A serves columns 1-2, B 3-6, C 7-8 in both rows; on
# day 2 C has no value (-9999 lies outside the limit 9998), so B serves 7-8.
expected_rows() {
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@" "$@"
}
tail -n 2 precipitation_20000102.0000 | cmp -s - <(expected_rows 10 10 6 6 6 6 6 6) ||
    fail "nearest station with a missing value: $(tail -n 2 precipitation_20000102.0000 | tr '\n\t' '| ')"
tail -n 2 precipitation_20000103.0000 | cmp -s - <(expected_rows 4 4 2 2 2 2 8 8) ||
    fail "nearest station: $(tail -n 2 precipitation_20000103.0000 | tr '\n\t' '| ')"
cat >expected.stat <<'EOF'
2000	 1	 1	 0	0.000
2000	 1	 2	 0	7.000
2000	 1	 3	 0	4.000
2000	 1	 4	 0	1.000
EOF
tail -n 4 precipitation.stat | cmp -s - expected.stat || fail "precipitation table: $(cat precipitation.stat)"
[ "$(grep -c '^2000' temperature.stat)" -eq 4 ] || fail "temperature table rows: $(cat temperature.stat)"
grep -qF "temperature interpolated with idw from meteo_temperature.txt, zones from inactive_zones.asc" \
    temperature.stat || fail "temperature table title"
grep -qF "precipitation interpolated with Thiessen from meteo_precipitation.txt" precipitation.stat ||
    fail "precipitation table title"
keep_outputs reference

# --- the same bytes on 1 and 2 instances with 1 and 4 threads -----------------
for setting in "1 4" "2 1" "2 4"; do
    set -- $setting
    export OMP_NUM_THREADS=$2
    run "$1" run.txt
    expect_status 0 "$1 instances, $2 threads"
    keep_outputs "np$1_omp$2"
    for f in $OUTPUTS; do
        cmp -s "reference/$f" "np$1_omp$2/$f" || fail "$f differs on $1 instances with $2 threads"
    done
done
export OMP_NUM_THREADS=2

# --- an end date on a record: that record is the last ---------------------------
sed -e 's/^12    end hour/0     end hour/' run.txt >end.txt
run 1 end.txt
expect_status 0 "end on a record"
[ -f temperature_20000103.0000 ] || fail "end on a record: its step missing"
ls temperature_20000104* >/dev/null 2>&1 && fail "end on a record: a step after it"
clean_outputs

# --- response units: only master cells are interpolated, the others copy -------
# Units are classes of 25 m of elevation, taken over the whole grid. Row 1
# (400-470 m) and row 2 (390-460 m) share the units of 400-420, 430-440 and
# 450-470 m, with masters (1,1), (1,4), (1,6), and 390 m is a unit of its own
# at (2,1); on two instances the cells of row 2 take their values from the
# masters on the other instance, as on one.
# Two passes: the second starts again from the first record.
cp run.txt hru.txt
printf '[SpinUp]\n1   SpinUp-switch\n0 2 doTemperaturePreSpinUp repeatCnt\n1   numGrids\nelevation_model 25 linear\n' \
    >>hru.txt
for np in 1 2; do
    run $np hru.txt
    expect_status 0 "response units, $np instances"
    expect_count 1 "starting again now (repetition 2 of 2)" "second pass, $np instances"
    a=$(cell reference/temperature_20000101.0000 1 1)
    b=$(cell reference/temperature_20000101.0000 1 4)
    c=$(cell reference/temperature_20000101.0000 1 6)
    d=$(cell reference/temperature_20000101.0000 2 1)
    want="$a $a $a $b $b $c $c $c|$d $a $a $a $b $b $c $c"
    got=$(tail -n 2 temperature_20000101.0000 | tr '\t' ' ' | paste -sd '|')
    [ "$got" = "$want" ] || fail "response units, $np instances: '$got', expected '$want'"
    # Both passes write the same table rows.
    [ "$(grep -c '^2000' temperature.stat)" -eq 8 ] || fail "two passes, $np instances: $(cat temperature.stat)"
    [ "$(grep '^2000' temperature.stat | head -n 4)" = "$(grep '^2000' temperature.stat | tail -n 4)" ] ||
        fail "second pass differs, $np instances: $(cat temperature.stat)"
    clean_outputs
done

# --- bad input: the message and the code -----------------------------------------
# status | file to edit | sed edit | message | instance counts
while IFS='|' read -r code file edit message counts; do
    cp "$DATA/meteo_temperature.txt" meteo_temperature.txt
    cp "$DATA/meteo_precipitation.txt" meteo_precipitation.txt
    cp "$DATA/meteo_interpolation.txt" run.txt
    sed -i -e "$edit" "$file"
    for np in $counts; do
        run $np run.txt
        expect_status "$code" "$message ($np instances)"
        expect_text "$message" "code $code"
        expect_text "Program aborted with exit code $code" "code $code"
    done
done <<'EOF'
49|run.txt|s/^meteo_temperature.txt/meteo_absent.txt/|error opening meteo_absent.txt|1
49|meteo_temperature.txt|s/^2000 1 2 0 2.0 4.0 6.0/2000 1 2 0 2.0 4.0/|a row holds 2 of 3 station values|1
49|meteo_temperature.txt|4s/ 0$//|error reading the header of station file meteo_temperature.txt|1
51|run.txt|s/^0     start hour/6     start hour/|dosnt contain date  1. 1.2000,  6: 0(feof)!|1
73|meteo_temperature.txt|s/^2000 1 3 0/2000 1 1 12/|error reading date from stationfiles:|1 2
73|meteo_precipitation.txt|/^2000 1 2 0/d|station file meteo_precipitation.txt, row 8: the date 4.1.2000 0:0 lies 1440 minutes after the date 3.1.2000 0:0 of the row before, but the series steps by 2880 minutes from 1.1.2000 0:0 to 3.1.2000 0:0|1 2
53|run.txt|s/^4                 nearest station/13/|interpolation method has to range from 1..12 (here: 13)|1
EOF

finish
