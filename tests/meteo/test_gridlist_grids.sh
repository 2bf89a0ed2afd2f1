#!/bin/bash
# Listed grids (method 9) that are damaged or of another raster, on one and
# two instances, on the 8 x 2 grid of tests/e2e/data with temperature grids
# of the constant day number for 1 to 3 January. A grid without data in the
# zones once became 0 degrees in every cell with a DEBUG line as the only
# trace; a header's nodata -1 was mixed into the resampled values as data.
# The damage of the list itself (its rows, its end, grids missing or beyond
# the catchment) is in the case table of tests/fuzz/test_input_cases.sh.
source "$(dirname "$0")/../e2e/e2e_lib.sh"

prepare() {
    rm -rf run && mkdir run
    cp "$DATA"/inactive_zones.asc "$DATA"/inactive_elevation.asc "$DATA"/meteo_temperature.txt \
        "$DATA"/meteo_precipitation.txt run/
    echo 1 >run/MpiSpeedFactor.dat
    sed -e '/^\[temperature\]/,/^\[/{s/^1   *inverse distance weighting$/9 grid list/' \
        -e 's/^meteo_temperature.txt$/temperature_grids.txt/' \
        -e 's/^none   *regression file$/8.916787e-5 0.0767528404 127 6.00e-006 0.098/}' \
        "$DATA/meteo_interpolation.txt" >run/run.txt
    { printf 'grids of temperature\nYYYY MM DD HH 1000\n0 0 0 0 0\n0 0 0 0 0\nYYYY MM DD HH grid\n'
      for k in 1 2 3 4 5; do echo "2000 1 $k 0 t$k.asc"; done
    } >run/temperature_grids.txt
    for k in 1 2 3 4 5; do
        awk -v d="$k" 'NR <= 6 { print; next } { for (c = 1; c <= NF; c++) $c = d; print }' \
            "$DATA"/inactive_zones.asc >"run/t$k.asc"
    done
}
# values <file>: the data values of a written grid, one per line.
values() { awk 'NR > 6 { for (c = 1; c <= NF; c++) print $c }' "$1"; }

# case <what> <values expected in the grid of 2 January> <warning> <edit of run/t2.asc>
check() {
    local what=$1 expected=$2 warning=$3 edit=$4 np
    for np in 1 2; do
        prepare
        (cd run && eval "$edit")
        cd run
        run "$np" run.txt
        cd ..
        mv run/out.txt out.txt
        expect_status 0 "$what on $np instances"
        expect_text "$warning" "$what on $np instances"
        local got
        got=$(values run/temperature_20000102.0000 | sort -u | tr '\n' ' ')
        [ "$got" = "$expected " ] || fail "$what on $np instances: 2 January holds $got, expected $expected"
        [ "$(values run/temperature_20000103.0000 | sort -u)" = 3 ] || fail "$what on $np instances: 3 January"
    done
}
# No value in any zone cell: the fill value 0, said with the file.
check "grid without data" 0 \
    "In t2.asc: 16 of 16 nodata cells inside the zones have no value within 10 cells and take the fill value 0" \
    "awk 'NR <= 6 { print; next } { for (c = 1; c <= NF; c++) \$c = -9999; print }' t2.asc >x && mv x t2.asc"
# The header's nodata -1 in two cells: they are missing, never -1 mixed
# into the cells around them; every cell keeps the day's 2.
check "nodata -1" 2 "has another extent or cell size than the model raster" \
    "sed -i 's/^nodata_value -9999/nodata_value -1/; 7s/^2 2/-1 -1/' t2.asc"
# Half the cell size over the same extent: resampled, the same 2.
check "another cell size" 2 "has another extent or cell size than the model raster" \
    "{ printf 'ncols 16\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 500\nnodata_value -9999\n'; for r in 1 2 3 4; do printf '2 %.0s' \$(seq 16); echo; done; } >t2.asc"

# A listed grid that cannot serve its step stops the run at start-up, before
# the first step writes anything, naming the grid and the list row (it was
# found only at its step, after the days before it were written).
# stops <what> <message> <edit of the run folder>
stops() {
    local what=$1 message=$2 edit=$3 np
    for np in 1 2; do
        prepare
        (cd run && eval "$edit")
        cd run
        run "$np" run.txt
        cd ..
        mv run/out.txt out.txt
        expect_status "$(exit_status_of 22)" "$what on $np instances"
        grep -F -- "$message" out.txt | grep -q FATAL || fail "$what on $np instances: no FATAL with '$message'"
        [ -e run/temperature_20000101.0000 ] && fail "$what on $np instances: 1 January was written before the stop"
    done
}
stops "grid of 3 January 30 km east" \
    "grid t3.asc (grid list file temperature_grids.txt, row 8) does not cover the zone grid" \
    "sed -i 's/^xllcorner 0/xllcorner 30000/' t3.asc"
stops "grid of 3 January without its cell size" "error reading ascii value #5 from t3.asc" \
    "sed -i 's/^cellsize .*/cellsize x/' t3.asc"
stops "grid of 3 January with no columns" "error reading ascii value #1 from t3.asc" \
    "sed -i 's/^ncols .*/ncols 0/' t3.asc"

finish
