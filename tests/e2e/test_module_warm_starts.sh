#!/bin/bash
# A warm start continues every module exactly, not only those of the main
# example: one row per set-up below, each run in one go (straight), then in
# two parts, the second from the state the first wrote at its end, on one
# and on three instances. Every dated row of either part and every grid and
# storage content file at the end must be the straight run's, byte for byte
# (tests/e2e/compare_warm_start.py). Grids are written as double binary
# grids, which carry the state exactly.
#   lake          the lake of examples/small/assimilation.txt (assimilation
#                 off) read back from the ponding on its cells (lake
#                 "readgrids" 1): the ponding written at the end must be
#                 the lake the run ended with, else its first step makes
#                 water (its balance error column stays near 0 instead)
#   irrigation    examples/small/irrigation.txt split 7/8 July, the second
#                 part starting on a watering day: the river water the
#                 routing leaves for the next step's irrigation is carried
#   irrigation_noon the same split after hour 12 of the watering day 8 July,
#                 while the plot's water still drains through the soil:
#                 the soil columns' state at the end (hydraulic heads,
#                 water contents, temperatures) as well
#   tributary     the plot on a tributary no description routes
#                 (tests/routing/irrigation_tributary_lib.sh) split after
#                 hour 12 of 1 July, while its river owes the plot water it
#                 got before the river held it: the debt is carried
#   glacier_snow  examples/small/glacier.txt (static glaciers, no soil
#                 model) split 15/16 July, while snow still lies on the ice
#   glacier_store the same split 31 August/1 September, when the linear
#                 storages of ice and firn melt carry most of the runoff
#   leafout       examples/upper_sure_groundwater.txt from 1 to 20 March,
#                 split 15/16 March, between the start of the forcing sum
#                 (1 February) and the leaf-out of its deciduous forest: the
#                 dynamic leaf-out's sums and day of layer 1 are carried as
#                 variable grids (write code 3, read code 1 in the second
#                 part); a sum not carried differs in the end grids of any
#                 day after the split
#   pack_6/pack_10 the layered snow pack of tests/soil/test_layered_snow_balance.sh
#                 (degree-day snow model, four snow layers of 0.1 m, heat
#                 transfer, 8 mm every hour, -6 degC for eight hours, then
#                 +3 degC) split after hour 6 (snowfall) and 10 (rain on the
#                 cold pack): the pack's stacks written every step and at
#                 the end, read back with the soil model's state. The two
#                 stations give equal values: the interpolation takes the
#                 common value on every row, the start row of the second
#                 part included (it once spread the start row by distance,
#                 an ulp off, and the pack made 5 % of that by hour 16)
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/warm_start_lib.sh"
source "$(dirname "$0")/split_cases_lib.sh"
source "$SRC/tests/routing/irrigation_tributary_lib.sh"
EXAMPLES="$SRC/examples"

# case | example | straight period | first part | second part | tables beyond *.stat
# (a period: start hour, day, month, year, end hour, day, month, year)
CASES="
lake          | assimilation | 1 1 1 2000 24 3 1 2000    | 1 1 1 2000 24 1 1 2000     | 1 2 1 2000 24 3 1 2000     | routed.txt
irrigation    | irrigation   | 1 1 7 2000 24 10 7 2000   | 1 1 7 2000 24 7 7 2000     | 1 8 7 2000 24 10 7 2000    | routed.txt
irrigation_noon | irrigation | 1 7 7 2000 24 9 7 2000    | 1 7 7 2000 12 8 7 2000     | 13 8 7 2000 24 9 7 2000    | routed.txt
tributary     | tributary    | 1 1 7 2000 24 2 7 2000    | 1 1 7 2000 12 1 7 2000     | 13 1 7 2000 24 2 7 2000    | routed.txt
glacier_snow  | glacier      | 24 1 5 2001 24 30 9 2001  | 24 1 5 2001 24 15 7 2001   | 24 16 7 2001 24 30 9 2001  | --without-routing
glacier_store | glacier      | 24 1 5 2001 24 30 9 2001  | 24 1 5 2001 24 31 8 2001   | 24 1 9 2001 24 30 9 2001   | --without-routing
leafout       | groundwater  | 24 1 3 2001 24 20 3 2001  | 24 1 3 2001 24 15 3 2001   | 24 16 3 2001 24 20 3 2001  | gwcontrol.txt
pack_6        | pack         | 1 1 1 2000 24 1 1 2000    | 1 1 1 2000 6 1 1 2000      | 7 1 1 2000 24 1 1 2000     | --without-routing
pack_10       | pack         | 1 1 1 2000 24 1 1 2000    | 1 1 1 2000 10 1 1 2000     | 11 1 1 2000 24 1 1 2000    | --without-routing
"

