#!/usr/bin/env bash
# Pictures of a run, each readable on its own once it leaves the terminal:
# maps of the precipitation, real evapotranspiration and mean root-zone soil
# moisture (per year, or over the run when the run wrote no yearly grids) and
# of the largest snow water equivalent, each with a title (what, period,
# units), a colour legend shared by every year of a quantity, grid
# coordinates in km, a scale bar, the catchment outline, the subbasin
# borders and the precipitation stations; and the outlet hydrograph with the
# catchment precipitation, titled with the catchment, the outlet, its area
# and the period. Drawn with gnuplot into <run dir>/pictures/.
#
# Everything the pictures need of the catchment comes from the run's control
# file: the zone grid ([zone_grid]), the routed-discharge table, the outlet
# and its area (the subbasin descriptions of [routing_model]: a subbasin no
# other one takes in is an outlet, its area the "AE" of its description), the
# precipitation table and stations ([precipitation]). What the run did not
# write, or the control file does not say, is named in the listing and left
# out of the pictures.
#
# usage: scripts/pictures.sh [RUN_DIR] [--control FILE] [--name NAME] [--outlet CODE]
#   RUN_DIR    the folder the run wrote its results into (default examples/output)
#   --control  the run's control file (default: the one control file in RUN_DIR or above it);
#              its relative paths are taken from the folder it lies in, else from RUN_DIR
#   --name     the catchment's name in the titles (default: the control file's name)
#   --outlet   the subbasin whose discharge is drawn (default: the outlet of the largest area)
# Needs gnuplot-nox (scripts/deps.sh installs it).
set -euo pipefail
here=$(pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
run="" control="" name="" outlet=""
while [ $# -gt 0 ]; do
  case "$1" in
    --control) control=${2:?--control needs a file}; shift 2 ;;
    --name) name=${2:?--name needs a text}; shift 2 ;;
    --outlet) outlet=${2:?--outlet needs a subbasin code}; shift 2 ;;
    -h|--help) sed -n '/^# usage:/,/^# Needs/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
    *) [ -z "$run" ] || { echo "one run folder only (see --help)" >&2; exit 2; }; run=$1; shift ;;
  esac
done
cd "$here"
[ -n "$run" ] || run=$root/examples/output
[ -d "$run" ] || { echo "no run folder $run"; exit 1; }
run=$(cd "$run" && pwd)
command -v gnuplot >/dev/null || { echo "gnuplot missing: run scripts/deps.sh"; exit 1; }

# The control file: given, or the one file in the run folder (or the folder
# above it) that holds a [model_time] section.
if [ -z "$control" ]; then
  for dir in "$run" "$run/.."; do
    mapfile -t found < <(grep -l -s '^\[model_time\]' "$dir"/*.txt 2>/dev/null | grep -v '\.intern$' || true)
    if [ "${#found[@]}" -eq 1 ]; then control=${found[0]}; break; fi
    if [ "${#found[@]}" -gt 1 ]; then
      echo "several control files in $dir (${found[*]##*/}): say which with --control"; exit 1
    fi
  done
  [ -n "$control" ] || { echo "no control file in $run or above it: say which with --control"; exit 1; }
fi
[ -s "$control" ] || { echo "no control file $control"; exit 1; }
control=$(cd "$(dirname "$control")" && pwd)/$(basename "$control")
cdir=$(dirname "$control")
[ -n "$name" ] || name=$(basename "$control" .txt)

