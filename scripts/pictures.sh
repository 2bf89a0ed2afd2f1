#!/usr/bin/env bash
# Pictures of an example run (default examples/output/, as scripts/example.sh
# leaves it): PNG maps of the yearly precipitation, real evapotranspiration
# and mean root-zone soil moisture and of the largest snow water equivalent
# of the run (gdaldem color-relief), and the outlet hydrograph with the
# catchment precipitation (gnuplot). Written into <run dir>/pictures/.
#
# usage: scripts/pictures.sh [RUN_DIR]
# Needs gdal-bin and gnuplot-nox (scripts/deps.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
run=${1:-examples/output}
subbasins=examples/grids/subbasins.txt
[ -s "$run/routed.stat" ] || { echo "no run in $run (routed.stat missing)"; exit 1; }
for tool in gdaldem gdal_translate gdalinfo gnuplot; do
  command -v "$tool" >/dev/null || { echo "$tool missing: run scripts/deps.sh"; exit 1; }
done
pics="$run/pictures"
mkdir -p "$pics"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Colour ramps from the smallest (0 %) to the largest value (100 %) of each
# grid; cells outside the catchment (nodata) stay transparent.
cat >"$work/wet.txt" <<'EOF'
0% 255 255 204
25% 161 218 180
50% 65 182 196
75% 44 127 184
100% 37 52 148
nv 0 0 0 0
EOF
cat >"$work/dry.txt" <<'EOF'
0% 255 255 212
25% 254 217 142
50% 254 153 41
75% 217 95 14
100% 153 52 4
nv 0 0 0 0
EOF
cat >"$work/snow.txt" <<'EOF'
0% 247 251 255
50% 158 202 225
100% 8 48 107
nv 0 0 0 0
EOF

# map <grid> <ramp> <png> <what>: the grid coloured by the ramp; prints the
# range the colours span.
map() {
  local grid=$1 ramp=$2 png=$3 what=$4 tmp
  [ -s "$grid" ] || { echo "  (no $grid: $what not drawn)"; return 0; }
  tmp="$pics/.$(basename "$png").tmp.png"
  # 500 m cells drawn four pixels wide.
  if ! { gdaldem color-relief -q -alpha -of GTiff "$grid" "$work/$ramp.txt" "$work/map.tif" &&
         gdal_translate -q -of PNG -r nearest -outsize 400% 400% "$work/map.tif" "$tmp"; } >"$work/gdal.log" 2>&1; then
    cat "$work/gdal.log"
    exit 1
  fi
  rm -f "$tmp.aux.xml"
  mv "$tmp" "$pics/$png"
  gdalinfo -stats "$grid" 2>"$work/gdal.log" |
    awk -v png="$png" -v what="$what" -F= '/STATISTICS_MINIMUM/ { lo = $2 } /STATISTICS_MAXIMUM/ { hi = $2 }
         END { printf "  %-34s %s, light %.3g to dark %.3g\n", png, what, lo, hi }'
  rm -f "$grid.aux.xml"
}

echo "pictures in $pics/:"
for sum in "$run"/precipitation_????00.sum; do
  [ -e "$sum" ] || continue
  year=$(basename "$sum" | sed 's/precipitation_\(....\)00.sum/\1/')
  map "$sum" wet "precipitation_$year.png" "precipitation $year (mm)"
  map "$run/real_evapotranspiration_${year}00.sum" dry "real_evapotranspiration_$year.png" \
      "real evapotranspiration $year (mm)"
  map "$run/sb05_${year}00.mit" wet "soil_moisture_$year.png" "mean root-zone soil moisture $year (m3/m3)"
done
map "$run/snow_storage.max" snow "snow_max.png" "largest snow water equivalent of the run (mm)"

# Hydrograph: the outlet's discharge per routing step (mm over its catchment
# per step -> m3/s) from the third day on (the channels start filled with the
# first day's runoff per routing step, which takes two days to drain) and
# the catchment's daily precipitation (bars from the top, on the right axis).
outlet=$(awk '!/^#/ && $2 == 0 { print $1 }' "$subbasins")
area=$(awk -v c="$outlet" '!/^#/ && $1 == c { print $6 }' "$subbasins")
column=$(awk -F'\t' -v c="\"$outlet\"" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == c) print i; exit }' "$run/routed.stat")
steps=$(awk -F'\t' 'NR > 3 && $1 + 0 > 0 { n[$1 "-" $2 "-" $3]++ } END { for (d in n) { print n[d]; exit } }' "$run/routed.stat")
awk -F'\t' -v col="$column" -v skip="$((2 * steps))" -v f="$(awk -v a="$area" -v s="$steps" 'BEGIN { print a / (3.6 * 24 / s) }')" \
  'NR > 3 && $1 + 0 > 0 && ++row > skip { printf "%04d-%02d-%02d-%02d\t%.4f\n", $1, $2, $3, $4, $col * f }' \
  "$run/routed.stat" >"$work/q.txt"
awk -F'\t' 'NR > 3 { printf "%04d-%02d-%02d-12\t%s\n", $1, $2, $3, $NF }' "$run/precipitation.stat" >"$work/p.txt"
pmax=$(awk -F'\t' '$2 > m { m = $2 } END { print (m > 0 ? m : 1) * 3 }' "$work/p.txt")
gnuplot <<EOF
set terminal pngcairo size 1400,600 font ",11" noenhanced
set output "$pics/.hydrograph.tmp.png"
set datafile separator "\t"
set xdata time
set timefmt "%Y-%m-%d-%H"
set format x "%Y-%m"
set xtics rotate by -45
set ylabel "discharge at the outlet, subbasin $outlet (m3/s)"
set y2label "catchment precipitation (mm per day)"
set yrange [0:*]
set y2range [$pmax:0]
set ytics nomirror
set y2tics
set grid
set key top left
plot "$work/p.txt" using 1:2 axes x1y2 with impulses lc rgb "#4a90d9" title "precipitation", \
     "$work/q.txt" using 1:2 with lines lw 1.2 lc rgb "#b22222" title "discharge"
EOF
mv "$pics/.hydrograph.tmp.png" "$pics/hydrograph.png"
printf "  %-34s %s\n" hydrograph.png "discharge at the outlet ($area km2) from the third day on, catchment precipitation"
