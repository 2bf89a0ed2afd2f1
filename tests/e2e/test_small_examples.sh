#!/bin/bash
# The small further examples of examples/small/, each shortened and run on
# one instance in a directory laid out as scripts/example.sh lays it (the
# inputs from examples/tools/make_small_examples.py, the control file next
# to them): the run ends normally and writes its main output, and that
# output shows what the example is about.
source "$(dirname "$0")/e2e_lib.sh"
EXAMPLES="$SRC/examples"

# prepare <name> <sed script on the control file> [example]: the run
# directory <name> of the example of that name (or of the one given).
prepare() {
    local example=${3:-$1}
    rm -rf "$1"
    /usr/bin/python3 "$EXAMPLES/tools/make_small_examples.py" "$example" "$1" || fail "$1: inputs not written"
    sed -e "$2" "$EXAMPLES/small/$example.txt" >"$1/$1.txt"
}

# go <name> [instances]: one instance unless given, one thread; the run must
# end normally.
go() {
    cd "$1"
    OMP_NUM_THREADS=1 run "${2:-1}" "$1.txt"
    cd ..
    mv "$1/out.txt" "$1.out"
    cp "$1.out" out.txt
    expect_status 0 "$1"
    expect_text "reached end of simulation sucessfully" "$1"
    expect_no_text "FATAL" "$1"
}

# rows <file> <field>: field n of the data rows (year > 1000) of a table.
rows() { awk -F'\t' -v n="$2" '$1 + 0 > 1000 { print $n + 0 }' "$1"; }

# need <dir> <files...>: each file written and not empty.
need() {
    local d=$1 f
    shift
    for f in "$@"; do [ -s "$d/$f" ] || fail "$d: no $f"; done
}

# --- Irrigation: the whole of July, four irrigation dates on a plot that
# starts dry.
prepare irrigation ''
go irrigation
need irrigation irr_sw.stat irr_gw.stat sb1.stat routed.txt qd.stat
[ "$(rows irrigation/irr_sw.stat 5 | wc -l)" -eq 744 ] || fail "irrigation: not one row per hour of 31 days"
# 25 mm from the river on 8 July over the plot (subbasin 1; the table
# rounds each hour to 1e-6 mm), none elsewhere and none from groundwater.
awk -F'\t' '$1 + 0 > 1000 && $3 + 0 == 8 { s += $5 } END { exit !(s > 24.8 && s < 25.2) }' \
    irrigation/irr_sw.stat || fail "irrigation: not 25 mm on 8 July"
rows irrigation/irr_sw.stat 6 | awk '$1 != 0 { exit 1 }' || fail "irrigation: river water off the plot"
rows irrigation/irr_gw.stat 5 | awk '$1 != 0 { exit 1 }' || fail "irrigation: groundwater used"
# Without rain the soil of the unwatered subbasin dries.
paste <(rows irrigation/sb1.stat 6 | head -1) <(rows irrigation/sb1.stat 6 | tail -1) |
    awk '$2 >= $1 { exit 1 }' || fail "irrigation: the unwatered soil does not dry"
# The unwatered soil dries every hour; the plot's root zone (0.6 m) takes up
# each watering of 25 mm (about 0.04 of water content) and dries again by the
# next one, and never comes near saturation (0.45) through the month: no
# water stands on it and none runs off.
awk -F'\t' '$1 + 0 > 1000 { if (n++ && $6 > prev + 1e-9) bad = 1; prev = $6 } END { exit bad || n != 744 }' \
    irrigation/sb1.stat || fail "irrigation: the unwatered soil gains water"
awk -F'\t' '$1 + 0 > 1000 && $5 >= 0.3 { exit 1 }' irrigation/sb1.stat || fail "irrigation: the plot is (nearly) saturated"
day_end() { awk -F'\t' -v d="$2" '$1 + 0 > 1000 && $3 + 0 == d && $4 + 0 == 24 { print $5 }' "$1"; }
for pair in "7 8" "14 15" "21 22"; do
    set -- $pair
    awk -v before="$(day_end irrigation/sb1.stat "$1")" -v after="$(day_end irrigation/sb1.stat "$2")" \
        'BEGIN { exit !(after > before + 0.02) }' || fail "irrigation: the plot does not take up the watering of day $2"
done
awk -v wet="$(day_end irrigation/sb1.stat 8)" -v dry="$(day_end irrigation/sb1.stat 14)" 'BEGIN { exit !(dry < wet - 0.02) }' ||
    fail "irrigation: the plot does not dry between the waterings"
rows irrigation/qd.stat 5 | awk '$1 != 0 { exit 1 }' || fail "irrigation: water runs off the plot"
# The month's water balance closes per subbasin beyond the rounding of the
# tables (the irrigation table's 1e-6 mm an hour): the river water given to
# the plot is the soil's gain and evapotranspiration.
/usr/bin/python3 "$EXAMPLES/tools/water_balance.py" --check 1e-6 irrigation >irrigation.balance ||
    fail "irrigation: water balance: $(cat irrigation.balance)"

