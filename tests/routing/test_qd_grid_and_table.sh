#!/bin/bash
# qd.asc and qd.stat of [unsatzon_model] are both "direct runoff" but not the
# same quantity once the surface routing runs: the table holds what the
# columns handed over as direct runoff in the step (per subbasin; the water
# standing on the ground is handed over again each step), the grid what the
# surface routing left in it at the end of the step: the water that reached
# the river cells, every other cell 0. On a plane of 3 x 5 cells of 250 m
# (slope 0.001) draining east into a river column, 20 mm/h of rain on a soil
# that takes almost nothing, 8 hours, method 1: the grid is 0 off the river
# column, its catchment mean equals the surface routing's table of what
# reached the river (qdsr.stat) every hour, and from hour 2 on it is below
# qd.stat; over the 8 hours 95.54 mm against 238.13 mm. Without the surface
# routing the grid holds the direct runoff each cell's column made in the
# step, the table the outflow of the subbasin's direct-runoff storage: on the
# irrigation example with a wet soil and 30 mm of rain an hour in hours 1 to
# 3 at one station (1 July) the catchment's mean is 11.44 mm in the grid and
# 4.98 mm in the table in hour 3; both reach 0.359 mm an hour by the end of
# the day, and over the day the grid sums to 20.97 mm, the table to 20.42 mm
# (the rest still in the storage). examples/README.md quotes these figures.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/../e2e/plane_lib.sh"
FIX="$SRC/tests/routing/data"

d=qdplane
rm -rf "$d" && mkdir "$d"
plane_inputs "$d" 3 5 250 0.001
sed -e "s/^@ENDHOUR@ /8 /; s/@KSAT@/1e-15/; s/^@KELSQD@ /0.001 /; s/^@METHOD@ /1 /; s/^@MAXSTEP@ /60 /" \
    -e "s/@RAIN@/20/" -e '/^qd.asc$/{n;s/^0$/2/}' \
    -e 's/^60       minutes to the end of the interval$/&\nWriteAsciiGrids = 1/' "$FIX/surfrout_balance.txt" >"$d/run.txt"
grep -q '^WriteAsciiGrids = 1$' "$d/run.txt" || fail "ASCII grids not set"
run_to_end "$d" 1
ls "$d"/qd_20000101.* >/dev/null 2>&1 || fail "no qd grids written"
column() { awk -v n="$2" 'NR > 3 { print $n }' "$1"; }
# hour | grid off the river column (sum) | grid catchment mean | qdsr | qd
for h in 1 2 3 4 5 6 7 8; do
    f=$(printf '%s/qd_20000101.%02d00' "$d" "$h")
    awk -v h="$h" 'FNR > 6 { for (i = 1; i <= NF; i++) { if ($i == -9999) continue; n++; s += $i; if (i < NF) off += ($i < 0 ? -$i : $i) } }
                   END { printf "%d %.6f %.6f\n", h, off, s / n }' "$f"
done >grid.txt
paste grid.txt <(column "$d/qdsr.stat" 6) <(column "$d/qd.stat" 6) >rows.txt
[ "$(wc -l <rows.txt)" -eq 8 ] || fail "not 8 hours"
awk '$2 != 0 { print "hour " $1 ": " $2 " mm off the river column"; bad = 1 }
     { d = $3 - $4; if (d > 1e-4 || d < -1e-4) { print "hour " $1 ": grid mean " $3 ", qdsr " $4; bad = 1 } }
     $1 >= 2 && !($3 < $5 - 1) { print "hour " $1 ": grid mean " $3 " not below qd.stat " $5; bad = 1 }
     { g += $3; t += $5 }
     END { if (!(g > 95.4 && g < 95.7 && t > 238.0 && t < 238.3)) { print "sums " g " and " t; bad = 1 }; exit bad }' rows.txt >errors.txt ||
    fail "qd.asc against the tables: $(head -3 errors.txt | tr '\n' ';') (rows: $(tr '\n' ';' <rows.txt))"

# Without the surface routing.
d=qdplain
rm -rf "$d" && mkdir "$d"
/usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" irrigation "$d" >/dev/null || fail "$d: inputs not written"
sed -e '/^\[model_time\]/,/^\[/s/^31    end day/1     end day/' -e '/^qd.asc$/{n;s/^0$/2/}' \
    -e 's/^0        minutes to the end of the interval: the series stamp the hour that ends the step (1-24)$/&\nWriteAsciiGrids = 1/' \
    "$SRC/examples/small/irrigation.txt" >"$d/run.txt"
grep -q '^WriteAsciiGrids = 1$' "$d/run.txt" || fail "$d: ASCII grids not set"
awk 'NR <= 6 { print; next } { for (i = 1; i <= NF; i++) $i = -0.3; print }' "$d/gw.asc" >"$d/t" && mv "$d/t" "$d/gw.asc"
awk 'NR > 5 && $3 == 1 && $4 <= 3 { $5 = 30 } { print }' "$d/step_rain.txt" >"$d/t" && mv "$d/t" "$d/step_rain.txt"
run_to_end "$d" 1
# hour | grid mean over the 31 cells | table (catchment)
for f in "$d"/qd_20000701.*; do
    awk -v h="${f##*.}" 'FNR > 6 { for (i = 1; i <= NF; i++) if ($i != -9999) s += $i } END { printf "%d %.5f\n", h / 100, s / 31 }' "$f"
done >plain_grid.txt
paste plain_grid.txt <(awk -F'\t' '$1 + 0 > 1000 { print $7 }' "$d/qd.stat") >plain.txt
[ "$(wc -l <plain.txt)" -eq 24 ] || fail "$d: not 24 hours"
awk '$1 == 3 { h3 = sprintf("%.2f %.2f", $2, $3) } $1 == 24 { h24 = sprintf("%.3f %.3f", $2, $3) } { g += $2; t += $3 }
     END { s = sprintf("%.2f %.2f", g, t); print h3 "|" h24 "|" s; exit !(h3 == "11.44 4.98" && h24 == "0.359 0.359" && s == "20.97 20.42") }' \
    plain.txt >plain_result.txt || fail "without the surface routing, grid and table (hour 3|hour 24|day): $(cat plain_result.txt)"

finish
