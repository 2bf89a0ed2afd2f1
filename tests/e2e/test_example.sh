#!/bin/bash
# The example catchment of examples/, shortened to the five days around the
# turn of 2001/2002, on one instance with one thread and on two instances
# with two threads each: the run ends normally, writes its tables and grids,
# the values follow from the station files, and both runs give the same
# files byte for byte.
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/warm_start_lib.sh"
EXAMPLE="$SRC/examples"
STEPS=5
DATES="2001-12-29 2001-12-30 2001-12-31 2002-01-01 2002-01-02"
VARIABLES="temperature precipitation air_humidity wind_speed global_radiation sunshine_duration"
# station file of each variable
declare -A STATION=([temperature]=temperature [precipitation]=precipitation [air_humidity]=humidity
                    [wind_speed]=wind [global_radiation]=radiation [sunshine_duration]=sunshine)

# A run directory as scripts/example.sh makes it: a copy of the grids (the
# start-up writes its derived grids next to them) and the control file with
# the station files taken from the source tree and the shorter period (and
# the sums and means of years and months asked for over the run). The
# runs start cold (the soil from the table 2 m down, no snow, empty leaves,
# no water on the ground, the lake at V0), not from the example's shipped
# state: the balances below count the stores from empty.
prepare() {
    rm -rf "$1"
    mkdir "$1"
    cp -r "$EXAMPLE/grids" "$1/"
    sed -e "s|^\$set \$meteo = .*|\$set \$meteo = $EXAMPLE/meteo/|" \
        -e '/^\[model_time\]/,/^\[/{
                s/^1     start day/29    start day/
                s/^1     start month/12    start month/
                s/^31    end day/2     end day/
                s/^12    end month/1     end month/
            }' \
        -e 's/^\([0-9]*\)2\([0-9]\) \( *.*yearly sums\)/\11\2 \3/' \
        -e 's/^\([0-9]*\)6\([0-9]\) \( *.*yearly means\)/\15\2 \3/' \
        -e 's/^70 \( *write code: monthly means\)/50 \1/' "$EXAMPLE/upper_sure.txt" >"$1/short.txt"
    # The five days hold no whole year or month: the yearly and monthly
    # sums and means become those of the run (the example's 14 such codes).
    [ "$(diff "$EXAMPLE/upper_sure.txt" "$1/short.txt" | grep -c '^> [0-9]*[15][0-9]  *.*\(yearly\|monthly\)')" -eq 14 ] ||
        fail "$1: the yearly and monthly codes not all turned into those of the run"
    cold_start_switches "$1/short.txt" || fail "$1: cold start not set"
    # Equal instance speeds spare the runs the speed measurement.
    echo 1 >"$1/MpiSpeedFactor.dat"
}

# The edits must have taken: a failed sed would run the whole two years.
prepare one
grep -q "^\$set \$meteo = $EXAMPLE/meteo/$" one/short.txt || fail "station directory not replaced"
period=$(awk '/^\[model_time\]/{f=1; next} f && /^\[/{f=0} f && $1 ~ /^[0-9]+$/ {print $1}' one/short.txt)
[ "$(echo $period)" = "24 29 12 2001 24 2 1 2002" ] || fail "period not shortened: $(echo $period)"
prepare two
# The same run without the precipitation correction, for the size of the
# correction.
prepare plain
sed -i -e '/^\[precipitation_correction\]/{n;s/^1        do it/0        do it/}' plain/short.txt
grep -A1 '^\[precipitation_correction\]' plain/short.txt | grep -q '^0        do it' ||
    fail "precipitation correction not switched off"

for dir in one two plain; do
    np=1
    [ "$dir" = two ] && np=2
    (
        cd "$dir" || exit 1
        if [ "$np" -eq 1 ]; then export OMP_NUM_THREADS=1; else export OMP_NUM_THREADS=2; fi
        run "$np" short.txt
        expect_status 0 "example, $np instances"
        expect_text "end of initialization reached..." "example, $np instances"
        expect_text "reached end of simulation sucessfully" "example, $np instances"
        expect_no_text "FATAL" "example, $np instances"
        # A cold start's first day shows the soil at rest: the strips stay
        # those of equal cells.
        expect_no_text "strips of equal work" "example, $np instances"
        exit "$failures"
    ) || fail "run $dir on $np instances (see $dir/out.txt)"
done

# --- the files of the run ------------------------------------------------------
cd one || exit 1
tables="ground_elevation.stat"
for v in $VARIABLES; do tables="$tables $v.stat"; done
grids="temperature.asc precipitation.asc temperature.mit precipitation.sum
       exposure_factor.asc exposure_factor.mit exposure_temperature.asc
       exposure_temperature.mit leaf_area_index.mit
       landuse_start.asc.filled grids/zones.intern.rca grids/zones.intern.cx grids/zones.intern.cy
       grids/dem.intern.sl grids/dem.intern.ex"
