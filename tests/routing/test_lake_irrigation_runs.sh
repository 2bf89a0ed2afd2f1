#!/bin/bash
# Full runs of the program with the soil model and the routing on:
# a lake of 3 x 3 cells across the strip border of two instances, routed as
# the reservoir of its subbasin, with its level/volume table against the
# bathymetry summed here and the same outputs on one and two instances; and
# a dry July plot irrigated from the river by a date table, whose amounts,
# river withdrawal and outputs are the same on one and three instances,
# refused with the routing off; irrigation from a reservoir charged over the
# fields' subbasin; the schedule text, soil-moisture and ratio
# rules from groundwater and the river, the same on one and three instances.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
SOILDATA="$SRC/tests/soil/data"

# prepare_lake <dir>: the soil catchment with a lake of 3 x 3 cells in
# subbasin 2 (rows 2-4, columns 6-8: across the strip border of two
# instances), routed as the reservoir of subbasin 2's description.
prepare_lake() {
    local d=$1
    rm -rf "$d" && mkdir "$d"
    cp "$SOILDATA"/soil_zones.asc "$SOILDATA"/soil_ones.asc "$DATA/step_stations.txt" "$d/"
    echo 1 >"$d/MpiSpeedFactor.dat"
    local head='ncols 8\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1000\nnodata_value -9999\n'
    # The lake's surface is level (DEM 515); its depth is the ponding
    # capacity, lowered into the surface at set-up.
    printf "$head%s\n%s\n%s\n%s\n" "-9999 -9999 -9999 -9999 -9999 -9999 -9999 -9999" \
        "-9999 -9999 -9999 -9999 -9999 1 1 1" "-9999 -9999 -9999 -9999 -9999 1 1 1" \
        "-9999 -9999 -9999 -9999 -9999 1 1 1" >"$d/soil_lakes.asc"
    printf "$head%s\n%s\n%s\n%s\n" "400 420 440 460 480 500 520 540" "410 430 450 470 490 515 515 515" \
        "420 440 460 480 500 515 515 515" "430 -9999 470 490 510 515 515 515" >"$d/soil_dem.asc"
    printf "$head%s\n%s\n%s\n%s\n" "0.05 0.05 0.05 0.05 0.05 0.05 0.05 0.05" "0.05 0.05 0.05 0.05 0.05 2 3 2" \
        "0.05 0.05 0.05 0.05 0.05 3 5 3" "0.05 -9999 0.05 0.05 0.05 2 3 2" >"$d/maxpond.asc"
    { echo "YY MM DD HH obs2"; for h in $(seq 1 23); do echo "2000 1 1 $h 0.3"; done; } >"$d/observed.txt"
    sed "s/@READGRID@/0/; s/^2     end hour/6     end hour/" "$SOILDATA/soil_start.txt" |
        sed 's/^maxpond.asc max_ponding_storage fillcode = 0 readcode = 0/maxpond.asc max_ponding_storage fillcode = 0 readcode = 1/' |
        sed 's/^prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 0/prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 0.5\nie0.asc interception_evaporation0 fillcode = 0 readcode = 0 defaultValue = 0/' |
        sed '/^\[standard_grids\]/{n;s/^14$/15/}' |
        sed '/^\[routing_model\]/,$d' >"$d/run.txt"
    # The ponding (the lake's water) as a grid after every step and per zone.
    sed -i 's/^pond.stat 0/pond.stat 2001/; /^pond.asc$/{n;s/^0$/2/}' "$d/run.txt"
    cat >>"$d/run.txt" <<'EOF'
[routing_model]
1
60
1.0 1000.0 20 2     smallest and largest specific discharge (l/s/km2), intervals, sub-intervals
routed.txt 2001     routed-discharge table, every subbasin
observed.txt        observed discharge
1                   one observed column
2 1                 subbasin 2: column 1
0                   no delay before the efficiency sums
TG 1 (AE=15.0, AErel=1.0)
TG 2 (AE=31.0, AErel=1.0) OL 1 (kh=2, kv=5, Bm=3, Bv=30, Tm=0.8, Mm=30, Mv=15, I=0.002, L=12000, AE=15)
 SP 1 (file = res1.txt , V0 = 20000000, A0 = 9000000, C0 = 0 0 0 0 0 0 0 0 0, dTmin = 6)
[abstraction_rule_reservoir_1]
2
0 0
1e9 20000
EOF
}