# The edits of each example common to all three runs: grids as double binary
# grids, the state grids written at the end (write code 3).
edit_assimilation() {
    sed -i -e '/^\[data_assimilation\]/,/^\[/s/^1        flow control/0        flow control/' \
        -e 's/^0        readgrids: the lake starts at its V0/1        readgrids: the lake from the ponding grid/' \
        -e 's/^[0-9]* *minutes to the end of the interval.*/&\nWriteAsciiGrids = 0\nWriteDoubleGrids = 1/' \
        -e '/^\(theta\.stack\|hh\.stack\|hgeo\.stack\|gw\.asc\|gwtheta\.asc\|gwlevel\.asc\|pond\.asc\|baseflow\.asc\|temper\.stack\|se\.stack\)$/{n;s/^0$/3/}' \
        "$1"
}
# The plot starts dry from its groundwater distance (read control 2).
edit_irrigation() {
    edit_assimilation "$1"
}
warm_irrigation() { sed -i 's/^2        read control: the start state.*/1        read control: the state grids and the storage content file/' "$1"; }
warm_assimilation() { sed -i 's/^0        read control parameter for storage grids/1        read control parameter for storage grids/' "$1"; }
STATE_assimilation="theta.stack hh.stack hgeo.stack gw.asc gwtheta.asc gwlevel.asc pond.asc baseflow.asc temper.stack se.stack storage.txt_0"
STATE_irrigation=$STATE_assimilation
edit_tributary() { edit_irrigation "$1"; }
warm_tributary() { warm_irrigation "$1"; }
STATE_tributary=$STATE_irrigation

edit_glacier() {
    sed -i -e 's/^WriteAsciiGrids = 1$/WriteAsciiGrids = 0\nWriteDoubleGrids = 1/' \
        -e '/^\[snow_model\]/,/^\[/{/^\(solid\|liquid\|total\|snowdays\|snowage\)\.asc$/{n;s/^0 /3 /;s/^263 /3 /}}' "$1"
}
warm_glacier() { sed -i 's/^0        readgrid: an empty snow cover/1        readgrid: the state grids/' "$1"; }
STATE_glacier="solid.asc liquid.asc total.asc snowdays.asc snowage.asc solid_onGlacier.asc liquid_onGlacier.asc
               total_onGlacier.asc glacier_storage.txt_0"

# The groundwater example with the state of the main example's warm starts
# (tests/e2e/warm_start_lib.sh) and the heads of both layers, and the four
# grids of the dynamic leaf-out of layer 1 as variable grids.
edit_groundwater() {
    sed -i "s|^\$set \$meteo = .*|\$set \$meteo = $EXAMPLES/meteo/|" "$1"
    state_write_codes "$1"
    double_grids "$1"
    awk '/^\[variable_grids\]/ { print; getline; print $0 + 4
             n = split("forcing.asc SumOfForcingUnits1 pheno.asc Pheno_start1 chill.asc SumOfChillingUnits1 fstar.asc FStar_ForcingThreshold1", g, " ")
             for (i = 1; i < n; i += 2) printf "%s %s 0 -1\n3        write code: at the end\n0        read code\n", g[i], g[i + 1]
             next } { print }' "$1" >"$1.new" && mv "$1.new" "$1"
}
warm_groundwater() {
    warm_start_switches "$1"
    sed -i '/^\(forcing\|pheno\|chill\|fstar\)\.asc /{n;n;s/^0        read code/1        read code/}' "$1"
}
STATE_groundwater="$STATE_FILES gwgrids/heads1.asc gwgrids/heads2.asc forcing.asc pheno.asc chill.asc fstar.asc"