for f in $tables $grids; do
    [ -s "$f" ] || fail "$f not written"
done
# The year ends inside the run; the next year's files are not due.
for f in temperature_200200.mit precipitation_200200.sum exposure_factor_200200.mit leaf_area_index_200201.mit; do
    [ -e "$f" ] && fail "$f written before the end of 2002"
done
# Nor are those of December and of 2001, which the run covers in part only.
partial=$(ls | grep -E '_2001(00|12)\.(sum|mit)$')
[ -z "$partial" ] || fail "periods the run covers in part written: $(echo $partial)"

# --- tables: a row per step with the 7 subbasins and the total ---------------------
for t in $tables; do
    [ -s "$t" ] || continue
    [ "$(sed -n 1p "$t")" = "$(printf 'YY\tMM\tDD\tHH\t"1"\t"2"\t"3"\t"4"\t"5"\t"6"\t"7"\ttot_average')" ] ||
        fail "$t: heading row"
    [ "$(($(wc -l <"$t") - 3))" -eq "$STEPS" ] || fail "$t: $(($(wc -l <"$t") - 3)) rows, expected $STEPS"
    dates=$(awk -F'\t' 'NR>3{printf "%s%04d-%02d-%02d", (NR>4?" ":""), $1, $2, $3}' "$t")
    [ "$dates" = "$DATES" ] || fail "$t: dates $dates"
    awk -F'\t' 'NR>3 && (NF != 12 || $4 != 24) {bad=1} END{exit bad}' "$t" || fail "$t: row layout"
done

# Every interpolated zone value lies within the values of that day's stations
# (inverse distance weights and nearest stations never leave them). The
# temperature's regression line reaches cells up to 70 m beyond the stations'
# elevations (cells 203-546 m, stations 270-491 m) and its trend plane the
# corners of the catchment; precipitation is the corrected station values
# (checked against the uncorrected run below).
for v in $VARIABLES; do
    [ "$v" = precipitation ] && continue
    margin=0
    [ "$v" = temperature ] && margin=1.5
    awk -F'\t' -v margin=$margin -v v=$v '
        FNR==NR { if (FNR>5) { lo=1e9; hi=-1e9
                      for (i=5;i<=NF;i++) if ($i != -9999) { if ($i<lo) lo=$i; if ($i>hi) hi=$i }
                      key=sprintf("%d-%d-%d", $1, $2, $3); low[key]=lo; high[key]=hi }
                  next }
        FNR>3 { key=sprintf("%d-%d-%d", $1, $2, $3)
                for (i=5;i<=12;i++) if ($i < low[key]-margin-0.001 || $i > high[key]+margin+0.001) {
                    printf "%s %s column %d: %s outside %s..%s\n", v, key, i, $i, low[key], high[key]; bad=1 } }
        END { exit bad }' "$EXAMPLE/meteo/${STATION[$v]}.txt" "$v.stat" || fail "$v: zone values outside the station range"
done

# The mean elevation of each subbasin, from the elevation model and the zone
# grid directly.
expected=$(awk 'FNR==1{f++} FNR>6 { for (i=1;i<=NF;i++) { if (f==1) z[FNR,i]=$i
                   else if ($i != -9999) { s[$i]+=z[FNR,i]; n[$i]++; t+=z[FNR,i]; c++ } } }
               END { for (k=1;k<=7;k++) printf "%.5f\t", s[k]/n[k]; printf "%.5f", t/c }' \
               "$EXAMPLE/grids/dem.asc" "$EXAMPLE/grids/zones.asc")
got=$(awk -F'\t' 'NR==4{for (i=5;i<=12;i++) printf "%s%s", $i, (i<12?"\t":"")}' ground_elevation.stat)
[ "$got" = "$expected" ] || fail "mean elevation per subbasin: $got, expected $expected"

