#!/bin/bash
# Every output form gives the same values on 1, 2 and 3 instances, nodata
# in a whole row outside the zones. One instance holds no such row, a split
# gathers it as nodata: the single-precision netCDF stack wrote 0 there on
# one instance and -9999 on a split. The small irrigation example over its
# first two hours, its grids given a first row without data, the soil
# moisture stack and the zone grid written in each form.
source "$(dirname "$0")/../e2e/e2e_lib.sh"

# prepare <dir> <key line of the output form>
prepare() {
    rm -rf "$1" && mkdir "$1"
    /usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" irrigation "$1" >/dev/null ||
        fail "$1: inputs not written"
    local f
    for f in "$1"/*.asc; do
        awk 'NR == 2 { print "nrows 5"; next } { print } NR == 6 { print "-9999 -9999 -9999 -9999 -9999 -9999 -9999 -9999" }' \
            "$f" >"$f.new" && mv "$f.new" "$f"
    done
    sed -e 's/^31    end day$/1     end day/' -e 's/^24    end hour$/2     end hour/' \
        -e "s/^[0-9]* *minutes to the end of the interval.*\$/&\n$2/" \
        -e '/^theta.stack$/{n;s/^0$/1/}' "$SRC/examples/small/irrigation.txt" >"$1/run.txt"
    grep -q "^$2\$" "$1/run.txt" || fail "$1: output form not set"
}

# values <file>: one line per cell of the last record or level set, row by
# row, whichever form the file has.
values() {
    /usr/bin/python3 - "$1" <<'EOF'
import re, struct, subprocess, sys
name = sys.argv[1]
ncols, nrows, levels = 8, 5, 6
if name.endswith(".nc"):
    text = subprocess.run(["ncdump", "-v", "theta", name], capture_output=True, text=True).stdout
    data = text[text.index("theta =") + 7:text.rindex(";")]
    v = [-9999.0 if x == "_" else float(x) for x in re.split(r"[\s,]+", data.strip())]
    cells = ncols * nrows
    records = [v[k:k + cells] for k in range(len(v) - cells * levels, len(v), cells)]
    # column by column within a record, from the top row down
    values = [records[l][c * nrows + r] for r in range(nrows) for c in range(ncols) for l in range(levels)]
else:
    data = open(name, "rb").read()
    if data[:5] == b"stack":
        values = [float(x) for x in data.decode().split()[24:]]
    else:
        values = struct.unpack("<%df" % (len(data) // 4), data)[12:]
for k in range(0, len(values), levels):
    print(" ".join("%g" % x for x in values[k:k + levels]))
EOF
}

while read -r form key file nps; do
    for np in $nps; do
        d=${form}_np$np
        prepare "$d" "$key"
        run_to_end "$d" "$np"
        [ -s "$d/$file" ] || { fail "$d: $file not written"; continue; }
        cells=$(values "$d/$file")
        [ "$(echo "$cells" | wc -l)" -eq 40 ] || { fail "$d: $file holds $(echo "$cells" | wc -l) cells"; continue; }
        # The first row and the cell outside the zones in the last row.
        [ "$(echo "$cells" | sed -n '1,8p;34p' | sort -u)" = "-9999 -9999 -9999 -9999 -9999 -9999" ] ||
            fail "$d: cells outside the zones hold $(echo "$cells" | sed -n '1,8p;34p' | sort -u | tr '\n' '|')"
        # Zone cells: moisture between the loam's residual 0.06 and its
        # saturation 0.45 at every level.
        echo "$cells" | sed '1,8d;34d' | awk '{ for (k = 1; k <= NF; k++) if ($k <= 0.06 || $k > 0.45) bad = 1 }
            END { exit bad }' || fail "$d: a zone cell out of the loam's range"
        if [ "$np" -gt 1 ]; then
            [ "$(values "${form}_np1/$file")" = "$cells" ] || fail "$d: $file differs from one instance"
        fi
    done
done <<'END'
netcdf WriteNetcdfGrids=1 theta.stack.nc 1 2 3
text WriteAsciiGrids=1 theta.stack 1 2
binary WriteAsciiGrids=0 theta.stack 1 2
END

# GIS tools place the converted netCDF output where the ASCII run's grid
# has its cells: the elevation model's end grid, every cell looked up by
# GDAL at the centre coordinates the ASCII header gives it (row 3, column
# 3 holds the only 450).
if [ -s netcdf_np1/soil_dem.asc_out.nc ] && [ -s text_np1/soil_dem.asc_out ]; then
    /usr/bin/python3 "$SRC/examples/tools/nc_to_geotiff.py" netcdf_np1/soil_dem.asc_out.nc dem.tif ||
        fail "the converter failed"
    gdalinfo dem.tif | grep -q "Size is 8, 5" || fail "dem.tif: $(gdalinfo dem.tif | grep Size)"
    [ "$(gdallocationinfo -valonly -geoloc dem.tif 2500 2500)" = 450 ] ||
        fail "dem.tif at (2500, 2500): $(gdallocationinfo -valonly -geoloc dem.tif 2500 2500)"
    /usr/bin/python3 - dem.tif text_np1/soil_dem.asc_out <<'EOF' || fail "dem.tif and the ASCII grid differ"
import math, sys
from osgeo import gdal
tif = gdal.Open(sys.argv[1])
gt = tif.GetGeoTransform()
band = tif.GetRasterBand(1).ReadAsArray()
lines = open(sys.argv[2]).read().split("\n")
head = {l.split()[0].lower(): float(l.split()[1]) for l in lines[:6]}
bad = 0
for r, line in enumerate(lines[6:6 + int(head["nrows"])]):
    for c, v in enumerate(line.split()):
        x = head["xllcorner"] + (c + 0.5) * head["cellsize"]
        y = head["yllcorner"] + (head["nrows"] - r - 0.5) * head["cellsize"]
        px, py = int(math.floor((x - gt[0]) / gt[1])), int(math.floor((y - gt[3]) / gt[5]))
        if float(band[py][px]) != float(v):
            print(f"row {r + 1}, column {c + 1}: GeoTIFF {band[py][px]}, ASCII {v}")
            bad += 1
sys.exit(bad > 0)
EOF
else
    fail "the elevation end grids were not written"
fi
finish