# prepare_irrigation <dir> <code of the plot>: a dry July morning on the
# catchment without lake; the cells of subbasin 1 carry the irrigation code
# (0: none), a date table giving 20 mm from the river on 1 July.
prepare_irrigation() {
    local d=$1 code=$2
    prepare_lake "$d"
    local head='ncols 8\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1000\nnodata_value -9999\n'
    printf "$head%s\n%s\n%s\n%s\n" "$code $code $code $code 0 0 0 0" "$code $code $code $code 0 0 0 0" \
        "$code $code $code $code 0 0 0 0" "$code -9999 $code $code 0 0 0 0" >"$d/irrcodes.asc"
    sed -i 's/^1        lakes on/0        lakes off/; s/^1     start month/7     start month/; s/^7     end month/7     end month/' "$d/run.txt"
    sed -i 's/^1     end month/7     end month/' "$d/run.txt"
    sed -i '/^ SP 1 /d; /^\[abstraction_rule_reservoir_1\]/,$d' "$d/run.txt"
    echo "[end_of_descriptions]" >>"$d/run.txt"
    sed -i 's/^0        no irrigation$/1        irrigation on\n60       time interval\nirr_gw.stat 2001 groundwater\nirr_sw.stat 2001 surface water\n[irrigation_table]\n1 plots\n1 plot 1 2 30 50\n1\n7 1 20/' "$d/run.txt"
    sed -i '/^60       time interval$/{x;s/^/x/;/^xx$/{x;d};x}' "$d/run.txt"
    sed -i 's/^ie0.asc interception_evaporation0/irrcodes.asc irrigation_codes fillcode = 0 readcode = 1 defaultValue = 0\nie0.asc interception_evaporation0/' "$d/run.txt"
    sed -i '/^\[standard_grids\]/{n;s/^15$/16/}' "$d/run.txt"
    sed -i 's/^2000 1 1 \([0-9]*\) 0.3/2000 7 1 \1 0.3/' "$d/observed.txt"
    sed -i 's/^2000 1 1 /2000 7 1 /' "$d/step_stations.txt"
}

# go <dir> <np>: runs the program in dir; its output becomes out.txt here.
go() {
    cd "$1"
    run "$2" run.txt
    cd ..
    mv "$1/out.txt" out.txt
}
# column <file> <n>: field n of the data rows (year > 0) of a table.
column() { awk -F'\t' -v n="$2" '$1 + 0 > 1000 { print $n + 0 }' "$1"; }

# --- A "[lake_model]" section without its readgrids line stops the run: the
# value is not taken from the next section.
prepare_lake lakeshort
sed -i '/^0.08     albedo of open water$/,/^0        readgrids/d' lakeshort/run.txt
grep -A1 '^2        initialization method' lakeshort/run.txt | grep -q '^\[snow_model\]' ||
    fail "the short lake section was not made"
go lakeshort 1
expect_status 17 "lake section without readgrids"
expect_text "error in control file, readgrids for ; routing_modelnot found!" "lake section without readgrids"

# --- Lake on one and two instances.
for np in 1 2; do
    prepare_lake "lake$np"
    go "lake$np" "$np"
    expect_status 0 "lake run on $np instances"
    rm -rf "lakeout$np" && mkdir "lakeout$np"
    for f in W_V_Table_01.dat res1.txt routed.txt qd.stat gwstand.stat theta.txt etr.txt pond.stat \
        pond_20000101.0100 pond_20000101.0600; do
        [ -s "lake$np/$f" ] && cp "lake$np/$f" "lakeout$np/" || fail "lake run on $np instances: no $f"
    done
done
expect_same_outputs lakeout1 lakeout2 10
grep -q 'lakeCellsPerMPIRank\[1\] 3' lake2/Quorv_Diag_0.xml ||
    fail "the lake does not straddle the instances (3 of its cells on the second)"
