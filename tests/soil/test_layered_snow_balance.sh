#!/bin/bash
# The water of the layered snow pack through whole runs of the program: the
# small catchment with the snow model (hourly) feeding the soil model's snow
# layers, heat transfer on. Eight hourly steps of 8 mm: three at -6 degC
# (snowfall), then five at +6 degC (rain on the cold pack, which refreezes
# in it). Every step and cell: the pack's level 0 holds the sum of its
# layers, the snow storage grid shows the pack, and precipitation = change of
# the pack + sublimation + water that left the pack, where what left is never
# negative and is nothing while the pack holds the rain. The degree-day
# method has no sublimation and its pack drains from the sixth step; the
# energy balance sublimates (and condenses) and keeps all the rain.
# The snow cover outflow the program writes (grid and subbasin table) is
# that water, step by step: precipitation = change of the pack + outflow +
# sublimation. The rain went into the pack and is not counted again.
# The same bytes on 1, 2 and 3 instances.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/../snow/snow_lib.sh"
# After the snow helpers: its prepare() is the one used here.
source "$(dirname "$0")/groundwater_run_lib.sh"

HOURS=8
STEPS="1 2 3 4 5 6 7 8"
P=8

# prepare_pack <snow method>
prepare_pack() {
    prepare
    # Neither the aquifer nor rivers: the pack and the soil only.
    sed -i 's/^1 flow control parameter for$/0 flow control parameter for/' run/run.txt
    grid run/river.asc -9999
    hourly_snow_with_pack run/run.txt "$1"
    # Both stations: -6 degC for three hours, then +6 degC.
    {
        printf 'temperature\nYY MM DD HH 100 100\nX X X X 0 8000\nY Y Y Y 0 2000\n-\n'
        for h in $STEPS; do
            t=-6
            [ "$h" -gt 3 ] && t=6
            printf '2000 1 1 %d %s %s\n' "$h" "$t" "$t"
        done
    } >run/step_stations.txt
    if [ "$1" -ge 5 ]; then
        # Constant weather for the energy balance; its sublimation written.
        local extra="cl.asc cloudiness fillcode = 0 readcode = 0 defaultValue = 0.5
rh.asc air_humidity fillcode = 0 readcode = 0 defaultValue = 0.6
ws.asc wind_speed fillcode = 0 readcode = 0 defaultValue = 3
gr.asc AspectCorrectedGlobalRadiation fillcode = 0 readcode = 0 defaultValue = 100
se.asc snow_evaporation fillcode = 0 readcode = 0 defaultValue = 0 writecode = 2"
        awk -v extra="$extra" '/^\[standard_grids\]$/ { print; getline; print $0 + 5; next }
             { print } /^prec.asc precipitation/ { print extra }' run/run.txt >run/run.tmp &&
            mv run/run.tmp run/run.txt
    fi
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

# check_pack <run dir> <what> <last step keeping all> <least mm left in all>:
# the pack's balance of every step and cell.
check_pack() {
    local dir=$1 keep=$3 least=$4 k report table
    rm -f sublimated.txt
    # The pack before the first step: none.
    cells "$dir/total_20000101.0100" | awk '{ print ($1 == -9999 ? -9999 : 0) }' >previous.txt
    for k in $STEPS; do
        levels "$dir/swes_20000101.00$k" >solid.txt
        levels "$dir/swel_20000101.00$k" >liquid.txt
        cells "$dir/total_20000101.0${k}00" >total.txt
        cells "$dir/outflow_20000101.0${k}00" >outflow.txt
        # The sublimation so far, per cell (none without the grid).
        if [ -e "$dir/se_20000101.0${k}00" ]; then
            cells "$dir/se_20000101.0${k}00" >se.txt
        else
            cells "$dir/total_20000101.0${k}00" | awk '{ print ($1 == -9999 ? -9999 : 0) }' >se.txt
        fi
        [ -e sublimated.txt ] || awk '{ print 0 }' se.txt >sublimated.txt
        paste sublimated.txt se.txt | awk '{ print $1 + ($2 == -9999 ? 0 : $2) }' >sum.txt && mv sum.txt sublimated.txt
        [ "$(wc -l <solid.txt)" -eq $((NROWS * NCOLS)) ] || fail "$2 step $k: $(wc -l <solid.txt) cells in swes"
        # The catchment's mean outflow of the step in the subbasin table.
        table=$(awk -v k="$k" 'NR == 3 + k { print $NF }' "$dir/outflow.stat")
        # Tolerances: the text outputs hold six digits, the table four
        # decimals.
        report=$(paste -d'|' solid.txt liquid.txt total.txt sublimated.txt previous.txt outflow.txt se.txt |
            awk -F'|' -v k="$k" -v P="$P" -v keep="$keep" -v least="$least" -v table="$table" '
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
                # What left the pack so far: precipitation less the pack and
                # the sublimation. Nothing made, and nothing lost while the
                # pack holds it all.
                out = k * P - pack - $4
                if (out < -2e-4 * k * P) print "cell " NR " pack " pack " sublimated " $4 " of " k * P " mm"
                if (k <= keep && !near(out, 0, 2e-4 * k * P))
                    print "cell " NR " pack " pack " sublimated " $4 ": " out " mm left of " k * P
                if (k == 8) left += out
                # The step: the water the program wrote as leaving the snow
                # cover is the precipitation the pack did not keep and did
                # not sublimate.
                se = $7 == -9999 ? 0 : $7
                gone = P - (pack - $5) - se
                if (!near($6, gone, 2e-4 * (1 + P + pack + $5)))
                    print "cell " NR " outflow written " $6 ", left the pack " gone
                written += $6
            }
            END {
                if (table == "" || !near(table, written / cells, 2e-4)) print "table " table " grid mean " written / cells
                if (cells != 31) print cells " cells with data, not 31"
                if (k == 8 && !(left >= least)) print "only " left " mm left the pack over the catchment"
            }')
        [ -z "$report" ] || fail "$2 step $k: $(echo "$report" | head -5 | tr '\n' ';')"
        paste solid.txt liquid.txt | awk '{ print ($1 == -9999 ? -9999 : $1 + $(NF / 2 + 1)) }' >previous.txt
    done
}

# method | last step the pack keeps all | least mm left over the catchment
while IFS='|' read -r method keep least; do
for np in 1 2 3; do
    what="method $method on $np instance(s)"
    prepare_pack "$method"
    cd run && OMP_NUM_THREADS=2 run "$np" run.txt
    cd .. && mv run/out.txt out.txt
    expect_status 0 "$what"
    expect_text "reached end of simulation sucessfully" "$what"
    check_pack run "$what" "$keep" "$least"
    rm -rf "cmp-$np" && mkdir "cmp-$np"
    (cd run && cp swes_* swel_* tsno_* total_* outflow_* outflow.stat theta.stack temper.txt "../cmp-$np/")
done
expect_same_outputs cmp-1 cmp-2 30
expect_same_outputs cmp-1 cmp-3 30
done <<'CASES'
1|4|100
5|8|-0.01
CASES

finish