# The layered pack's set-up of the soil tests (in a subshell: their helpers
# have names of their own here). The state at the end: the soil model's
# stacks and grids, its temperatures, the snow model's storages, days and
# age (write code 3); the pack's stacks keep code 2, which writes every step
# and the end.
pack_inputs() (
    cd "$1" || exit 1
    source "$SRC/tests/snow/snow_lib.sh"
    source "$SRC/tests/soil/groundwater_run_lib.sh"
    HOURS=24
    prepare >/dev/null
    sed -i 's/^1 flow control parameter for$/0 flow control parameter for/' run/run.txt
    grid run/river.asc -9999
    hourly_snow_with_pack run/run.txt 1
    {
        printf 'temperature\nYY MM DD HH 100 100\nX X X X 0 8000\nY Y Y Y 0 2000\n-\n'
        for h in $(seq 1 24); do
            if [ "$h" -le 8 ]; then t="-6 -6"; else t="3 3"; fi
            printf '2000 1 1 %d %s\n' "$h" "$t"
        done
    } >run/step_stations.txt
    mv run/* . && rmdir run && mv run.txt short.txt
)
edit_pack() {
    sed -i -e '/^\[unsatzon_model\]/,/^\[/{/^\(theta\.stack\|hh\.stack\|hgeo\.stack\|gw\.asc\|gwtheta\.asc\|gwlevel\.asc\|baseflow\.asc\|pond\.asc\)$/{n;s/^0$/3/}}' \
        -e '/^\[heat_transfer\]/,/^\[/{/^temper\.stack$/{n;s/^0$/3/}}' \
        -e '/^\[snow_model\]/,/^\[/{/^\(solid\|liquid\|total\|snowdays\|snowage\)\.asc$/{n;s/^2$/3/}}' "$1"
}
warm_pack() {
    sed -i -e 's/^0        read control parameter for storage grids/1        read control parameter for storage grids/' \
        -e 's/^0        readgrid: an empty snow cover/1        readgrid: the state grids/' "$1"
}
STATE_pack="theta.stack hh.stack hgeo.stack gw.asc gwtheta.asc gwlevel.asc baseflow.asc pond.asc temper.stack
            swes.stack swel.stack tsnow.stack thsnow.stack hhsnow.stack hgsnow.stack qusnow.stack dzsnow.stack
            rhosnow.stack upper.asc solid.asc liquid.asc total.asc snowdays.asc snowage.asc storage.txt_0"

# inputs <dir> <example>: the example's inputs and control file short.txt.
inputs() {
    if [ "$2" = pack ]; then
        pack_inputs "$1"
    elif [ "$2" = tributary ]; then
        tributary_example "$1" short.txt
    elif [ "$2" = groundwater ]; then
        cp -r "$EXAMPLES/grids" "$1/" && echo 1 >"$1/MpiSpeedFactor.dat" &&
            /usr/bin/python3 "$EXAMPLES/tools/make_groundwater_grids.py" "$EXAMPLES/grids" "$1/gwgrids" >/dev/null &&
            cp "$EXAMPLES/upper_sure_groundwater.txt" "$1/short.txt"
    else
        /usr/bin/python3 "$EXAMPLES/tools/make_small_examples.py" "$2" "$1" >/dev/null &&
            cp "$EXAMPLES/small/$2.txt" "$1/short.txt"
    fi
}

run_split_cases "$CASES"

# The lake's balance error in the first step of the second part: a
# restarted lake that took a volume other than the one the run ended with
# shows the difference here (it was 2455 m3 of a lake of 70000 m3).
awk -F'\t' '$1 + 0 > 1000 { e = $32; exit } END { exit !(e + 0 < 1 && e + 0 > -1) }' lake.second1/res1.txt ||
    fail "lake: the first step of the second part has a balance error of $(awk -F'\t' '$1 + 0 > 1000 { print $32; exit }' lake.second1/res1.txt) m3"
# The split fell while the tributary's river owed the plot water.
awk '/^owed/ { getline; ok = $2 > 0 } END { exit !ok }' tributary.first/storage.txt_0 ||
    fail "tributary: nothing owed at the split: $(grep -A1 '^owed' tributary.first/storage.txt_0 | tr '\n' ' ')"
# An owed row that is not numbers stops the run (as the section's other
# rows do) instead of starting the debt at 0.
rm -rf tributary.bad && cp -r tributary.second1 tributary.bad && rm -f tributary.bad/*.stat
sed -i '/^owed/{n;s/^0 [^ ]*/0 x/}' tributary.bad/storage.txt_0
(cd tributary.bad && OMP_NUM_THREADS=1 run 1 short.txt; mv out.txt ..; exit $status)
status=$?
expect_status "$(exit_status_of 71)" "tributary.bad"
expect_text "section [routing_irrigation_water]: value 1 of row owed is not a number" "tributary.bad"
# The glaciers' snow and storages were read, not started anew.
grep -qF "cold start" glacier_store.second3/out.txt && fail "glacier_store: the glacier storages started cold"

finish