T=lakeout1/W_V_Table_01.dat
[ "$(head -1 "$T")" = "waterlevel-volume-table lake 1" ] || fail "table title: $(head -1 "$T")"
# Level 515 (the level surface) holds the depths 2 3 2 / 3 5 3 / 2 3 2 m
# over 1 km² cells: 25e6 m³; 1 cm lower every cell loses 1e4 m³.
awk -F'\t' '$1 == 515 && $2 + 0 != 2.5e7 { exit 1 } $1 == 514.99 && $2 + 0 != 2.491e7 { exit 1 }' "$T" ||
    fail "level/volume table against the bathymetry"
grep -qP '^515\t' "$T" && grep -qP '^514.99\t' "$T" || fail "table rows at 515 and 514.99 missing"
[ "$(column lakeout1/res1.txt 1 | wc -l)" -eq 6 ] || fail "reservoir table: not one row per step"
# The section "[lake_model]" gives readgrids 0: the lake starts at its V0 of
# 2e7 m3 (not from the empty ponding of the cells), lowered in the first
# hour by its release of about 1.4e6 m3.
column lakeout1/res1.txt 7 | head -1 | awk '$1 < 1.8e7 || $1 > 2e7 { exit 1 }' ||
    fail "the lake does not start at its V0: $(column lakeout1/res1.txt 7 | head -1)"
# The lake takes in the river of its subbasin.
column lakeout1/res1.txt 8 | awk '$1 <= 0 { exit 1 }' || fail "no inflow into the lake"
# The lake's balance closes: from one row to the next the volume changes by
# Qin + QGW + PREC - ETR - Irrig - Abstr - Qout, and the Err column stays
# small against these terms (on one and two instances alike: the tables
# are the same). The ground beneath the lake exchanges a few mm
# per hour at most (here it takes the 0.1 mm the saturated column passes on
# as baseflow), not the whole lake many times over.
awk -F'\t' '$1 + 0 > 1000 {
        terms = $8 + $17 + $23 - $20 - $14 - $29 - $11
        scale = ($8 < 0 ? -$8 : $8) + ($17 < 0 ? -$17 : $17) + $23 + ($20 < 0 ? -$20 : $20) + $11 + 1
        err = $32 < 0 ? -$32 : $32
        if (err > 1e-6 * scale) { print "Err " $32 " against " scale; exit 1 }
        # The table prints six digits: the volumes differ by their rounding.
        if (n++ > 0) { d = $7 - v - terms; if ((d < 0 ? -d : d) > 1e-5 * (scale + $7 + v)) { print "dV " d; exit 1 } }
        if (-$17 > 9e6 * 5e-3 || $17 > 0) { print "QGW " $17; exit 1 }
        v = $7
    }' lakeout1/res1.txt || fail "the lake balance does not close"

# --- An observed lake level of 514 m imposed at hour 3 by a reservoir rule
# of the data assimilation, on one and two instances: the lake then holds
# the volume below 514 m, depths 1 2 1 / 2 4 2 / 1 2 1 m over 1 km² cells.
for np in 1 2; do
    prepare_lake "obs$np"
    printf 'observed lake level\nw w w w 1\nw w w w 2\nw w w w 3\nw w w w w\n2000 1 1 3 514\n' >"obs$np/level.txt"
    printf '[data_assimilation]\n1        flow control\n60       time interval\n1        number of rules\n' >>"obs$np/run.txt"
    printf '%s\n' \
        'reservoir {' ' lake-ID = 1; AverageWaterTable = 0; listfilename = level.txt;' '}' >>"obs$np/run.txt"
    go "obs$np" "$np"
    expect_status 0 "lake level imposed on $np instances"
done
cmp -s obs1/res1.txt obs2/res1.txt || fail "imposed level: reservoir tables differ on 1 and 2 instances"
paste <(column obs1/res1.txt 7) <(column lakeout1/res1.txt 7) | awk '
    NR <= 2 && $1 != $2 { exit 1 }
    NR >= 3 && ($1 < 1e7 || $1 > 1.6e7) { exit 1 }' ||
    fail "the lake does not take the observed level from hour 3 on: $(column obs1/res1.txt 7 | tr '\n' ' ')"

