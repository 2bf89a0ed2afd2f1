#!/usr/bin/env bash
# The example catchment on 100 m cells (580 x 835) for the whole-run
# benchmark: the grids of examples/grids resampled with gdalwarp, the
# elevation model bilinearly, the class grids (zones, land use, soil) by
# the nearest cell; the surface routing's river grids made anew from the
# 100 m elevation model (the channels draining 10 km2 or more and the
# closed depressions), since 500 m channel cells resampled would be five
# cells wide. Usage: bench/make_grids_100m.sh <target directory>
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)/examples/grids"
dst=${1:?target directory}
mkdir -p "$dst"
warp() {
    local method=$1 name=$2
    gdalwarp -q -overwrite -tr 100 100 -r "$method" -of AAIGrid -co DECIMAL_PRECISION=3 \
        "$src/$name" "$dst/$name.tmp.asc"
    # The model reads the header word the example uses.
    sed -e 's/^NODATA_value/nodata_value/' "$dst/$name.tmp.asc" >"$dst/$name"
    rm -f "$dst/$name.tmp.asc" "$dst/$name.tmp.prj" "$dst/$name.tmp.asc.aux.xml"
}
warp bilinear dem.asc
for g in zones.asc landuse.asc soil.asc; do warp near "$g"; done
cp "$src/subbasins.txt" "$dst/"
/usr/bin/python3 "$src/../tools/make_river_grids.py" "$dst" >/dev/null
head -n 2 "$dst/zones.asc"