# --- grids: the last step at the stations' own cells ------------------------------
# The temperature is 70 % the regression on elevation fitted to the stations
# and 30 % inverse distance weighting: at a cell that holds a station the
# weighting gives the station's value, so the cell lies within 0.3 of the way
# from the regression to the station. With a daily spread of about 0.5 K
# around the line the cell stays within 1 K of its station, and is not the
# station's value itself (that would be the nearest-station method).
awk -F'\t' '
    FNR==1 { f++ }
    f==1 && FNR==3 { for (i=5;i<=NF;i++) x[i]=$i }
    f==1 && FNR==4 { for (i=5;i<=NF;i++) y[i]=$i }
    f==1 && $1==2002 && $2==1 && $3==2 { for (i=5;i<=NF;i++) t[i]=$i; n=NF }
    f==2 && FNR<=6 { h[$1]=$2 }
    f==2 && FNR>6 { for (k=1;k<=NF;k++) g[FNR-6,k]=$k }
    END { for (i=5;i<=n;i++) {
              col=int((x[i]-h["xllcorner"])/h["cellsize"])+1
              row=h["nrows"]-int((y[i]-h["yllcorner"])/h["cellsize"])
              v=g[row,col]
              if (v == -9999) continue     # station outside the catchment
              checked++
              d=v-t[i]; if (d<0) d=-d
              if (d > 1) { printf "station %d: cell %d,%d holds %s, station %s\n", i-4, row, col, v, t[i]; bad=1 }
              if (d > 0.0001) differ++ }
          if (checked < 6) { print "only " checked " stations inside the catchment"; bad=1 }
          if (differ < checked / 2) { print "cells hold the station values: no regression"; bad=1 }
          exit bad }' "$EXAMPLE/meteo/temperature.txt" temperature.asc || fail "temperature at the station cells"

# The precipitation correction multiplies every station value by at least
# 1.02 (rain without wind) and at most 1.1 + 0.1 x the day's highest wind
# speed (snow); the cells mix the corrected stations, so every cell of the
# last day's grid and every zone sum is the uncorrected one times a factor in
# that range.
maxwind=$(awk -F'\t' 'NR>5 && $1 ~ /^200[12]$/ && (($1==2001 && $2==12 && $3>=29) || ($1==2002 && $2==1 && $3<=2)) {
                          for (i=5;i<=NF;i++) if ($i != -9999 && $i > m) m=$i } END { print m+0 }' \
          "$EXAMPLE/meteo/wind.txt")
ratio() { # corrected uncorrected what: the ratios of the non-zero values
    paste <(tail -n +"$3" "$1" | cut -f "$4" | tr '\t' '\n') <(tail -n +"$3" "$2" | cut -f "$4" | tr '\t' '\n') |
        awk -v hi="$(awk -v w="$maxwind" 'BEGIN{print 1.1 + 0.1 * w}')" -v what="$5" '
            $2 > 0.01 && $2 != -9999 { n++; r = $1 / $2; if (r < 1.02 - 1e-3 || r > hi + 1e-3) { bad++; if (bad < 4) print what ": ratio " r } }
            $2 != -9999 && $2 <= 0.01 && $1 > 0.011 { bad++; print what ": " $1 " where the uncorrected run has " $2 }
            END { if (bad || n < 10) { print what ": " n+0 " values, " bad+0 " outside 1.02.." hi; exit 1 } }'
}
ratio precipitation.stat ../plain/precipitation.stat 4 5-12 "zone sums" || fail "precipitation correction of the zone sums"
ratio precipitation.sum ../plain/precipitation.sum 7 1- "cells" || fail "precipitation correction of the cells"
# Its snow pair applies on cold days: the correction varies across the days.
awk -F'\t' 'FNR==NR { if (FNR>3) a[FNR]=$12; next } FNR>3 && $12 > 0.1 { r=a[FNR]/$12; if (!n++ || r<lo) lo=r; if (r>hi) hi=r }
     END { exit !(n >= 2 && hi - lo > 0.005) }' precipitation.stat ../plain/precipitation.stat ||
    fail "precipitation correction: the same factor on every day"

# Plausible values in every cell of the catchment: precipitation sums and
# temperature means of the five days.
range() { # file low high
    awk -v lo="$2" -v hi="$3" 'FNR>6 { for (i=1;i<=NF;i++) if ($i != -9999) { n++; if ($i<lo || $i>hi) bad++ } }
        END { if (n != 4929 || bad) { print FILENAME ": " n " cells, " bad+0 " outside " lo ".." hi; exit 1 } }' "$1"
}
range precipitation.sum 0 200 || fail "precipitation sums"
range temperature.mit -25 20 || fail "temperature means"
range precipitation.asc 0 200 || fail "precipitation grid"
# The radiation factor of the terrain: near 1 on most of the gentle slopes,
# nowhere negative or beyond the cap of 5; its mean over the catchment near 1.
range exposure_factor.asc 0 5 || fail "radiation factor"
range exposure_factor.mit 0 5 || fail "radiation factor means"
awk 'FNR>6 { for (i=1;i<=NF;i++) if ($i != -9999) { n++; s+=$i; if ($i > 0.8 && $i < 1.25) near++ } }
     END { m=s/n; if (m < 0.9 || m > 1.1 || near < 0.8 * n) { print "mean " m ", " near " of " n " cells within 0.8..1.25"; exit 1 } }' \
    exposure_factor.mit || fail "radiation factor far from 1"
