#!/bin/bash
# Where irrigation water comes from, and the precipitation grid it (and
# silting-up) change, through the program: one table of cases on variants of
# examples/small/irrigation.txt and tests/siltingup/data, each on 1 and 2
# instances (the same bytes), each closing its water step by step.
#
#   gw      the plot watered from groundwater (table 0.5 m down) on 1
#           July: the column's water changes by what leaves it to
#           evapotranspiration and runoff only, every hour, the watering in
#           at the top and the same water out below the table.
#   fixed   precipitation a fixed grid of 0.5 mm instead of the stations:
#           the watered plot gets 0.5 mm plus its watering every hour of 1
#           July and 0.5 mm again on 2 July; the grid never grows.
#   fixedcorr the same grid with the precipitation correction (a = c = 1.1)
#           before the watering: 0.55 mm every hour, plus the watering on
#           the plot; neither the correction nor the watering compounds.
#   silt    silting-up on a fixed grid of 50 mm an hour: every hour the rain
#           after the step shows the 50 mm that fell on both cells (the
#           runoff of the sand cell left the water input for the soil model
#           only), and the sand cell runs off more than 30 mm.
#   inflow  the river of the plot read from an inflow table with the hours
#           1 to 24 that the program's own tables use: the run ends and the
#           routed table has the rows of hour 24.
#   assim   the lake of examples/small/assimilation.txt given its observed
#           level every six hours of 1 January, each above the falling lake:
#           the lake's table closes every hour (V - V before = dV + Err),
#           the level's change of volume shows in Err at hours 6, 12, 18 and
#           24 (as a grid rule's change on the lake's cells does), and Err is
#           about 0 at every other hour.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
EXAMPLES="$SRC/examples"
SILT="$SRC/tests/siltingup/data"

# The irrigation example for 1 and 2 July with the soil model's storage and
# flux tables and the real evapotranspiration (its grid holds the step's
# value: with the evapotranspiration model off the soil model starts it at
# 0 every step).
irrigation_control() {
    sed -e '/^\[model_time\]/,/^\[/s/^31    end day/2     end day/' \
        -e 's/^\(sb2\|pond\|qi\|qb\|infilt\)\.stat 0/\1.stat 2001/' \
        -e 's/^\(rt0\.asc real_transpiration0 .*defaultValue = 0\).*$/\1 statfile = et.stat statcode = 2001/' \
        "$EXAMPLES/small/irrigation.txt"
}

# prepare <dir>: the run directory of a case.
prepare() {
    local d=$1
    rm -rf "$d"
    case $d in
    silt*)
        mkdir "$d" && cp "$SILT"/silting_* "$d/" && echo 1 >"$d/MpiSpeedFactor.dat"
        # The station's values become a temperature (the run needs a dated
        # input); the precipitation is a grid of 50 mm.
        sed -e '/^\[meteo_names\]/,/^\[/s/^precipitation$/temperature/' \
            -e 's/^\[precipitation\]$/[temperature]/' \
            -e 's/^precipitation\.asc result grid/temperature.asc result grid/' \
            -e 's/^precipitation\.stat 1001/temperature.stat 0/' \
            -e '/^\[standard_grids\]/,/^\[/{s/^3$/4/;s/^albedo\.asc .*/&\nprec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 50/}' \
            "$SILT/silting.txt" >"$d/run.txt"
        return
        ;;
    assim*)
        /usr/bin/python3 "$EXAMPLES/tools/make_small_examples.py" assimilation "$d" || fail "$d: inputs not written"
        sed -e '/^\[model_time\]/,/^\[/s/^3     end day/1     end day/' "$EXAMPLES/small/assimilation.txt" >"$d/run.txt"
        return
        ;;
    esac
    /usr/bin/python3 "$EXAMPLES/tools/make_small_examples.py" irrigation "$d" || fail "$d: inputs not written"
    case $d in
    gw*)
        irrigation_control | sed -e 's/^1 plot 1 2 30 50/1 plot 1 1 30 50/' >"$d/run.txt"
        awk 'NR <= 6 { print; next } { for (i = 1; i <= NF; i++) $i = -0.5; print }' "$d/gw.asc" >"$d/gw.tmp" &&
            mv "$d/gw.tmp" "$d/gw.asc"
        ;;
    fixed*)
        irrigation_control | awk -v corr="$([ "${d#fixedcorr}" != "$d" ] && echo 1 || echo 0)" '
            corr && /^\[precipitation_correction\]/ {
                print; print "1 do it"; print "0 threshold"; print "1.1 a"; print "0 b"; print "1.1 c"; print "0 d"
                for (k = 0; k < 6; k++) getline
                next }
            /^\[meteo_data_count\]/ { print; getline; print 1; next }
            /^\[meteo_names\]/ { print; getline; print; getline; next }
            /^# No rain: station values/ || /^# this grid, which the interpolation/ { next }
            /^\[precipitation\]/ { skip = 1 }
            /^\[routing_model\]/ { skip = 0 }
            skip { next }
            /^\[standard_grids\]/ {
                print; getline; print $1 + 1
                print "prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 0.5 statfile = prec.stat statcode = 2001"
                next }
            { print }' >"$d/run.txt"
        ;;
    inflow*)
        irrigation_control | sed -e 's/ZL 1 (mode = constant 6 /ZL 1 (mode = extern inflow.txt 2 5 /' >"$d/run.txt"
        awk 'BEGIN { print "YY MM DD HH Q"; for (d = 1; d <= 2; d++) for (h = 1; h <= 24; h++) print 2000, 7, d, h, 6.0 }' \
            >"$d/inflow.txt"
        ;;
    esac
}