# --- Irrigation from groundwater (origin 1), the water table 1.2 m below the
# ground, the first eight days (the waterings of 1 and 8 July): the water is pumped
# from the saturated zone of the plot's own columns, so it is no inflow of
# the subbasin. Counted as one, the balance was open by all of it.
prepare irrigation_gw 's/^1 plot 1 2 30 50/1 plot 1 1 30 50/;/^\[model_time\]/,/^\[/s/^31    end day/8     end day/' \
    irrigation
sed -i 's/^-10 .*/-1.2 -1.2 -1.2 -1.2 -1.2 -1.2 -1.2 -1.2/' irrigation_gw/gw.asc
go irrigation_gw
# Two waterings of 25 mm over the plot's 15 of 31 km2 (49.92 mm while the
# table rounded each hour to 0.01 mm; 50 mm to its six decimals now).
awk -F'\t' '$1 + 0 > 1000 { s += $5; t += $7 } END { exit !(s > 49.9 && s < 50.01 && t > 23.9 && t < 24.2) }' \
    irrigation_gw/irr_gw.stat || fail "irrigation_gw: not 50 mm from groundwater on the plot"
rows irrigation_gw/irr_sw.stat 5 | awk '$1 != 0 { exit 1 }' || fail "irrigation_gw: river water used"
/usr/bin/python3 "$EXAMPLES/tools/water_balance.py" --check 1e-6 irrigation_gw >irrigation_gw.balance ||
    fail "irrigation_gw: water balance: $(cat irrigation_gw.balance)"