# --- The same level from a list in the "bafu" layout (three header lines,
# fixed columns: year 22-25, month 27-28, day 30-31, hour 33-34, level
# 39-47), with a record before the start and hours without a level (nodata):
# those are consumed and leave the lake alone, so the lake follows exactly
# the run above, on one and two instances.
for np in 1 2; do
    d="bafu$np"
    prepare_lake "$d"
    {
        printf 'Station 2135 lake level\nm above sea level, hourly means\n\n'
        for rec in "1999 12 31 23 513" "2000 1 1 1 -9999" "2000 1 1 2 -9999" "2000 1 1 3 514" \
            "2000 1 1 4 -9999" "2000 1 1 5 -9999"; do
            set -- $rec
            printf '%-22s%04d.%02d.%02d %02d:00 %9.3f\n' "2135 lake - outlet" "$1" "$2" "$3" "$4" "$5"
        done
    } >"$d/level.txt"
    printf '[data_assimilation]\n1        flow control\n60       time interval\n1        number of rules\n' >>"$d/run.txt"
    printf '%s\n' 'reservoir {' ' lake-ID = 1; AverageWaterTable = 0; listfilename = level.txt;' \
        ' options { format = bafu; skiprows = 0; };' '}' >>"$d/run.txt"
    go "$d" "$np"
    expect_status 0 "bafu level list on $np instances"
    cmp -s obs1/res1.txt "$d/res1.txt" || fail "bafu level list on $np instances: not the lake of the quorv list"
done

# --- Irrigation from the river, one and three instances, and without it.
for np in 1 3; do
    prepare_irrigation "irr$np" 1
    go "irr$np" "$np"
    expect_status 0 "irrigation run on $np instances"
    rm -rf "irrout$np" && mkdir "irrout$np"
    cp irr$np/irr_sw.stat irr$np/irr_gw.stat irr$np/routed.txt irr$np/qd.stat irr$np/gwstand.stat "irrout$np/"
done
expect_same_outputs irrout1 irrout3 5
prepare_irrigation dry0 0
go dry0 1
expect_status 0 "run without irrigated cells"
# Amounts on the coded cells (subbasin 1) only, from the river, none from
# groundwater; the date table's day starts with the first step, on the river
# the routing's start-up passes left.
column irrout1/irr_sw.stat 5 | awk '$1 <= 0 { exit 1 }' || fail "no river water on the plot"
column irrout1/irr_sw.stat 6 | awk '$1 != 0 { exit 1 }' || fail "river water on cells without code"
column irrout1/irr_gw.stat 5 | awk '$1 != 0 { exit 1 }' || fail "groundwater used for a river plot"
column dry0/irr_sw.stat 5 | awk '$1 != 0 { exit 1 }' || fail "irrigation without coded cells"
# The river of subbasin 1 is lowered by what the plot takes, not below 0.
paste <(column irrout1/routed.txt 5) <(column dry0/routed.txt 5) |
    awk '$1 >= $2 || $1 < 0 { exit 1 }' || fail "the river of the irrigated subbasin is not lowered"

# --- Irrigation from the reservoir of subbasin 2, whose description holds
# 31 km2 with subbasin 1 upstream and 16 km2 of its own, where the fields
# lie: every hour the reservoir pays what the fields receive (the zone mean
# in mm over the 16 km2 of subbasin 2), on one and two instances.
for np in 1 2; do
    d=resirr$np
    prepare_irrigation "$d" 0
    printf 'ncols 8\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1000\nnodata_value -9999\n%s\n%s\n%s\n%s\n' \
        "0 0 0 0 1 1 1 1" "0 0 0 0 1 1 1 1" "0 0 0 0 1 1 1 1" "0 -9999 0 0 1 1 1 1" >"$d/irrcodes.asc"
    sed -i 's/^TG 2 (AE=31.0, AErel=1.0) OL 1 .*/&\n SP 1 (file = res1.txt , V0 = 20000000, A0 = 9000000, C0 = 0 0 0 0 0 0 0 0 0, dTmin = 6)/' "$d/run.txt"
    printf '[abstraction_rule_reservoir_1]\n2\n0 0\n1e9 20000\n' >>"$d/run.txt"
    go "$d" "$np"
    expect_status 0 "irrigation from a reservoir on $np instances"
    rm -rf "resirrout$np" && mkdir "resirrout$np"
    cp $d/irr_sw.stat $d/res1.txt $d/routed.txt "resirrout$np/"
