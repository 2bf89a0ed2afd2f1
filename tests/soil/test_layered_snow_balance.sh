#!/bin/bash
# The water of the layered snow pack through whole runs of the program: the
# small catchment with the snow model (degree-day, hourly) feeding the soil
# model's snow layers, heat transfer on. Eight hourly steps of 8 mm: three at
# -6 degC (snowfall), then five at +6 degC (rain on the cold pack, which
# refreezes it until the pack warms and gives water to the soil). Every step
# and cell: the pack's level 0 holds the sum of its layers, the snow storage
# grid shows the pack, the pack never holds more than the precipitation so
# far (no evaporation here) and holds all of it while nothing drains. The
# same bytes on 1, 2 and 3 instances.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/../snow/snow_lib.sh"
# After the snow helpers: its prepare() is the one used here.
source "$(dirname "$0")/groundwater_run_lib.sh"

HOURS=8
STEPS="1 2 3 4 5 6 7 8"
P=8

prepare_pack() {
    prepare
    # Neither the aquifer nor rivers: the pack and the soil only.
    sed -i 's/^1 flow control parameter for$/0 flow control parameter for/' run/run.txt
    grid run/river.asc -9999
    snow_section 1 | sed 's/^1440     time interval/60       time interval/' >run/snow.txt
    awk 'FNR == NR { s = s $0 "\n"; next } /^\[snow_model\]$/ { printf "%s", s; getline; getline; next } { print }' \
        run/snow.txt run/run.txt >run/run.tmp && mv run/run.tmp run/run.txt && rm run/snow.txt
    {
        printf '[LayeredSnowModel]\n1 switch\n2 method\n0.55 max density\n7.5 item four\n'
        printf -- '-1.5 fresh snow offset\n0 drainage density\n0.1 holding capacity\n1 se effectiveness\n'
        printf '1 se effectiveness soil\n'
        for name in swes.stack swel.stack tsnow.stack thsnow.stack hhsnow.stack hgsnow.stack qusnow.stack \
            dzsnow.stack rhosnow.stack upper.asc; do printf '%s file\n2 code\n' "$name"; done
        printf '[LayeredSnowProperties]\n1 snow types\n'
        printf '1 snow { method = MultipleHorizons; layers = 4; thickness = 0.1; ksat = 1e-4; theta_sat = 0.95; '
        printf 'theta_res = 0.02; alpha = 3.5; Par_n = 2.5; DryDensity = 250; DryHeatCapacity = 2090; '
        printf 'DryThermalConduct = 0.3; }\n'
    } >>run/run.txt
    # Both stations: -6 degC for three hours, then +6 degC.
    {
        printf 'temperature\nYY MM DD HH 100 100\nX X X X 0 8000\nY Y Y Y 0 2000\n-\n'
        for h in $STEPS; do
            t=-6
            [ "$h" -gt 3 ] && t=6
            printf '2000 1 1 %d %s %s\n' "$h" "$t" "$t"
        done
    } >run/step_stations.txt
    # Text grids, to be read back here.
    sed -i -e 's/^WriteAsciiGrids = 0$/WriteAsciiGrids = 1/' -e 's/^WriteDoubleGrids = 1$/WriteDoubleGrids = 0/' \
        run/run.txt
}

# levels <stack>: one line per cell in the file's order: the cell's values
# of level 0 to numlevels ("nodata" for a cell without data).
levels() {
    awk 'NR == 12 { L = $2 } NR > 12 { v[++n] = $1 }
         END { for (i = 1; i + L <= n; i += L + 1) { line = ""
                   for (l = 0; l <= L; l++) line = line (l ? " " : "") v[i + l]
                   print line } }' "$1"
}

# cells <grid>: the grid's values, one per line, in the stacks' cell order.
cells() { awk 'NR > 6 { for (c = 1; c <= NF; c++) print $c }' "$1"; }

# check_pack <run dir> <what>: the pack's balance of every step and cell.
check_pack() {
    local dir=$1 k report
    for k in $STEPS; do
        levels "$dir/swes_20000101.00$k" >solid.txt
        levels "$dir/swel_20000101.00$k" >liquid.txt
        cells "$dir/total_20000101.0${k}00" >total.txt
        [ "$(wc -l <solid.txt)" -eq $((NROWS * NCOLS)) ] || fail "$2 step $k: $(wc -l <solid.txt) cells in swes"
        # Tolerances: the text outputs hold six digits.
        report=$(paste -d'|' solid.txt liquid.txt total.txt | awk -F'|' -v k="$k" -v P="$P" '
            function near(a, b, t) { d = a - b; return d <= t && d >= -t }
            {
                split($1, s, " "); split($2, w, " "); T = $3
                if (s[1] == -9999) { if (T != -9999 || w[1] != -9999) print "cell " NR " nodata mixed"; next }
                cells++
                ss = 0; ww = 0
                for (l = 2; l in s; l++) { ss += s[l]; ww += w[l] }
                if (!near(ss, s[1], 1e-4 * (1 + s[1]))) print "cell " NR " solid layers " ss " level 0 " s[1]
                if (!near(ww, w[1], 1e-4 * (1 + w[1]))) print "cell " NR " liquid layers " ww " level 0 " w[1]
                pack = s[1] + w[1]
                if (!near(pack, T, 2e-4 * (1 + T))) print "cell " NR " pack " pack " storage grid " T
                # Nothing made: never more than the precipitation so far.
                if (pack > k * P + 2e-4 * k * P) print "cell " NR " pack " pack " above precipitation " k * P
                # Snowfall and the first rain on the cold pack stay in it.
                if (k <= 4 && !near(pack, k * P, 2e-4 * k * P)) print "cell " NR " pack " pack " not " k * P
                if (k == 8) { left += k * P - pack }
            }
            END {
                if (cells != 31) print cells " cells with data, not 31"
                # From the sixth step on the pack gives water to the soil.
                if (k == 8 && !(left > 31 * 1.0)) print "only " left " mm left the pack over the catchment"
            }')
        [ -z "$report" ] || fail "$2 step $k: $(echo "$report" | head -5 | tr '\n' ';')"
    done
}

for np in 1 2 3; do
    what="$np instance(s)"
    prepare_pack
    cd run && OMP_NUM_THREADS=2 run "$np" run.txt
    cd .. && mv run/out.txt out.txt
    expect_status 0 "$what"
    expect_text "reached end of simulation sucessfully" "$what"
    check_pack run "$what"
    rm -rf "cmp-$np" && mkdir "cmp-$np"
    (cd run && cp swes_* swel_* tsno_* total_* theta.stack temper.txt "../cmp-$np/")
done
expect_same_outputs cmp-1 cmp-2 30
expect_same_outputs cmp-1 cmp-3 30

finish