# --- The irrigation example cut to its first 3 columns, on 2 instances: a
# row's strip list cannot hold the split, and the stop says what to do.
prepare narrow '' irrigation
for f in narrow/*.asc; do
    awk 'NR <= 6 { print ($1 == "ncols" ? "ncols 3" : $0); next } { print $1, $2, $3 }' "$f" >narrow/cut && mv narrow/cut "$f"
done
cd narrow
OMP_NUM_THREADS=1 run 2 narrow.txt
cd ..
mv narrow/out.txt out.txt
expect_status "$(exit_status_of 120)" narrow
expect_text "MPI-Regions: to much strips to be stored in a grid row" narrow
expect_text "Use fewer instances: at most 1 for this grid of 3 columns" narrow

# --- Glacier: the whole season (153 daily steps on 22 cells): the snow on
# the glacier melts by August and the ice beneath it starts to.
prepare glacier ''
go glacier
need glacier qice.stat qfirn.stat qglac.stat storage.stat total.max icemelt.asc
[ "$(rows glacier/qice.stat 5 | wc -l)" -eq 153 ] || fail "glacier: not one row per day of 153 days"
rows glacier/qice.stat 5 | awk '$1 < 0 { exit 1 } { s += $1 } END { exit !(s > 0) }' ||
    fail "glacier: no ice melt in subbasin 1"
rows glacier/qice.stat 6 | awk '$1 != 0 { exit 1 }' || fail "glacier: ice melt in subbasin 2 (firn only)"
# The season's water balance, the glacier's linear storages taken as what
# they received less the glacier runoff. The snow cover's tables weigh every
# cell by 1, so on the glacier cells they also hold a cover of no area that
# passes nothing on; counted with the glacier's snow part as well, the
# glacier cells' precipitation left twice (17 % of the water coming in).
/usr/bin/python3 "$EXAMPLES/tools/water_balance.py" --check 1e-6 glacier >glacier.balance ||
    fail "glacier: water balance: $(cat glacier.balance)"

# --- Assimilation: the first day. The lake starts at its V0 of 2e7 m3 and
# its outflow lowers it hour by hour until hour 6, when the observed level
# (514.69 m, as make_small_examples.py draws it) is imposed; the step's
# outflow then lowers it a little.
prepare assimilation '/^\[model_time\]/,/^\[/s/^3     end day/1     end day/'
go assimilation
need assimilation res1.txt routed.txt W_V_Table_01.dat qd.stat
[ "$(rows assimilation/res1.txt 1 | wc -l)" -eq 24 ] || fail "assimilation: not one reservoir row per hour"
grep -q '^2000 1 1 6 514.69$' assimilation/level.txt || fail "assimilation: the level series changed"
awk -F'\t' '$1 + 0 > 1000 && $3 + 0 == 1 && $4 + 0 == 1 && !($7 < 2e7 && $7 > 1.8e7) { bad = 1 }
             $1 + 0 > 1000 && $3 + 0 == 1 && $4 + 0 >= 2 && $4 + 0 < 6 && !($5 < last) { bad = 1 }
             $1 + 0 > 1000 && $3 + 0 == 1 && $4 + 0 < 6 { last = $5 }
             $1 + 0 > 1000 && $3 + 0 == 1 && $4 + 0 == 6 { w = $5 } END { exit bad || !(w > 514.2 && w <= 514.69) }' \
    assimilation/res1.txt || fail "assimilation: the lake does not start at V0, fall, and take the observed level at hour 6"
# The day's water balance closes in both subbasins and the catchment.
# Subbasin 2 holds the lake, whose inflow, outflow and assimilated water
# pass through the lake's table (res1.txt), not through the subbasin's
# tables: the tool counts them from it, each where the ponding table sees
# it (a routing step's flows at the end of the next step, an imposed level
# at the end of its own). Without them subbasin 2 was 125.8 mm open.
/usr/bin/python3 "$EXAMPLES/tools/water_balance.py" --check 1e-6 assimilation >assimilation.balance ||
    fail "assimilation: water balance: $(cat assimilation.balance)"
/usr/bin/python3 "$EXAMPLES/tools/water_balance.py" assimilation >assimilation.summary
grep -q "water the data assimilation added" assimilation.summary ||
    fail "assimilation: the assimilated water is not named"
# The lake's gain over the day: the 24 routing rows' inflow less outflow
# from hour 1 to 23 and the imposed water of hours 2 to 24 over subbasin 2
# (16 km2), by hand from the table.
expected=$(awk -F'\t' '$1 ~ /^ *2000/ { n++; if (n < 24) r += $8 - $11 - $14 - $29; if (n > 1) e += $32 }
                        END { printf "%.2f", (r + e) / 16e6 * 1000 }' assimilation/res1.txt)
got=$(awk '/the lake.s gain from the channel routing/ { getline; print $2 }' assimilation.summary)
[ -n "$got" ] && [ "$got" = "$expected" ] || fail "assimilation: the lake's gain in subbasin 2: $got mm, by hand $expected"

# --- The example catchment with the groundwater model: its first ten days on
# one and two instances, the same bytes on both.
for np in 1 2; do
    d=groundwater$np
    rm -rf "$d" && mkdir "$d"
    cp -r "$EXAMPLES/grids" "$d/"
    /usr/bin/python3 "$EXAMPLES/tools/make_groundwater_grids.py" "$EXAMPLES/grids" "$d/gwgrids" >/dev/null ||
        fail "$d: groundwater grids not written"
    sed -e "s|^\$set \$meteo = .*|\$set \$meteo = $EXAMPLES/meteo/|" \
        -e '/^\[model_time\]/,/^\[/{s/^31    end day/10    end day/;s/^12    end month/1     end month/;s/^2002  end year/2001  end year/}' \
        "$EXAMPLES/upper_sure_groundwater.txt" >"$d/$d.txt"
    echo 1 >"$d/MpiSpeedFactor.dat"
    go "$d" "$np"
    need "$d" gwin.stat gwex.stat gwstand.stat qg.stat routed.stat gwcontrol.txt
    # The aquifer layers hold what no table holds: taken by difference.
    /usr/bin/python3 "$EXAMPLES/tools/water_balance.py" --check 1e-6 "$d" >"$d.balance" ||
        fail "$d: water balance: $(cat "$d.balance")"
    /usr/bin/python3 "$EXAMPLES/tools/water_balance.py" "$d" >"$d.summary"
    grep -q "aquifer layers of the groundwater model, taken by difference" "$d.summary" ||
        fail "$d: the aquifer's change is not named"
    [ "$(rows "$d/gwex.stat" 5 | wc -l)" -eq 10 ] || fail "$d: not one row per day"
    [ "$(awk -F'\t' '$1 + 0 > 1000' "$d/gwcontrol.txt" | wc -l)" -eq 10 ] || fail "$d: control point rows"
    # The aquifer takes water in and gives water back to the soil and rivers.
    awk -F'\t' '$1 + 0 > 1000 { s += $NF } END { exit !(s > 0) }' "$d/gwin.stat" || fail "$d: no inflow into the aquifer"
    awk -F'\t' '$1 + 0 > 1000 { s += $NF } END { exit !(s > 0) }' "$d/gwex.stat" || fail "$d: no exfiltration"
    # Layer 2's last heads stay inside the layer: not below its bottom (the
    # ground less the soil column, at most 1.8 m, less its own thickness)
    # and at most a little above the ground where it leaks into a valley.
    # Leakage too strong for its storage once threw it hundreds of metres
    # below its bottom within three days.
    awk -F'\t' 'FNR <= 6 { next }
                FILENAME == ARGV[1] { dem[FNR] = $0; next }
                FILENAME == ARGV[2] { b[FNR] = $0; next }
                { split(dem[FNR], z); split(b[FNR], t)
                  for (i = 1; i <= NF; i++) {
                      if ($i == -9999 || t[i] == -9999) continue
                      n++
                      if ($i < z[i] - 1.8 - t[i] || $i > z[i] + 2) bad++ } }
                END { exit !(n > 0 && bad == 0) }' \
        "$d/grids/dem.asc" "$d/gwgrids/aquifer_thickness_2.asc" "$d/gwgrids/heads2.asc" ||
        fail "$d: heads of layer 2 outside the layer"
done
# The tables name their control file, which is named after its directory.
same_but_name() { cmp -s <(sed 's/groundwater[12]\.txt/groundwater.txt/' "$1") <(sed 's/groundwater[12]\.txt/groundwater.txt/' "$2"); }
for f in groundwater1/*.stat groundwater1/gwcontrol.txt; do
    same_but_name "$f" "groundwater2/${f#groundwater1/}" || fail "groundwater: ${f#groundwater1/} differs on 1 and 2 instances"
done

finish