# The exposure-corrected temperature: the temperature plus ln(factor) x 2 K x
# relative sunshine (at most 1), or minus 1.6094 x 2 K where the factor is
# 0.2 or less; so within 3.3 K of the temperature, higher where the factor
# exceeds 1, lower where it is below.
paste <(tail -n +7 exposure_temperature.asc | tr '\t' '\n') <(tail -n +7 temperature.asc | tr '\t' '\n') \
      <(tail -n +7 exposure_factor.asc | tr '\t' '\n') |
    awk '$2 != -9999 { n++; d=$1-$2; if (d < -3.3 || d > 3.3 || ($3 > 1.001 && d < 0) || ($3 < 0.999 && d > 0)) bad++ }
         END { if (n != 4929 || bad) { print n " cells, " bad+0 " wrong"; exit 1 } }' ||
    fail "exposure-corrected temperature"
# The leaf area index of the five days is the winter value of each land use: urban
# and arable 0.5, grassland 2, deciduous forest 1 (before its leaf-out),
# coniferous forest 8.
paste <(tail -n +7 leaf_area_index.mit | tr '\t' '\n') <(tail -n +7 "$EXAMPLE/grids/landuse.asc" | tr '\t' '\n') |
    awk 'BEGIN { split("0.5 0.5 2 1 8", lai, " ") }
         $2 != -9999 { n++; if ($1+0 != lai[$2]+0) { bad++; if (bad < 4) print "land use " $2 ": " $1 } }
         END { if (n != 4929 || bad) { print n " cells, " bad+0 " wrong"; exit 1 } }' ||
    fail "leaf area index by land use"

# --- evapotranspiration and interception ------------------------------------------
# Zone means of every step (five decimals; precipitation three). The real
# evapotranspiration of the run (interception, snow and soil evaporation and
# the soil model's transpiration) never exceeds the potential. Per subbasin the
# water reaching the leaves (the outflow of the snow cover) leaves them as
# throughfall, interception evaporation or a change of the storage (empty
# at the start).
ettables="pot_transpiration.stat pot_transpiration_Layer_1.stat real_evapotranspiration.stat
          pot_evaporation.stat pot_interception.stat throughfall.stat interception_evaporation.stat
          interception_storage.stat corrected_radiation.stat cloudiness.stat"
for t in $ettables; do
    [ -s "$t" ] || { fail "$t not written"; continue; }
    [ "$(($(wc -l <"$t") - 3))" -eq "$STEPS" ] || fail "$t: $(($(wc -l <"$t") - 3)) rows, expected $STEPS"
    awk -F'\t' 'NR>3 && NF != 12 {bad=1} END{exit bad}' "$t" || fail "$t: row layout"
done
paste real_evapotranspiration.stat pot_transpiration.stat |
    awk -F'\t' 'NR>3 { for (i=5;i<=12;i++) if ($i > $(i+12) + 1e-5 || $i < 0) { print "step " NR-3 " column " i ": real " $i ", potential " $(i+12); bad=1 }
                       for (i=5;i<=12;i++) if ($(i+12) > 0) pos++ }
               END { if (!pos) print "no potential at all"; exit bad || !pos }' ||
    fail "real evapotranspiration above the potential"
# With the snow model on, the leaves get the water leaving the snow cover.
paste snow_outflow.stat throughfall.stat interception_evaporation.stat interception_storage.stat |
    awk -F'\t' 'NR>3 { for (i=5;i<=12;i++) { p=$i; t=$(i+12); e=$(i+24); s=$(i+36)
                           d=t+e+s-prev[i]-p; if (d<0) d=-d; if (d > 0.0008) { print "step " NR-3 " column " i ": " t "+" e "+" s "-" prev[i]+0 " vs " p; bad=1 }
                           if (e > 0) evap++; prev[i]=s } }
               END { exit bad || !evap }' ||
    fail "interception water balance per subbasin"
# The leaves hold at most IntercepCap x leaf area index: in December 8 x 0.5
# mm on coniferous forest, less elsewhere.
range interception_storage.asc 0 4 || fail "interception storage"
cd ..

# --- one instance and two give the same files ---------------------------------------
for f in $tables $grids; do
    [ -e "one/$f" ] || continue
    cmp -s "one/$f" "two/$f" || fail "$f differs between one and two instances"
done
for f in $ettables interception_storage.asc pot_transpiration.asc pot_transpiration_Layer_1.asc; do
    cmp -s "one/$f" "two/$f" || fail "$f differs between one and two instances"
done

# --- snow cover -------------------------------------------------------------------------
# The five days: the snow tables have a row per step and, with the grids of
# the snow water equivalent and the outflow, are the same on one and two
# instances.
snow_tables="snow_storage.stat snow_outflow.stat snow_melt.stat"
for f in $snow_tables snow_storage.asc snow_storage.mit snow_outflow.asc snow_outflow.sum; do
    [ -s "one/$f" ] || fail "$f not written"
    cmp -s "one/$f" "two/$f" || fail "$f differs between one and two instances"