pics="$run/pictures"
mkdir -p "$pics"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What the pictures need of the control file, as key<TAB>value lines: the
# symbols set at its top replaced, comment lines and trailing comments of
# value lines left out.
awk '
  function subst(s,   k) { for (k in sym) gsub("\\$" k, sym[k], s); return s }
  /^\$set[ \t]/ { line = $0; sub(/^\$set[ \t]+\$/, "", line); split(line, kv, /[ \t]*=[ \t]*/)
                  v = kv[2]; sub(/[ \t]+$/, "", v); sym[kv[1]] = v; next }
  /^[ \t]*#/ || /^[ \t]*$/ { next }
  /^\[/ { sec = $1; n = 0; next }
  { line = subst($0); n++ }
  sec == "[zone_grid]" && n == 1 { print "zones\t" line }
  sec == "[precipitation]" && n == 2 { split(line, w, /[ \t]+/); print "stations\t" w[1] }
  sec == "[precipitation]" && n == 4 { split(line, w, /[ \t]+/); print "pgrid\t" w[1] }
  sec == "[precipitation]" && n == 7 { split(line, w, /[ \t]+/); print "pstat\t" w[1] "\t" w[2] }
  sec == "[routing_model]" && n == 1 { split(line, w, /[ \t]+/); print "routing\t" w[1] }
  sec == "[routing_model]" && n == 4 { split(line, w, /[ \t]+/); print "routed\t" w[1] }
  # The subbasin descriptions: "TG code" with its area "AE = value", and the
  # subbasins it takes in ("OL code").
  sec == "[routing_model]" {
    rest = line
    while (match(rest, /(TG|OL)[ \t]+[0-9]+/)) {
      kind = substr(rest, RSTART, 2); code = substr(rest, RSTART + 3, RLENGTH - 3) + 0
      rest = substr(rest, RSTART + RLENGTH)
      if (kind == "TG") {
        tg = code; area = ""
        if (match(rest, /^[ \t(]*AE[ \t]*=[ \t]*[-+0-9.eE]+/)) { a = substr(rest, RSTART, RLENGTH); sub(/.*=[ \t]*/, "", a); area = a }
        print "subbasin\t" tg "\t" area
      } else if (tg != "") print "inflow\t" tg "\t" code
    }
  }' "$control" >"$work/control.tsv"
get() { awk -F'\t' -v k="$1" '$1 == k { print $2; exit }' "$work/control.tsv"; }

# A name of the control file: as written when absolute, else from the
# control file's folder, else from the run folder; empty when neither holds it.
resolve() {
  local f=$1
  [ -n "$f" ] || return 0
  case "$f" in
    /*) [ -e "$f" ] && echo "$f" ;;
    *) if [ -e "$cdir/$f" ]; then echo "$cdir/$f"; elif [ -e "$run/$f" ]; then echo "$run/$f"; fi ;;
  esac
  return 0
}
# An output of the run: its base name in the run folder.
output() { local f=${1##*/}; [ -n "$f" ] && [ -e "$run/$f" ] && echo "$run/$f"; return 0; }
say() { printf "  %-34s %s\n" "$1" "$2"; }
# ascii <grid>: the grid is an ASCII grid (the maps read no binary or netCDF
# grid; "WriteAsciiGrids = 1" in [output_interval] writes ASCII).
ascii() { head -c 5 "$1" | grep -qi '^ncols'; }


zones=$(resolve "$(get zones)")
stations=$(resolve "$(get stations)")
routed=$(output "$(get routed)")
pstat_line=$(awk -F'\t' '$1 == "pstat" { print $2 " " $3; exit }' "$work/control.tsv")
pstat=$(output "${pstat_line%% *}")
pgrid=$(get pgrid); pgrid=${pgrid##*/}; pgrid=${pgrid%%.*}
[ -n "$pgrid" ] || pgrid=precipitation

# The period: the first and last day of the routed table, else of the
# precipitation table.
table=${routed:-$pstat}
first="" last=""
if [ -n "$table" ]; then
  first=$(awk -F'\t' 'NR > 3 && $1 ~ /^[0-9]+$/ { printf "%04d-%02d-%02d", $1, $2, $3; exit }' "$table")
  last=$(awk -F'\t' 'NR > 3 && $1 ~ /^[0-9]+$/ { d = sprintf("%04d-%02d-%02d", $1, $2, $3) } END { print d }' "$table")
fi
period=${first:+$first to $last}

echo "pictures of $name in $pics/ (control file $control):"

# Subbasin borders and the catchment outline as line segments (km) between
# neighbouring cells of different zones: an outline where one side is
# outside the catchment (nodata or beyond the grid).
touch "$work/borders.txt" "$work/outline.txt" "$work/labels.txt" "$work/stations.txt"
if [ -n "$zones" ] && ascii "$zones"; then
  awk -v inner="$work/borders.txt" -v outer="$work/outline.txt" -v labels="$work/labels.txt" '
    NR <= 6 { h[tolower($1)] = $2 + 0; next }
    { r = NR - 7; for (c = 0; c < NF; c++) z[r, c] = $(c + 1) }
    END {
      n = h["ncols"]; m = h["nrows"]; x0 = h["xllcorner"]; y0 = h["yllcorner"]; cs = h["cellsize"]; nv = h["nodata_value"]
      # Each subbasin named at the mean of its cell centres.
      for (r = 0; r < m; r++) for (c = 0; c < n; c++) if (z[r, c] != nv) {
        k = z[r, c]; sx[k] += x0 + (c + 0.5) * cs; sy[k] += y0 + (m - r - 0.5) * cs; cnt[k]++ }
      for (k in cnt) printf "%.4f %.4f %s\n", sx[k] / cnt[k] / 1000, sy[k] / cnt[k] / 1000, k > labels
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
else
  zones=""
  say "(no outline)" "the zone grid of [zone_grid] ($(get zones)) is no ASCII grid found from $cdir or $run"
fi
# The stations of the precipitation: the rows "X" and "Y" of the station
# file's head (a title line, then the elevation, x and y rows).
if [ -n "$stations" ]; then
  awk -F'[ \t]+' 'NR <= 6 && $1 == "X" { for (i = 5; i <= NF; i++) x[i] = $i; n = NF }
                   NR <= 6 && $1 == "Y" { for (i = 5; i <= NF; i++) y[i] = $i }
                   END { for (i = 5; i <= n; i++) if (x[i] != "" && y[i] != "") printf "%.4f %.4f\n", x[i] / 1000, y[i] / 1000 }' \
    "$stations" >"$work/stations.txt"
fi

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
    END { if (seen) printf "%g %g\n", lo, hi; else print "nan nan" }' "$1"
}

# Colour ramps, light (small) to dark (large); the lightest colour still
# stands out against the white page.
declare -A ramp=(
  [wet]='0 "#c7e9b4", 0.25 "#7fcdbb", 0.5 "#41b6c4", 0.75 "#2c7fb8", 1 "#253494"'
  [dry]='0 "#fee391", 0.25 "#fec44f", 0.5 "#fe9929", 0.75 "#d95f0e", 1 "#993404"'
  [snow]='0 "#c6dbef", 0.5 "#6baed6", 1 "#08306b"'
)

# map <grid> <ramp> <png> <title> <units> <lo> <hi>: one map with the legend
# from lo to hi (one range for every year of a quantity).
map() {
  local grid=$1 palette=${ramp[$2]} png=$3 title=$4 units=$5 lo=$6 hi=$7
  if [ "$lo" = nan ]; then say "($png)" "not drawn: ${grid##*/} holds no value inside the catchment"; return 0; fi
  grid_xyz "$grid" "$work/map.xyz" >/dev/null
  # A uniform grid still gets a legend of some width.
  awk -v a="$lo" -v b="$hi" 'BEGIN { exit !(a == b) }' && hi=$(awk -v a="$lo" 'BEGIN { print a + (a == 0 ? 1 : (a < 0 ? -a : a) * 0.01) }')
  gnuplot <<GP
set terminal pngcairo size 900,1000 font ",12" noenhanced
set output "$pics/.$png.tmp"
set title "$title ($units)\n$name, subbasins numbered, + precipitation stations"
set size ratio -1
set xlabel "x (grid coordinates, km)"
set ylabel "y (grid coordinates, km)"
set tics out nomirror
set grid front lc rgb "#c0c0c0" lw 0.5
set palette defined ($palette)
set cbrange [$lo:$hi]
set cblabel "$units"
set colorbox vertical user origin graph 1.04, graph 0.1 size character 2, graph 0.8
set rmargin at screen 0.82
set key off
stats "$work/map.xyz" using 1:2 nooutput
x0 = STATS_min_x; x1 = STATS_max_x; y0 = STATS_min_y; y1 = STATS_max_y
w = x1 - x0; h = y1 - y0; pad = (w > h ? w : h) * 0.05 + 0.5
# A scale bar of about a fifth of the width: 1, 2 or 5 times a power of ten km.
e = 10 ** floor(log10(w / 5 > 0 ? w / 5 : 1)); f = (w / 5) / e
bar = (f >= 5 ? 5 : (f >= 2 ? 2 : 1)) * e
set xrange [x0 - pad : x1 + pad]
set yrange [y0 - 3 * pad : y1 + pad]
set arrow from x0, y0 - 1.5 * pad to x0 + bar, y0 - 1.5 * pad nohead lw 3 lc rgb "black" front
set label sprintf("%g km", bar) at x0 + bar / 2, y0 - 2.3 * pad center front
plot "$work/map.xyz" using 1:2:3 with image, \
     "$work/borders.txt" using 1:2:3:4 with vectors nohead lw 1 lc rgb "#404040", \
     "$work/outline.txt" using 1:2:3:4 with vectors nohead lw 2 lc rgb "black", \
     "$work/labels.txt" using 1:2:3 with labels font ",13" tc rgb "black", \
     "$work/stations.txt" using 1:2 with points pt 1 ps 2 lw 2 lc rgb "#d00000"
GP
  mv "$pics/.$png.tmp" "$pics/$png"
  say "$png" "$title, $units: legend from $lo to $hi"
}

# quantity <stem> <ramp> <png stem> <title> <units per year> <units per run>:
# the yearly grids STEM_YYYY00.sum or .mit of a quantity, all with one
# legend; without them the grid of the whole run (STEM.sum, STEM.mit).
quantity() {
  local stem=$1 palette=$2 png=$3 title=$4 unit_year=$5 unit_run=$6 files=() f range lo hi year binary=""
  for f in "$run/${stem}"_????00.sum "$run/${stem}"_????00.mit; do
    [ -e "$f" ] || continue
    if ascii "$f"; then files+=("$f"); else binary=${f##*/}; fi
  done
  if [ ${#files[@]} -eq 0 ]; then
    for f in "$run/$stem.sum" "$run/$stem.mit"; do
      [ -e "$f" ] && ! ascii "$f" && binary=${f##*/}
      if [ -e "$f" ] && ascii "$f"; then
        range=$(grid_xyz "$f" /dev/null)
        map "$f" "$palette" "$png.png" "$title, ${period:-the run}" "$unit_run" ${range% *} ${range#* }
        return 0
      fi
    done
    if [ -n "$binary" ]; then
      say "($png)" "not drawn: $binary is no ASCII grid (\"WriteAsciiGrids = 1\" in [output_interval] writes ASCII)"
    else
      say "($png)" "not drawn: the run wrote no yearly or run grid of $stem (its write code asks for none)"
    fi
    return 0
  fi
  range=$(for f in "${files[@]}"; do grid_xyz "$f" /dev/null; done |
          awk '$1 != "nan" { if (!s || $1 < lo) lo = $1; if (!s || $2 > hi) hi = $2; s = 1 } END { print (s ? lo " " hi : "nan nan") }')
  read -r lo hi <<<"$range"
  for f in "${files[@]}"; do
    year=$(basename "$f" | sed 's/.*_\([0-9]\{4\}\)00\.\(sum\|mit\)$/\1/')
    map "$f" "$palette" "${png}_$year.png" "$title, year $year" "$unit_year" "$lo" "$hi"
  done
}

if [ -z "$zones" ]; then
  say "(maps)" "not drawn: they need the zone grid"
else
  quantity "$pgrid" wet precipitation "precipitation" "mm per year" "mm"
  quantity real_evapotranspiration dry real_evapotranspiration "real evapotranspiration" "mm per year" "mm"
  quantity sb05 wet soil_moisture "mean root-zone soil moisture" "m3/m3" "m3/m3"
  if [ -e "$run/snow_storage.max" ] && ascii "$run/snow_storage.max"; then
    range=$(grid_xyz "$run/snow_storage.max" /dev/null)
    map "$run/snow_storage.max" snow "snow_max.png" "largest snow water equivalent, ${period:-the run}" "mm" ${range% *} ${range#* }
  else
    say "(snow_max)" "not drawn: the run wrote no snow_storage.max"
  fi
fi

# --- hydrograph ---------------------------------------------------------------
# The outlet's discharge per routing step (mm over its catchment per step ->
# m3/s) and the catchment's precipitation per day (bars from the top, on the
# right axis).
if [ "$(get routing)" = 0 ] || [ -z "$routed" ]; then
  say "(hydrograph)" "not drawn: the run routed no discharge (no routed table of [routing_model] in $run)"
  exit 0
fi
outlets=$(awk -F'\t' '$1 == "subbasin" { a[$2] = $3 } $1 == "inflow" { in_[$3] = 1 }
                      END { for (k in a) if (!(k in in_)) print k "\t" a[k] }' "$work/control.tsv" | sort -t$'\t' -k2,2gr)
if [ -z "$outlet" ]; then
  outlet=$(echo "$outlets" | head -n 1 | cut -f1)
  others=$(echo "$outlets" | tail -n +2 | cut -f1 | tr '\n' ' ')
  [ -z "$others" ] || say "(outlets)" "more than one outlet: ${others}also leave the catchment; --outlet draws another"
fi
area=$(awk -F'\t' -v c="$outlet" '$1 == "subbasin" && $2 == c { print $3; exit }' "$work/control.tsv")
[ -n "$outlet" ] || { say "(hydrograph)" "not drawn: [routing_model] describes no subbasin"; exit 0; }
if [ -z "$area" ]; then
  say "(hydrograph)" "not drawn: the description of subbasin $outlet gives no area (AE)"; exit 0
fi
column=$(awk -F'\t' -v c="\"$outlet\"" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == c) print i; exit }' "$routed")
[ -n "$column" ] || { say "(hydrograph)" "not drawn: ${routed##*/} has no column of subbasin $outlet"; exit 0; }
steps=$(awk -F'\t' 'NR > 3 && $1 ~ /^[0-9]+$/ { n[$1 "-" $2 "-" $3]++ } END { m = 0; for (d in n) if (n[d] > m) m = n[d]; print m }' "$routed")
days=$(awk -F'\t' 'NR > 3 && $1 ~ /^[0-9]+$/ { n[$1 "-" $2 "-" $3] = 1 } END { print length(n) }' "$routed")
# From a cold start the channels take about two days to settle to the runoff: on runs longer than ten days the first
# two are left out. examples/tools/water_balance.py keeps the same rule and
# labels the peak the same way: the date and hour the routed table stamps it
# with (the end of the step, hours 1 to 24).
skip=0
[ "$days" -gt 10 ] && skip=$((2 * steps))
TZ=UTC awk -F'\t' -v col="$column" -v skip="$skip" -v f="$(awk -v a="$area" -v s="$steps" 'BEGIN { print a / (3.6 * 24 / s) }')" \
  'NR > 3 && $1 ~ /^[0-9]+$/ && $4 ~ /^ *[0-9]+$/ && ++row > skip {
     # The day'"'"'s last step is dated hour 0 (or 24) of its own day: the next day at 00.
     h = $4 + 0; if (h == 0) h = 24
     printf "%s\t%.6g\t%04d-%02d-%02d %02d:00\n", strftime("%Y-%m-%d-%H", mktime($1 " " $2 " " $3 " " h " 00 00")), $col * f,
            $1, $2, $3, h }' \
  "$routed" >"$work/q.txt"
: >"$work/p.txt"
pnote="catchment precipitation"
if [ -n "$pstat" ] && [ "${pstat_line##* }" != 0 ]; then
  awk -F'\t' 'NR > 3 && $1 ~ /^[0-9]+$/ { d = sprintf("%04d-%02d-%02d-12", $1, $2, $3); if (!(d in s)) o[++n] = d; s[d] += $NF }
              END { for (i = 1; i <= n; i++) printf "%s\t%s\n", o[i], s[o[i]] }' "$pstat" >"$work/p.txt"
else
  pnote="no precipitation table (its statistics code in [precipitation] is 0)"
fi
pmax=$(awk -F'\t' '$2 > m { m = $2 } END { print (m > 0 ? m : 1) * 3 }' "$work/p.txt")
# Date labels that do not repeat: on runs of three weeks or less every day,
# of two months or less every seventh day from the first, otherwise the first of every month (every
# second or third month on long runs).
labels=$(awk -F'\t' -v first="$first" -v last="$last" '
  function days(d,   a) { split(d, a, "-"); return mktime(a[1] " " a[2] " " a[3] " 12 00 00") / 86400 }
  { split($1, d, "-"); k = d[1] "-" d[2]; dd = d[1] "-" d[2] "-" d[3]; if (!(k in s)) { s[k] = 1; o[++n] = k }
    if (!(dd in sd)) { sd[dd] = 1; day[++nd] = dd } }
  END {
    span = days(last) - days(first)
    if (span <= 62) {
      for (i = 1; i <= nd; i += (span <= 21 ? 1 : 7)) printf "%s\"%s\" \"%s-00\"", (i > 1 ? ", " : ""), day[i], day[i]
    } else {
      step = n > 36 ? 3 : (n > 18 ? 2 : 1); j = 0
      for (i = 1; i <= n; i += step) if (o[i] "-01" >= first) printf "%s\"%s\" \"%s-01-00\"", (j++ ? ", " : ""), o[i], o[i]
    }
  }' "$work/q.txt")
xfirst=$(head -n 1 "$work/q.txt" | cut -f1); xlast=$(tail -n 1 "$work/q.txt" | cut -f1)
what="discharge and catchment precipitation"
[ -s "$work/p.txt" ] || what="discharge"
title="$name at the outlet (subbasin $outlet, $area km2): $what, $period"
pplot=""
[ -s "$work/p.txt" ] && pplot="\"$work/p.txt\" using 1:2 axes x1y2 with impulses lw 2 lc rgb \"#4a90d9\" title \"precipitation (mm per day)\", "
gnuplot <<GP
set terminal pngcairo size 1400,600 font ",11" noenhanced
set output "$pics/.hydrograph.tmp.png"
set title "$title"
set datafile separator "\t"
set xdata time
set timefmt "%Y-%m-%d-%H"
set xrange ["$xfirst":"$xlast"]
set xtics ($labels) rotate by -45 nomirror
set ylabel "discharge (m3/s)"
set y2label "catchment precipitation (mm per day)"
set yrange [0:*]
set y2range [$pmax:0]
set ytics nomirror
set y2tics
set grid
set key below
plot $pplot"$work/q.txt" using 1:2 with lines lw 1.2 lc rgb "#b22222" title "simulated discharge (m3/s)"
GP
mv "$pics/.hydrograph.tmp.png" "$pics/hydrograph.png"
peak=$(awk -F'\t' '$2 + 0 > m { m = $2 + 0; d = $3 } END { printf "%.3g m3/s on %s", m, d }' "$work/q.txt")
say hydrograph.png "$title; largest discharge $peak; $pnote"
