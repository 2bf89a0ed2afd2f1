#!/bin/bash
# netCDF grids as users' tools write them, given to a list of grids (method
# 9) on the 8 x 2 grid of the interpolation test: every cell must come out
# as the file holds it, on 1 and 2 instances. Coordinates at cell centres
# (the usual layout) were taken half a cell off, so each cell came out as
# the mean of it and its west, south and south-west neighbours; a field of
# two dimensions (as GDAL writes one) stopped with an index error; a
# classic file cut short was read with zeros in its missing part.
source "$(dirname "$0")/../e2e/e2e_lib.sh"

# value(r, c) = 10 c + r: any mixing of neighbours shows.
field_rows() { # rows from north to south, one line each
    for r in 1 2; do
        local line="" c
        for c in 1 2 3 4 5 6 7 8; do line="$line${line:+ }$((10 * c + r))"; done
        echo "$line"
    done
}

# cdl <name> <order: yx or xy> <y order: down (north first) or up>
cdl() {
    local ys="1500, 500" body
    [ "$3" = up ] && ys="500, 1500"
    if [ "$2" = yx ]; then
        if [ "$3" = down ]; then body=$(field_rows); else body=$(field_rows | tac); fi
    else
        # x slowest, then y in the file's y order.
        body=$(for c in 1 2 3 4 5 6 7 8; do
            if [ "$3" = down ]; then echo "$((10 * c + 1)) $((10 * c + 2))"; else echo "$((10 * c + 2)) $((10 * c + 1))"; fi
        done)
    fi
    local one
    one=$(echo "$body" | tr '\n' ' ' | sed 's/ *$//; s/ /, /g')
    cat <<EOF
netcdf $1 {
dimensions:
    time = UNLIMITED ; y = 2 ; x = 8 ;
variables:
    double time(time) ; double y(y) ; double x(x) ;
    float tair(time, $([ "$2" = yx ] && echo "y, x" || echo "x, y")) ;
data:
    time = 0, 1, 2 ;
    y = $ys ;
    x = 500, 1500, 2500, 3500, 4500, 5500, 6500, 7500 ;
    tair = $one, $one, $one ;
}
EOF
}

# setup <dir> <grid name in the list>
setup() {
    rm -rf "$1" && mkdir "$1"
    cp "$DATA"/inactive_zones.asc "$DATA"/inactive_elevation.asc "$DATA"/meteo_precipitation.txt "$1"/
    echo 1 >"$1"/MpiSpeedFactor.dat
    sed -e '/^\[temperature\]/,/^\[/{s/^1   *inverse distance weighting$/9 grid list/' \
        -e 's/^meteo_temperature.txt$/temperature_grids.txt/' \
        -e 's/^none   *regression file$/8.916787e-5 0.0767528404 127 6.00e-006 0.098/}' \
        -e 's/^12    end hour/3     end hour/' -e 's/^3     end day/1     end day/' \
        "$DATA/meteo_interpolation.txt" >"$1"/run.txt
    grep -q "^3     end hour" "$1"/run.txt || fail "$1: run not shortened"
    # Header: cell size 1000, corner (0, 0), as the model's raster.
    { printf 'grids of temperature\nYYYY MM DD HH 1000\n0 0 0 0 0\n0 0 0 0 0\nYYYY MM DD HH grid\n'
      local k; for k in 1 2 3 4 5; do echo "2000 1 $k 0 $2"; done
    } >"$1"/temperature_grids.txt
    local name kind order ys
    while read -r name kind order ys; do
        cdl "$name" "$order" "$ys" >"$1/$name.cdl"
        ncgen -k "$kind" -o "$1/$name.nc" "$1/$name.cdl" || fail "$1: $name.nc not made"
    done <<'END'
tyx_down nc4 yx down
txy_up nc4 xy up
classic classic yx up
END
    { printf 'ncols 8\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1000\nnodata_value -9999\n'; field_rows; } >"$1/field.asc"
    gdal_translate -q -a_srs EPSG:32632 -of netCDF "$1/field.asc" "$1/gdal.nc" || fail "$1: gdal.nc not made"
}

expected=$(field_rows)
while read -r name grid nps; do
    for np in $nps; do
        d=${name}_np$np
        setup "$d" "$grid"
        run_to_end "$d" "$np"
        got=$(awk 'NR > 6 { line = ""; for (i = 1; i <= NF; i++) line = line (i > 1 ? " " : "") ($i + 0); print line }' \
            "$d/temperature.asc")
        [ "$got" = "$expected" ] || fail "$d: temperature.asc holds $(echo "$got" | tr '\n' '|')"
    done
done <<'END'
tyx_down tyx_down.nc<tair>1 1 2
txy_up txy_up.nc<tair>2 1
classic classic.nc<tair>0 1
gdal gdal.nc<Band1>0 1
END

# Refused, naming the file: a classic file cut short, a record of a field
# that has none.
while read -r name grid nps text; do
    for np in ${nps//,/ }; do
        d=${name}_np$np
        setup "$d" "$grid"
        # Half the file: the values of its records are cut.
        [ "$name" = cut ] && truncate -s $(($(stat -c %s "$d/classic.nc") / 2)) "$d/classic.nc"
        (cd "$d" && OMP_NUM_THREADS=1 run "$np" run.txt; exit $status)
        status=$?
        expect_status "$(exit_status_of 26)" "$d"
        grep -F -- "FATAL: exception occured when reading from netCDF file " "$d/out.txt" | grep -F -- "$grid" |
            grep -qF -- "Internal message is: $text" ||
            fail "$d: no message naming the file: $(grep FATAL "$d/out.txt" | head -2)"
        grep -q "reached end of simulation" "$d/out.txt" && fail "$d: reported as reaching its end"
    done
done <<'END'
cut classic.nc<tair>0 1,2 the file is truncated: it holds
flat gdal.nc<Band1>1 1 variable "Band1" has no third, time dimension
END
finish