done
for t in $snow_tables; do
    [ "$(($(wc -l <"one/$t") - 3))" -eq "$STEPS" ] || fail "$t: rows of the five days"
done
# --- soil model -------------------------------------------------------------------------
# The five days: a row per step of soil moisture, groundwater depth and the
# runoff components, the same on one and two instances; Qg is QD + QI + QB
# (six decimals); the root zone holds between the residual and the saturated
# water content of the soil table, the table stays below the surface; the
# yearly sums of the cells' runoff and the routed discharge of Qg are the
# same on one and two instances, the outlet carrying water all along.
soil_tables="sb1.stat sb2.stat gwstand.stat qd.stat qi.stat qb.stat qg.stat"
for f in $soil_tables qd.sum qi.sum baseflow.sum routed.stat; do
    [ -s "one/$f" ] || fail "$f not written"
    cmp -s "one/$f" "two/$f" || fail "$f differs between one and two instances"
done
for t in $soil_tables; do
    [ "$(($(wc -l <"one/$t") - 3))" -eq "$STEPS" ] || fail "$t: rows of the five days"
    awk -F'\t' 'NR>3 && NF != 12 {bad=1} END{exit bad}' "one/$t" || fail "$t: row layout"
done
paste one/qd.stat one/qi.stat one/qb.stat one/qg.stat |
    awk -F'\t' 'NR>3 { for (i=5;i<=12;i++) { d=$i+$(i+12)+$(i+24)-$(i+36); if (d<0) d=-d; if (d > 2e-6) bad=1; if ($(i+36) > 0) q++ } }
               END { exit bad || !q }' || fail "Qg is not QD + QI + QB"
awk -F'\t' 'FNR>3 { for (i=5;i<=12;i++) if (FILENAME ~ /sb1/ ? ($i < 0.04 || $i > 0.46) : ($i > 0)) bad=1 }
             END { exit bad }' one/sb1.stat one/gwstand.stat || fail "soil moisture or groundwater depth out of range"
[ "$(tail -n +4 one/routed.stat | grep -c '^200')" -eq $((STEPS * 24)) ] || fail "routed rows of the soil model's runoff"
awk -F'\t' 'NR > 3 && $1 ~ /^200/ && !($11 > 0) {bad=1} END{exit bad}' one/routed.stat ||
    fail "no discharge of the soil model's runoff at the outlet"

# --- surface routing -------------------------------------------------------------------
# Its river cells are what tools/make_river_grids.py writes from the DEM and
# the zones: the channels and the closed depressions, none outside.
mkdir -p rivers
/usr/bin/python3 "$EXAMPLE/tools/make_river_grids.py" "$EXAMPLE/grids" rivers >rivers/out.txt || fail "river grids not written"
for f in river.asc river_width.asc river_depth.asc; do
    cmp -s "rivers/$f" "$EXAMPLE/grids/$f" || fail "grids/$f differs from tools/make_river_grids.py"
done
grep -q "^river cells: 536 of 4929$" rivers/out.txt || fail "river cells: $(cat rivers/out.txt)"
# The five days: a row per step of the runoff leaving the surface routing
# and of the water on the ground, the same on one and two instances (the
# method-6 sweeps and the Courant step are reduced over the instances);
# its total runoff is direct runoff + interflow + its baseflow, which is the
# soil model's; the ground never holds negative water.
sr_tables="qdsr.stat qisr.stat qbsr.stat qgsr.stat surface_storage.stat"
for t in $sr_tables; do
    [ -s "one/$t" ] || fail "$t not written"
    cmp -s "one/$t" "two/$t" || fail "$t differs between one and two instances"
    [ "$(($(wc -l <"one/$t") - 3))" -eq "$STEPS" ] || fail "$t: rows of the five days"
done
paste one/qdsr.stat one/qisr.stat one/qbsr.stat one/qgsr.stat one/qb.stat one/surface_storage.stat |
    awk -F'\t' 'NR>3 { for (i=5;i<=12;i++) { d=$i+$(i+12)+$(i+24)-$(i+36); if (d<0) d=-d; if (d > 2e-5) bad=1
                           d=$(i+24)-$(i+48); if (d<0) d=-d; if (d > 1e-5) bad=1
                           if ($(i+60) < 0) bad=1; if ($(i+36) > 0) q++ } }
               END { exit bad || !q }' ||
    fail "surface routing: Qg is not QD + QI + QB, its baseflow not the soil model's, or negative water on the ground"

