#!/bin/bash
# A zone, elevation, land-use or soil grid cell that holds no finite number
# stops the start-up with a message naming the grid, the row and the column,
# on one and two instances, instead of a crash or a misleading later code.
# Text grids are stopped by the grid reader itself (code 22); the
# configuration's own check of the cells catches what other grid forms bring.
source "$(dirname "$0")/../e2e/e2e_lib.sh"

# file, line of the file (7 is grid row 1), field, value, row, column
cases=(
    "landuse_days_landuse.asc 8 3 nan 2 3"
    "landuse_days_landuse.asc 10 6 -inf 4 6"
    "landuse_days_landuse.asc_2000020124 9 1 nan 3 1"
    "landuse_days_zones.asc 9 2 nan 3 2"
    "landuse_days_elevation.asc 8 4 inf 2 4"
    "landuse_days_elevation.asc 7 1 nan 1 1"
)
for np in 1 2; do
    for c in "${cases[@]}"; do
        set -- $c
        rm -rf run && mkdir run
        cp "$DATA"/landuse_days* run/
        echo 1 >run/MpiSpeedFactor.dat
        awk -v L="$2" -v C="$3" -v V="$4" 'NR == L { $C = V } { print }' "$DATA/$1" >"run/$1"
        cd run
        run "$np" landuse_days.txt
        cd ..
        mv run/out.txt out.txt
        what="$1 with $4, $np instances"
        expect_status 22 "$what"
        expect_text "ascii grid $1: value $4 in row $5, col $6 is not a finite number" "$what"
        expect_no_text "Signal" "$what"
        expect_no_text "reached end of simulation" "$what"
    done
done
finish
