# The irrigation example with the plot on a tributary that no routing
# description routes (sourced after e2e_lib.sh): subbasin 1 drains into the
# description of subbasin 2, its river is its own runoff. The soil is wet
# (the table 0.3 m down) and 30 mm of rain an hour fall at the western
# station in hours 1 to 3 of 1 July, so that the river of the plot rises
# and falls below the hour's watering of 25/24 mm at hour 11.

# tributary_example <dir> <control file>: the inputs in dir and the control
# file dir/<control file> (the whole of July; qg.stat written).
tributary_example() {
    local d=$1
    /usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" irrigation "$d" >/dev/null || return 1
    sed -e 's/^qg\.stat 0/qg.stat 2001/' -e '/^TG 1 (AE=15.0/d' "$SRC/examples/small/irrigation.txt" >"$d/$2"
    awk 'NR <= 6 { print; next } { for (i = 1; i <= NF; i++) $i = -0.3; print }' "$d/gw.asc" >"$d/gw.tmp" &&
        mv "$d/gw.tmp" "$d/gw.asc" &&
        awk 'NR > 5 && $3 == 1 && $4 <= 3 { $5 = 30 } { print }' "$d/step_rain.txt" >"$d/rain.tmp" &&
        mv "$d/rain.tmp" "$d/step_rain.txt"
}