# --- the lake above the dam (reservoir of subbasin 1) ------------------------------------
# Its balance table has a row per hourly routing step of the five days
# (the start-up routing writes none) and is the same on one and two
# instances; in every row the volume changes by inflow - outflow, the volume
# stays within 0 .. 100 million m3 and the outflow is not negative; what
# leaves the lake is what subbasin 1 passes on (routed.stat, mm per hour over
# 156.5 km2).
lake=upper_sure_lake.txt
[ -s "one/$lake" ] || fail "$lake not written"
cmp -s "one/$lake" "two/$lake" || fail "$lake differs between one and two instances"
[ "$(awk -F'\t' '$1 ~ /^ *20/' "one/$lake" | wc -l)" -eq $((STEPS * 24)) ] || fail "$lake: rows of the five days"
awk -F'\t' '$1 ~ /^ *[0-9]/ { d = $8 - $11 - $26; if (d < 0) d = -d; if (d > 1e-5 * ($8 + $11) + 1) bad = 1
                             if ($7 < 0 || $7 > 1e8 || $13 < 0) bad = 1 }
             END { exit bad }' "one/$lake" || fail "$lake: volume change is not inflow - outflow, or out of range"
paste <(awk -F'\t' '$1 ~ /^ *20/ { print $13 }' "one/$lake") \
      <(awk -F'\t' 'NR > 3 && $1 ~ /^20/ { print $5 * 156.5 / 3.6 }' one/routed.stat) |
    awk '{ d = $1 - $2; if (d < 0) d = -d; if (d > 1e-3 * $1 + 0.01) bad = 1; n++ } END { exit bad || n != '$((STEPS * 24))' }' ||
    fail "subbasin 1 does not pass on the lake's outflow"

# --- the run summary: yearly water balance and pictures -----------------------------
# The closing error of every subbasin's and the catchment's yearly balance
# (the year 2001 and the year 2002 of the five days): the tables hold three
# (precipitation) to six decimals, so 1e-4 of the precipitation.
/usr/bin/python3 "$EXAMPLE/tools/water_balance.py" --check 1e-4 one || fail "yearly water balance of the five days"
/usr/bin/python3 "$EXAMPLE/tools/water_balance.py" one "$EXAMPLE/grids/subbasins.txt" 10 4929 >one/summary.txt ||
    fail "summary of the five days"
grep -q "^Water balance 2001 (2001-12-30 to 2001-12-31" one/summary.txt && grep -q "^Water balance 2002 (2002-01-01 to 2002-01-02" one/summary.txt ||
    fail "summary: the years: $(grep '^Water' one/summary.txt)"
grep -q "^Speed: 4929 cells x 5 steps in 10.0 s: 2464 cell-steps per second" one/summary.txt || fail "summary: speed line"
# The maps of the run (no year is whole in the five days), the largest snow
# water equivalent and the hydrograph, as PNG files.
bash "$SRC/scripts/pictures.sh" "$PWD/one" >one/pictures.txt 2>&1 || fail "pictures: $(tail -n 5 one/pictures.txt)"
for f in precipitation real_evapotranspiration soil_moisture snow_max hydrograph; do
    [ "$(head -c 4 "one/pictures/$f.png" | od -An -c | tr -d ' ')" = "211PNG" ] || fail "pictures: $f.png not a PNG"
done
# The summary and the hydrograph share one rule: a run of ten days or less
# from its first step, the peak at the date and hour the routed table
# stamps it with (they once differed: "from the third day on" in the one,
# 2021-03-20-00 against 2021-03-19 24:00 for the same step).
grep -q "from the first step on:" one/summary.txt || fail "summary: the discharge does not start at the first step"
summary_peak=$(awk '$1 == "run" { print $(NF - 1), $NF }' one/summary.txt)
pictures_peak=$(sed -n 's/.*largest discharge [^ ]* m3\/s on \([0-9-]* [0-9:]*\);.*/\1/p' one/pictures.txt)
[ -n "$summary_peak" ] && [ "$summary_peak" = "$pictures_peak" ] ||
    fail "the peak's date: summary '$summary_peak', pictures '$pictures_peak'"

# January and February 2001: the snow of early January builds up a cover
# and melts in the thaw of late January, a second cover builds up in
# February; every subbasin keeps its water: the precipitation of the two
# months is the snow water equivalent of the last day plus the water that
# left the cover and the snow that evaporated.
prepare winter
sed -e "s|^\$set \$meteo = .*|\$set \$meteo = $EXAMPLE/meteo/|" \
    -e '/^\[model_time\]/,/^\[/{
            s/^31    end day/28    end day/
            s/^12    end month/2     end month/
            s/^2002  end year/2001  end year/
        }' "$EXAMPLE/upper_sure.txt" >winter/short.txt
