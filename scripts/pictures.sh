#!/usr/bin/env bash
# Pictures of an example run (default examples/output/, as scripts/example.sh
# leaves it), each readable on its own once it leaves the terminal: maps of
# the yearly precipitation, real evapotranspiration and mean root-zone soil
# moisture and of the largest snow water equivalent of the run, each with a
# title (what, period, units), a colour legend, coordinates in km, a 10 km
# scale bar, the catchment outline and the subbasin borders; and the outlet
# hydrograph with the catchment precipitation, titled with the catchment and
# the period, with one label per month. Drawn with gnuplot into
# <run dir>/pictures/.
#
# usage: scripts/pictures.sh [RUN_DIR]
# Needs gnuplot-nox (scripts/deps.sh installs it).
set -euo pipefail
cd "$(dirname "$0")/.."
run=${1:-examples/output}
subbasins=examples/grids/subbasins.txt
catchment="upper Sûre"
[ -s "$run/routed.stat" ] || { echo "no run in $run (routed.stat missing)"; exit 1; }
command -v gnuplot >/dev/null || { echo "gnuplot missing: run scripts/deps.sh"; exit 1; }
zones="$run/grids/zones.asc"
[ -s "$zones" ] || zones=examples/grids/zones.asc
pics="$run/pictures"
mkdir -p "$pics"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The period of the run: the first and last day of its daily tables.
first=$(awk -F'\t' 'NR == 4 { printf "%04d-%02d-%02d", $1, $2, $3; exit }' "$run/precipitation.stat")
last=$(awk -F'\t' 'NR > 3 { d = sprintf("%04d-%02d-%02d", $1, $2, $3) } END { print d }' "$run/precipitation.stat")

# Subbasin borders and the catchment outline as line segments (km) between
# neighbouring cells of different zones: an outline where one side is
# outside the catchment (nodata or beyond the grid).
awk -v inner="$work/borders.txt" -v outer="$work/outline.txt" -v labels="$work/labels.txt" '
  NR <= 6 { h[tolower($1)] = $2 + 0; next }
  { r = NR - 7; for (c = 0; c < NF; c++) z[r, c] = $(c + 1) }
  END {
    n = h["ncols"]; m = h["nrows"]; x0 = h["xllcorner"]; y0 = h["yllcorner"]; cs = h["cellsize"]; nv = h["nodata_value"]
    # Each subbasin named at the mean of its cell centres.
    for (r = 0; r < m; r++) for (c = 0; c < n; c++) if (z[r, c] != nv) {
      k = z[r, c]; sx[k] += x0 + (c + 0.5) * cs; sy[k] += y0 + (m - r - 0.5) * cs; cnt[k]++ }
    for (k in cnt) printf "%.3f %.3f %s\n", sx[k] / cnt[k] / 1000, sy[k] / cnt[k] / 1000, k > labels
    for (r = -1; r < m; r++) for (c = -1; c < n; c++) {
      a = (r >= 0 && c >= 0) ? z[r, c] : nv
      xl = (x0 + (c + 1) * cs) / 1000; yb = (y0 + (m - r - 1) * cs) / 1000; d = cs / 1000
      if (r >= 0) {   # right neighbour: a vertical segment
        b = (c + 1 < n) ? z[r, c + 1] : nv
        if (a != b && (a != nv || b != nv)) printf "%.4f %.4f 0 %.4f\n", xl, yb, d > ((a == nv || b == nv) ? outer : inner)
      }
      if (c >= 0) {   # neighbour below: a horizontal segment
        b = (r + 1 < m) ? z[r + 1, c] : nv
        yl = (y0 + (m - r - 1) * cs) / 1000
        if (a != b && (a != nv || b != nv)) printf "%.4f %.4f %.4f 0\n", (x0 + c * cs) / 1000, yl, d > ((a == nv || b == nv) ? outer : inner)
      }
    }
  }' "$zones"
touch "$work/borders.txt" "$work/outline.txt" "$work/labels.txt"

# grid_xyz <ASCII grid> <out>: cell centres in km and the value, NaN
# outside the catchment (drawn transparent); prints "min max".
grid_xyz() {
  awk -v out="$2" '
    NR <= 6 { h[tolower($1)] = $2 + 0; next }
    { r = NR - 7; n = h["ncols"]; m = h["nrows"]; cs = h["cellsize"]
      for (c = 0; c < n; c++) {
        v = $(c + 1); x = (h["xllcorner"] + (c + 0.5) * cs) / 1000; y = (h["yllcorner"] + (m - r - 0.5) * cs) / 1000
        if (v == h["nodata_value"]) { printf "%.4f %.4f NaN\n", x, y > out; continue }
        printf "%.4f %.4f %s\n", x, y, v > out
        if (!seen || v + 0 < lo) lo = v + 0
        if (!seen || v + 0 > hi) hi = v + 0
        seen = 1
      }
      print "" > out }
    END { printf "%g %g\n", lo, hi }' "$1"
}

# Colour ramps, light (small) to dark (large).
declare -A ramp=(
  [wet]='0 "#ffffcc", 0.25 "#a1dab4", 0.5 "#41b6c4", 0.75 "#2c7fb8", 1 "#253494"'
  [dry]='0 "#ffffd4", 0.25 "#fed98e", 0.5 "#fe9929", 0.75 "#d95f0e", 1 "#993404"'
  [snow]='0 "#f7fbff", 0.5 "#9ecae1", 1 "#08306b"'
)

