#!/bin/bash
# The water steps of the dynamic method (method 3, minimum step 60 s) count
# the layered snow pack's layers with the snow type's conductivity. The
# small catchment with the snow model feeding the soil model's pack, one
# sub-step per hour, heat transfer on: three hours of snowfall at -6 degC,
# then rain at +6 degC on the pack. While water comes in, a layer counts
# with its saturated conductivity: the snow's 1e-4 m/s against the soil's
# 2e-6 m/s in 0.4 m layers (200000 s, above the hour). By hand, every cell
# of the rain hour takes ceil(3600 / max(60, dz / 1e-4)) water steps over
# the thinnest snow layer dz the pack held after the snowfall (one layer of
# some 0.084 m: 5 steps); the soil alone would take 1. The same bytes
# on 1, 2 and 3 instances.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/../snow/snow_lib.sh"
source "$(dirname "$0")/groundwater_run_lib.sh"
SUBSTEPS=1

prepare_rain_on_snow() {
    prepare
    sed -i 's/^1 flow control parameter for$/0 flow control parameter for/' run/run.txt
    grid run/river.asc -9999
    hourly_snow_with_pack run/run.txt 1
    {
        printf 'temperature\nYY MM DD HH 100 100\nX X X X 0 8000\nY Y Y Y 0 2000\n-\n'
        for h in 1 2 3 4; do
            t=-6
            [ "$h" -eq 4 ] && t=6
            printf '2000 1 1 %d %s %s\n' "$h" "$t" "$t"
        done
    } >run/step_stations.txt
    # 7 mm an hour: the snowfall leaves some 0.084 m of snow. The dynamic
    # water step with its count written every hour; text grids.
    sed -i -e 's/^2        methode$/3        methode/' \
        -e 's/^prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 8/prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 7/' \
        -e 's/^storage.txt$/storage.txt\n60       minimum water step (s)\nsubsteps.stat 0\nsubsteps.asc\n2/' \
        -e 's/^WriteAsciiGrids = 0$/WriteAsciiGrids = 1/' -e 's/^WriteDoubleGrids = 1$/WriteDoubleGrids = 0/' \
        run/run.txt
    grep -q "^3        methode$" run/run.txt && grep -q "defaultValue = 7$" run/run.txt || fail "control file not set"
}

# expected <dir>: per cell (stack order) the hand count of the rain hour
# from the pack after the snowfall, and the thinnest layer; nodata outside.
expected() {
    awk 'NR == 12 { L = $2 } NR > 12 { v[++n] = $1 }
         END { for (i = 1; i + L <= n; i += L + 1) {
                   dz = 0
                   for (l = 1; l <= L; l++) if (v[i + l] > 0 && (dz == 0 || v[i + l] < dz)) dz = v[i + l]
                   if (v[i] == -9999 && dz == 0) { print -9999, 0; continue }
                   tau = dz / 1e-4; if (tau > 3600) tau = 3600; if (tau < 60) tau = 60
                   g = 3600 / tau; if (g > int(g)) g = int(g) + 1
                   print g, dz } }' "$1/dzsn_20000101.003"
}

# cells <grid>: the grid's values, one per line, in the stacks' cell order.
cells() { awk 'NR > 6 { for (c = 1; c <= NF; c++) print $c }' "$1"; }

for np in 1 2 3; do
    what="$np instance(s)"
    prepare_rain_on_snow
    cd run && run "$np" run.txt
    cd .. && mv run/out.txt out.txt
    expect_status 0 "$what"
    expect_text "reached end of simulation sucessfully" "$what"
    expected run >expected.txt
    cells run/substeps_20000101.0400 >written.txt
    report=$(paste -d' ' expected.txt written.txt | awk '
        $3 == -9999 { next }
        { cells++; if ($1 != $3) print "cell " NR ": " $3 " water steps, expected " $1 " over " $2 " m of snow"
          if ($2 < 0.08 || $2 > 0.09) print "cell " NR ": the snowfall left " $2 " m of snow, not some 0.084 m"
          if ($1 != 5) print "cell " NR ": expected " $1 " water steps, not 5" }
        END { if (cells != 31) print cells " cells with data, not 31" }')
    [ -z "$report" ] || fail "$what: $(echo "$report" | head -5 | tr '\n' ';')"
    # The snowfall hours bring no water into the columns: one step each.
    for k in 1 2 3; do
        awk 'NR > 6 { for (c = 1; c <= NF; c++) if ($c != -9999 && $c != 1) bad = 1 } END { exit bad }' \
            "run/substeps_20000101.0${k}00" || fail "$what: hour $k not one water step in every cell"
    done
    rm -rf "cmp-$np" && mkdir "cmp-$np"
    (cd run && cp substeps_* dzsn_* swes_* swel_* theta.stack "../cmp-$np/")
done
expect_same_outputs cmp-1 cmp-2 10
expect_same_outputs cmp-1 cmp-3 10

finish