cold_start_switches winter/short.txt || fail "winter: cold start not set"
period=$(awk '/^\[model_time\]/{f=1; next} f && /^\[/{f=0} f && $1 ~ /^[0-9]+$/ {print $1}' winter/short.txt)
[ "$(echo $period)" = "24 1 1 2001 24 28 2 2001" ] || fail "winter period: $(echo $period)"
(
    cd winter || exit 1
    failures=0
    OMP_NUM_THREADS=2 RUN_TIMEOUT=1200 run 1 short.txt
    expect_status 0 "example winter"
    expect_text "reached end of simulation sucessfully" "example winter"
    exit "$failures"
) || fail "winter run (see winter/out.txt)"
cd winter || exit 1
for t in $snow_tables precipitation.stat snow_evaporation.stat; do
    [ "$(($(wc -l <"$t") - 3))" -eq 59 ] || fail "$t: $(($(wc -l <"$t") - 3)) rows, expected 59"
done
# The catchment mean (last column) of each day.
catchment() { awk -F'\t' -v m="$2" -v d="$3" 'NR > 3 && $2 + 0 == m && $3 + 0 == d { print $NF }' "$1"; }
awk -v a="$(catchment snow_storage.stat 1 12)" 'BEGIN { exit !(a > 30) }' ||
    fail "no snow cover built up by 12 January: $(catchment snow_storage.stat 1 12) mm"
awk -v a="$(catchment snow_storage.stat 1 31)" 'BEGIN { exit !(a < 1) }' ||
    fail "the January cover did not melt by 31 January: $(catchment snow_storage.stat 1 31) mm"
awk -v a="$(catchment snow_storage.stat 2 25)" 'BEGIN { exit !(a > 30) }' ||
    fail "no second cover by 25 February: $(catchment snow_storage.stat 2 25) mm"
melt=$(awk -F'\t' 'NR > 3 && $2 == 1 && $3 >= 19 { s += $NF } END { print s + 0 }' snow_melt.stat)
awk -v m="$melt" 'BEGIN { exit !(m > 40) }' || fail "melt of the thaw of late January: $melt mm"
awk -F'\t' 'FNR > 3 { for (i = 5; i <= NF; i++) if ($i < 0) bad = 1 } END { exit bad }' snow_melt.stat snow_outflow.stat \
    snow_storage.stat || fail "negative snow values"
# Per subbasin and for the catchment: precipitation = storage + outflow +
# the snow that evaporated (the tables hold three to five decimals of daily
# values).
sums() { awk -F'\t' 'NR > 3 { for (i = 5; i <= NF; i++) p[i] += $i; n = NF } END { for (i = 5; i <= n; i++) printf "%.5f\n", p[i] }' "$1"; }
paste <(sums precipitation.stat) <(sums snow_outflow.stat) <(sums snow_evaporation.stat) \
      <(tail -n 1 snow_storage.stat | cut -f 5- | tr '\t' '\n') |
    awk '{ n++; d = $1 - $2 - $3 - $4; if (d > 0.05 || d < -0.05) { print "column " n ": precipitation " $1 ", outflow " $2 ", evaporated " $3 ", storage " $4; bad = 1 }
           if ($3 > 0) evaporated++ }
         END { exit bad || n != 8 || !evaporated }' || fail "snow water balance of the subbasins"
# The water balance of the catchment over the two months: the precipitation
# is the evapotranspiration, the total runoff of the surface routing (what
# the channel routing takes), the change of the soil water (the start-up and
# end reports of the log), the snow, the leaves' water and the water on the
# ground on the last day (all three empty at the start) and what the two
# linear storages of every subbasin hold at the end (outflow x f / (1 - f)
# with f = exp(-step / recession), the outflows from the surface routing's
# section of the storage file, step and recessions from the soil model's;
# weighted by the area shares of the tables' third row). The soil model
# passes its direct runoff and interflow on at once: its own Qg is what the
# surface routing received. Six decimals in every table: 0.01 mm.
/usr/bin/python3 - <<'PY' || fail "water balance of the catchment with the soil model and the surface routing"
import math, re, sys
def table(name):
    lines = open(name).read().splitlines()
    return [float(x) for x in lines[2].split("\t")[4:]], [[float(x) for x in l.split("\t")[4:]] for l in lines[3:]]
shares, P = table("precipitation.stat")
ET, Q, soil, snow, leaves, ground = (table(n)[1] for n in ("real_evapotranspiration.stat", "qgsr.stat", "sb2.stat",
                                                            "snow_storage.stat", "interception_storage.stat",
                                                            "surface_storage.stat"))