# map <grid> <ramp> <png> <title> <units>
map() {
  local grid=$1 palette=${ramp[$2]} png=$3 title=$4 units=$5 range lo hi
  [ -s "$grid" ] || { echo "  (no $grid: $title not drawn)"; return 0; }
  range=$(grid_xyz "$grid" "$work/map.xyz")
  read -r lo hi <<<"$range"
  # A uniform grid still gets a legend of some width.
  awk -v a="$lo" -v b="$hi" 'BEGIN { exit !(a == b) }' && hi=$(awk -v a="$lo" 'BEGIN { print a + (a == 0 ? 1 : a * 0.01) }')
  gnuplot <<GP
set terminal pngcairo size 900,1000 font ",12" noenhanced
set output "$pics/.$png.tmp"
set title "$title ($units)\n$catchment, subbasins numbered"
set size ratio -1
set xlabel "easting (km)"
set ylabel "northing (km)"
set tics out nomirror
set grid front lc rgb "#c0c0c0" lw 0.5
set palette defined ($palette)
set cbrange [$lo:$hi]
set cblabel "$units"
set colorbox vertical user origin graph 1.04, graph 0.1 size character 2, graph 0.8
set rmargin at screen 0.82
set key off
stats "$work/outline.txt" using 1:2 nooutput
bx = STATS_min_x; by = STATS_min_y
set xrange [floor(STATS_min_x) - 2 : ceil(STATS_max_x) + 2]
set yrange [floor(STATS_min_y) - 6 : ceil(STATS_max_y) + 2]
set arrow from bx, by - 3 to bx + 10, by - 3 nohead lw 3 lc rgb "black" front
set label "10 km" at bx + 5, by - 4.5 center front
plot "$work/map.xyz" using 1:2:3 with image, \
     "$work/borders.txt" using 1:2:3:4 with vectors nohead lw 1 lc rgb "#404040", \
     "$work/outline.txt" using 1:2:3:4 with vectors nohead lw 2 lc rgb "black", \
     "$work/labels.txt" using 1:2:3 with labels font ",13" tc rgb "black"
GP
  mv "$pics/.$png.tmp" "$pics/$png"
  printf "  %-34s %s, %s: legend from %.3g to %.3g\n" "$png" "$title" "$units" "$lo" "$hi"
}

echo "pictures in $pics/:"
for sum in "$run"/precipitation_????00.sum; do
  [ -e "$sum" ] || continue
  year=$(basename "$sum" | sed 's/precipitation_\(....\)00.sum/\1/')
  map "$sum" wet "precipitation_$year.png" "precipitation (wind-corrected), year $year" "mm per year"
  map "$run/real_evapotranspiration_${year}00.sum" dry "real_evapotranspiration_$year.png" \
      "real evapotranspiration, year $year" "mm per year"
  map "$run/sb05_${year}00.mit" wet "soil_moisture_$year.png" "mean root-zone soil moisture, year $year" "m3/m3"
done
map "$run/snow_storage.max" snow "snow_max.png" "largest snow water equivalent, $first to $last" "mm"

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
# Date labels that do not repeat: on runs of three weeks or less every day,
# of two months or less every seventh day from the first, otherwise the first of every month (every
# second or third month on long runs).
labels=$(awk -F'\t' -v first="$first" -v last="$last" '
  function days(d,   a) { split(d, a, "-"); return mktime(a[1] " " a[2] " " a[3] " 12 00 00") / 86400 }
  { split($1, d, "-"); k = d[1] "-" d[2]; if (!(k in s)) { s[k] = 1; o[++n] = k } day[++nd] = d[1] "-" d[2] "-" d[3] }
  END {
    span = days(last) - days(first)
    if (span <= 62) {
      for (i = 1; i <= nd; i += (span <= 21 ? 1 : 7)) printf "%s\"%s\" \"%s-00\"", (i > 1 ? ", " : ""), day[i], day[i]
    } else {
      step = n > 36 ? 3 : (n > 18 ? 2 : 1); j = 0
      for (i = 1; i <= n; i += step) if (o[i] "-01" >= first) printf "%s\"%s\" \"%s-01-00\"", (j++ ? ", " : ""), o[i], o[i]
    }
  }' "$work/p.txt")
gnuplot <<GP
set terminal pngcairo size 1400,600 font ",11" noenhanced
set output "$pics/.hydrograph.tmp.png"
set title "$catchment at the outlet (subbasin $outlet, $area km2): discharge and catchment precipitation, $first to $last"
set datafile separator "\t"
set xdata time
set timefmt "%Y-%m-%d-%H"
set xrange ["$first-00":"$last-24"]
set xtics ($labels) rotate by -45 nomirror
set ylabel "discharge (m3/s)"
set y2label "catchment precipitation (mm per day)"
set yrange [0:*]
set y2range [$pmax:0]
set ytics nomirror
set y2tics
set grid
set key below
plot "$work/p.txt" using 1:2 axes x1y2 with impulses lw 2 lc rgb "#4a90d9" title "precipitation (mm per day)", \
     "$work/q.txt" using 1:2 with lines lw 1.2 lc rgb "#b22222" title "simulated discharge (m3/s)"
GP
mv "$pics/.hydrograph.tmp.png" "$pics/hydrograph.png"
printf "  %-34s %s\n" hydrograph.png "discharge at the outlet ($area km2) from the third day on, catchment precipitation"