# go <dir> <instances>: runs the case; it must end normally.
go() {
    run_to_end "$1" "$2"
    expect_no_text "FATAL" "$1"
}

# column <file> <field>: field n of the data rows (year > 1000) of a table.
column() { awk -F'\t' -v n="$2" '$1 + 0 > 1000 { print $n + 0 }' "$1"; }

# Subbasin 1 (the plot), every hour: the change of the column's water and
# its pond plus what left them (evapotranspiration, direct runoff,
# interflow, baseflow) is 0: the watering came in at the top and left below.
# The soil model's iteration leaves up to about 6e-4 mm an hour either way;
# water from nowhere would be the hour's 25/24 mm.
check_gw() {
    local d=$1
    # 25/24 mm, to the six digits column prints.
    column "$d/irr_gw.stat" 5 | awk 'NR <= 24 && ($1 - 25 / 24 > 5e-6 || 25 / 24 - $1 > 5e-6) || NR > 24 && $1 != 0 { bad = 1 }
                                     END { exit bad || NR != 48 }' ||
        fail "$d: not the 24 hours of 1 July watered from groundwater"
    paste <(column "$d/sb2.stat" 5) <(column "$d/et.stat" 5) <(column "$d/qd.stat" 5) <(column "$d/qi.stat" 5) \
        <(column "$d/qb.stat" 5) <(column "$d/pond.stat" 5) |
        awk 'NR > 1 { e = ($1 - s) + $2 + $3 + $4 + $5 + ($6 - p); if (e > 2e-3 || e < -2e-3) { print NR, e; bad = 1 } }
             { s = $1; p = $6 } END { exit bad || NR != 48 }' >"$d/errors.txt" ||
        fail "$d: the column's water does not close"
}

# The plot's precipitation is p mm (0.5, or 0.55 corrected) plus the
# hour's watering, p mm on 2 July; subbasin 2 has p mm every hour.
check_fixed() {
    local d=$1 p=${2:-0.5}
    paste <(column "$d/prec.stat" 5) <(column "$d/prec.stat" 6) |
        awk -v p="$p" 'NR > 1 && NR <= 24 && !($1 > p + 1.04 && $1 < p + 1.045) { bad = 1 }
             NR > 24 && $1 != p { bad = 1 }
             $2 != p { bad = 1 } END { exit bad || NR != 48 }' ||
        fail "$d: the fixed precipitation grid changes: $(column "$d/prec.stat" 5 | tr '\n' ' ')"
}
check_fixedcorr() { check_fixed "$1" 0.55; }

check_silt() {
    local d=$1 s p
    for s in 1 2 3 4; do
        p=$(awk -F'\t' -v h="$s" '$1 == 2000 && $4 == h { print $5, $6 }' "$d/points.tab")
        awk -v p="$p" -v q="$(awk 'NR == 7 { print $1 }' "$d/runoff_20000501.0${s}00")" \
            'BEGIN { split(p, v, " "); exit !(q > 30 && v[1] == 50 && v[2] == 50) }' ||
            fail "$d: hour $s: the rain after the step ($p) is not the 50 mm that fell, or no runoff ($q)"
    done
}

check_inflow() {
    [ "$(awk -F'\t' '$1 + 0 > 1000 && $4 + 0 == 24' "$1/routed.txt" | wc -l)" -eq 2 ] ||
        fail "$1: the routed table has not the two rows of hour 24"
}

# Fields of the lake's table: 4 hour, 7 V, 26 dV, 32 Err (m3); its rows are
# written with six digits (V to some 50 m3).
check_assim() {
    awk -F'\t' '$1 == 2000 && $4 + 0 != last {
            if (n++) { c = $7 - v - $26 - $32; if (c > 200 || c < -200) bad = 1 }
            if ($4 % 6 == 0) { if ($32 < 1e6) bad = 1 } else if ($32 > 1 || $32 < -1) bad = 1
            v = $7; last = $4 + 0 }
         END { exit bad || n != 24 }' "$1/res1.txt" || fail "$1: the lake's table does not show the level's change"
}

for case in gw fixed fixedcorr silt inflow assim; do
    for np in 1 2; do
        prepare "$case$np"
        go "$case$np" "$np"
        "check_$case" "$case$np"
        # Files of each instance of their own, and the inputs.
        (cd "$case$np" && rm -f MPIRegions_* Quorv_Diag_*.xml modell_*.log quorv.lock out.txt \
            T_Lower_Boundary_Condition_* storage.txt_*)
    done
    # Every output is the same on both counts.
    expect_same_outputs "${case}1" "${case}2" 5
done

finish