done
expect_same_outputs resirrout1 resirrout2 3
# Columns: irr_sw.stat 6 subbasin 2 (mm, six decimals, printed by column to
# six digits: 0.08 m3 over 16 km2 for values below 10); res1.txt 14 Irrig
# (m3, six digits). Charged over the 31 km2 it would pay 25,833 m3.
paste <(column resirrout1/irr_sw.stat 6) <(column resirrout1/res1.txt 14) |
    awk '{ e = $1 * 16e3; t = 16e3 * 5e-6 + ($2 > 0 ? 0.5 * 10 ^ (int(log($2) / log(10)) - 5) : 0)
           if ((e - $2) > t || ($2 - e) > t) { print NR ": fields " e " m3, reservoir " $2 " m3"; bad++ }; s += $2 }
        END { exit bad > 0 || !(s > 0) }' || fail "the reservoir does not pay what the fields of subbasin 2 receive"

# --- The other rules end to end, each on one and three instances with the
# same amounts, ponding and soil moisture: a schedule text from groundwater
# (24 mm a day on 1 July for three days: 1 mm in every hourly step), a
# soil-moisture trigger from the river (the root zone lies below the content
# at 0.5 m suction: the deficit up to 0.1 m suction starts with the first
# step, on the river of the routing's start-up passes, and keeps its rate), and a ratio trigger from groundwater (a read ratio of real to
# potential evapotranspiration of 0.5 starts it on a root zone below field
# capacity, 25 layers over a deep table; without evapotranspiration the soil
# model's ratio is 1 from then on, so the started rate runs on until the root
# zone reaches field capacity and then stops).
# prepare_rule <dir> <table entry>
prepare_rule() {
    local d=$1 entry=$2
    prepare_irrigation "$d" 1
    ENTRY="$entry" perl -0pi -e 's/1 plot 1 2 30 50\n1\n7 1 20\n/$ENV{ENTRY}\n/' "$d/run.txt"
    grep -qF "$entry" "$d/run.txt" || fail "$d: table entry not replaced"
    sed -i 's/^sb1.stat 0/sb1.stat 2001/; /^irrig.asc$/{n;s/^0$/2/}' "$d/run.txt"
}
rules=(
    "schedule|1 plot 2 1 30 50 starting from 07 01 with 24 mm 3 times every 1 days"
    "moisture|1 plot 3 2 0.5 0.1"
    "ratio|1 plot 4 1 0.9"
)
for entry in "${rules[@]}"; do
    IFS='|' read -r name rule <<<"$entry"
    for np in 1 3; do
        d="$name$np"
        prepare_rule "$d" "$rule"
        if [ "$name" = ratio ]; then
            sed -i 's/layers = 5; thickness = 0.4;/layers = 25; thickness = 0.4;/; s/^6     end hour/7     end hour/' "$d/run.txt"
            sed -i 's/^irrcodes.asc irrigation_codes/etr2etp.asc ETR2ETP fillcode = 0 readcode = 0 defaultValue = 0.5\n&/' "$d/run.txt"
            sed -i '/^\[standard_grids\]/{n;s/^16$/17/}' "$d/run.txt"
            # 2 mm of rain an hour with the watering fill the root zone up to
            # the upper content within the sixth step (the fixed precipitation
            # grid keeps its value; it no longer grows by each watering).
            sed -i 's/^\(prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = \)0.5$/\12/' "$d/run.txt"
            grep -q "defaultValue = 2$" "$d/run.txt" || fail "$d: rain not set"
        fi
        go "$d" "$np"
        expect_status 0 "$name rule on $np instances"
        rm -rf "$d.out" && mkdir "$d.out"
        for f in irr_sw.stat irr_gw.stat routed.txt qd.stat gwstand.stat pond.stat sb1.stat irrig_20000701.0200 \
            pond_20000701.0200 pond_20000701.0600; do
            [ -s "$d/$f" ] && cp "$d/$f" "$d.out/" || fail "$name rule on $np instances: no $f"
        done
    done
    expect_same_outputs "${name}1.out" "${name}3.out" 10