log = open("modell_0.log").read()
start = float(re.search(r"for all cells at model-start: ([0-9.]+)", log).group(1)) * 1000
end = float(re.search(r"for all cells at model-end: ([0-9.]+)", log).group(1)) * 1000
state = open("storage.txt_0").read()
section = state[state.index("[unsatzon_model_v2]"):].splitlines()
step = float(section[2].split()[0])
kd, ki = ([float(x) for x in section[i].split()[:7]] for i in (4, 5))
surface = state[state.index("[SurfaceRoutingModel]"):].splitlines()
qd = [float(l.split()[0]) for l in surface if "(QDd[0]" in l]
qi = [float(l.split()[0]) for l in surface if "(QIi[0]" in l]
held = lambda q, k: q * math.exp(-step / k) / (1 - math.exp(-step / k))
stored = sum(shares[k] * (held(qd[k], kd[k]) + held(qi[k], ki[k])) for k in range(7))
total = lambda t: sum(row[-1] for row in t)
rest = total(P) - total(ET) - total(Q) - (end - start) - snow[-1][-1] - leaves[-1][-1] - ground[-1][-1] - stored
if len(qd) != 7 or abs(soil[-1][-1] - end) > 0.001 or abs(rest) > 0.01 or total(Q) < 10:
    print(f"P {total(P)} ET {total(ET)} Qg {total(Q)} soil {start} -> {end} ({soil[-1][-1]}) snow {snow[-1][-1]}"
          f" leaves {leaves[-1][-1]} ground {ground[-1][-1]} linear storages {stored}: rest {rest}")
    sys.exit(1)
PY
/usr/bin/python3 "$EXAMPLE/tools/water_balance.py" --check 1e-4 . || fail "yearly water balance of January and February"
cd ..
# --- channel routing of the river network (routing-only runs) -----------------------
# (The lake's own description, of subbasin 1, is not among them.)
# A routing-only run routes the total-runoff table that the 21st line of
# [unsatzon_model] names (qg.stat), here one made from the run's subbasin
# precipitation (tools/make_total_runoff.py); the descriptions of the
# control file are those tools/make_routing.py builds from
# grids/subbasins.txt.
diff <(/usr/bin/python3 "$EXAMPLE/tools/make_routing.py") \
     <(sed -n '/^\[routing_model\]/,$p' "$EXAMPLE/upper_sure.txt" | grep -E '^(TG| OL)' | grep -v ' SP ') >/dev/null ||
    fail "routing descriptions differ from tools/make_routing.py"
for np in 1 2; do
    dir=routing$np
    rm -rf "$dir" && mkdir "$dir"
    cp -r "$EXAMPLE/grids" "$dir/"
    echo 1 >"$dir/MpiSpeedFactor.dat"
    sed 's/^\$set \$routing = 0/$set $routing = 1/' one/short.txt >"$dir/short.txt"
    /usr/bin/python3 "$EXAMPLE/tools/make_total_runoff.py" one/precipitation.stat "$dir/qg.stat" ||
        fail "total runoff table"
    (
        cd "$dir" || exit 1
        run "$np" short.txt -mode:routing
        expect_status 0 "routing, $np instances"
        expect_text "reached end of simulation sucessfully" "routing, $np instances"
        expect_text "routing the initialization discharges (" "routing, $np instances"
        exit "$failures"
    ) || fail "routing run on $np instances (see $dir/out.txt)"
done
# 30 % of the precipitation plus 0.5 mm, subbasin by subbasin.
paste <(tail -n +4 one/precipitation.stat | cut -f5-11 | tr '\t' '\n') \
      <(tail -n +4 routing1/qg.stat | cut -f5-11 | tr '\t' '\n') |
    awk '{ d = 0.3 * $1 + 0.5 - $2; if (d > 1e-4 || d < -1e-4) bad++; n++ } END { exit bad || n != 35 }' ||
    fail "total runoff is not 0.3 x precipitation + 0.5 mm"
# Hourly routing steps of the five days; the outlet (subbasin 7) carries
# water all along and answers the wet 31 December with a rise.
[ "$(tail -n +4 routing1/routed.stat | grep -c '^200')" -eq $((STEPS * 24)) ] || fail "routed rows"
awk -F'\t' 'NR > 3 && $1 ~ /^200/ { if (!($11 > 0)) bad++
                if ($3 == 30 && $4 == 24) low = $11
                if (($3 == 31 || $3 == 1) && $11 > high) high = $11 }
            END { exit bad || !(high > 1.5 * low) }' routing1/routed.stat ||
    fail "outlet discharge: none, or no rise after 31 December"
for f in routed.stat wq_table.001 wq_table.005 wq_table.006; do
    [ -s "routing1/$f" ] || fail "$f not written"
    cmp -s "routing1/$f" "routing2/$f" || fail "$f differs between one and two instances"
done

finish