done
# irrigated | from groundwater | from the river (subbasin 1, field 5; field 6
# is subbasin 2 without code)
column schedule1/irr_gw.stat 5 | awk '$1 != 1 { exit 1 }' || fail "schedule text: not 1 mm from groundwater every step"
column schedule1/irr_sw.stat 5 | awk '$1 != 0 { exit 1 }' || fail "schedule text: river water on a groundwater plot"
column moisture1/irr_gw.stat 5 | awk '$1 != 0 { exit 1 }' || fail "moisture trigger: groundwater on a river plot"
# The moisture trigger starts one rate on every plot cell with the first
# step and keeps it (the running rates of the storage content file, about
# 2.01 mm an hour). The river of the start-up passes holds a few hundredths
# of that, so every hour the plot gets the rate cut to the river's share:
# more than 0 in each of the six hours, never the whole rate, changing with
# the river (0.0787 to 0.0840 mm), and the run ends owing the river a little.
rates=$(sed -n '/^\[irrigation_state\]/,/^transpiration ratio/p' moisture1/storage.txt_0 | sed -n 3,6p |
    awk '{ for (c = 1; c <= 4; c++) if ($c != 0) printf "%.6f\n", $c }' | sort -u)
[ "$(echo "$rates" | wc -l)" -eq 1 ] && awk -v r="$rates" 'BEGIN { exit !(r > 1.9 && r < 2.1) }' ||
    fail "moisture trigger: not one kept rate on the plot: $(echo $rates)"
column moisture1/irr_sw.stat 5 | awk -v r="$rates" '$1 <= 0 || $1 >= r { bad = 1 } END { exit bad || NR != 6 }' ||
    fail "moisture trigger: not a share of the kept rate from the first step on: $(column moisture1/irr_sw.stat 5 | tr '\n' ' ')"
grep -q "the run ends with river water owed to irrigation" moisture1/Quorv_Diag_0.xml ||
    fail "moisture trigger: the river was not short"
column ratio1/irr_gw.stat 5 | awk 'NR == 1 { r = $1 } NR <= 6 && ($1 <= 0 || $1 != r) { exit 1 } NR == 7 && $1 != 0 { exit 1 }' ||
    fail "ratio trigger: not started, kept and stopped: $(column ratio1/irr_gw.stat 5 | tr '\n' ' ')"
for name in schedule moisture ratio; do
    column "${name}1/irr_sw.stat" 6 | awk '$1 != 0 { exit 1 }' || fail "$name: water on cells without code"
    column "${name}1/irr_gw.stat" 6 | awk '$1 != 0 { exit 1 }' || fail "$name: water on cells without code"
    # The water reaches the soil: the irrigated root zone gains more than the
    # one beside it.
    paste <(column "${name}1/sb1.stat" 5) <(column "${name}1/sb1.stat" 6) |
        awk 'NR == 1 { a = $1; b = $2 } END { if ($1 - a <= $2 - b) exit 1 }' ||
        fail "$name: the irrigated root zone does not gain"
done

# --- Irrigation with the routing off stops with 60 on any instance count.
for np in 1 2; do
    prepare_irrigation "off$np" 1
    sed -i '/^\[routing_model\]/{n;s/^1$/0/}' "off$np/run.txt"
    go "off$np" "$np"
    expect_status 60 "irrigation without routing on $np instances"
    expect_text "if irrigation is modelled, also routing has to be modelled!" "irrigation without routing on $np"
    expect_text "(Adress of array maxirrig[] is NULL" "irrigation without routing on $np"
done
finish
