#!/bin/bash
# Twelve daily steps of a winter on a 4 x 6 grid of two zones, every cell
# with the same station temperature and precipitation:
# - the degree-day method gives, day by day, the storage, outflow, melt,
#   rain and snow, snow days, snow age and albedo of a model computed by hand
#   in this script (one value for every cell, so every zone mean is it);
# - the degree-day method with slides and permafrost moves snow downhill
#   within the zones, keeps the domain's snow (precipitation = storage change
#   + outflow every step, the released snow = deposited + moving snow), thaws
#   the ground by 0.08 m x sqrt(snow-free days), and writes the same grids
#   and statistics, byte for byte, on 1 and 2 instances with 1 and 4 threads;
# - the energy balance with slides closes the water balance with the
#   sublimation it writes.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/snow_lib.sh"

# ---------------------------------------------------------------- degree-day
T=(-5 -3 4 2 0.5 -8 -2 6 3 8 0 5)
P=(20 12 0 10 6 30 4 0 2 0 0 0)
prepare dd 1
run_in dd 1 1
S=0 L=0 age=0
for i in "${!T[@]}"; do
    d=$((i + 1))
    # The hand model of one cell: split around T0R = 1 with a half width of
    # 1, melt 3 mm per degree above 0, 10 % of the solid storage held as
    # liquid water, a snow day above 5 mm, the age restarted by new snow,
    # the albedo 0.4 + 0.5 exp(-k age) on snow, 0.2 of the meadow without.
    read -r S L snow rain out melt days age alb <<<"$(awk -v S="$S" -v L="$L" -v T="${T[$i]}" -v P="${P[$i]}" \
        -v age="$age" 'BEGIN {
            F = T > 2 ? 0 : (T <= 0 ? 1 : (2 - T) * 0.5)
            snow = F * P; rain = (1 - F) * P; S += snow; L += rain
            M = (T > 0 && S > 0) ? 3 * T : 0
            x = M < S ? M : S; L += x; S -= x; out = 0; melt = 0
            if (L > 0.1 * S) { out = L - 0.1 * S; if (x > 0) melt = x; L = 0.1 * S }
            w = S + L; days = w > 5 ? 1 : 0
            if (T <= 2 && P > 1 && w > 5) age = 0; else age += 1
            alb = w > 5 ? 0.4 + 0.5 * exp(-(T <= 0 ? 0.12 : 0.05) * age) : 0.2
            printf "%.9f %.9f %.9f %.9f %.9f %.9f %d %d %.9f", S, L, snow, rain, out, melt, days, age, alb }')"
    w=$(awk -v s="$S" -v l="$L" 'BEGIN { printf "%.9f", s + l }')
    for pair in "storage.stat $w" "outflow.stat $out" "meltonly.stat $melt" "snow.stat $snow" "rain.stat $rain" \
        "snowdays.stat $days" "snowage.stat $age" "albedo.stat $alb"; do
        file=${pair% *} want=${pair#* }
        values=$(row "dd/$file" "$d")
        [ -n "$values" ] || fail "no row of $file on day $d"
        for v in $values; do near "$v" "$want" 0.0011 "$file on day $d"; done
    done
done
# Fixed points of the same sequence: day 3 melts 12 mm of 32 and keeps 2 mm
# of liquid water; day 4 is rain (T = T0R + transzone) on 20 mm and melts 6.
for check in "storage.stat 3 22" "outflow.stat 3 10" "storage.stat 4 15.4" "outflow.stat 4 16.6" \
    "meltonly.stat 4 6" "snow.stat 5 4.5" "storage.stat 10 0"; do
    set -- $check
    values=$(row "dd/$1" "$2")
    near "${values%% *}" "$3" 0.0011 "$1 on day $2 by hand"
done
[ "$(tail -n +4 dd/storage.stat | wc -l)" -eq 12 ] || fail "statistics rows of the degree-day run"
[ ! -e dd/inputmass.stat ] || fail "the degree-day method writes slide statistics"

# A warm start on 7 January from the grids the run wrote on 6 January
# (storages, snow days, snow age under the names of their items) goes on as
# the run itself did.
prepare warm 1
for name in solid liquid total snowdays snowage; do cp "dd/${name}_20010106.2400" "warm/$name.asc"; done
sed -i -e 's/^0        readgrid: an empty snow cover$/1        readgrid: read the start state/' \
    -e '/^\[model_time\]/,/^\[/ s/^1     start day/7     start day/' warm/run.txt
grep -q "^1        readgrid" warm/run.txt && grep -q "^7     start day" warm/run.txt || fail "warm start not set up"
run_in warm 1 1
for d in 7 8 9 10 11 12; do
    for file in storage.stat outflow.stat snowage.stat albedo.stat; do
        near "$(row "warm/$file" "$d" | cut -d' ' -f3)" "$(row "dd/$file" "$d" | cut -d' ' -f3)" 0.0011 \
            "warm start: $file on day $d"
    done
done

# ---------------------------------------------------------------- slides and permafrost
slide_grids=("sf1.asc slidefraction1 fillcode = 0 readcode = 0 defaultValue = 0.1"
    "sf2.asc slidefraction2 fillcode = 0 readcode = 0 defaultValue = 0.2"
    "sf3.asc slidefraction3 fillcode = 0 readcode = 0 defaultValue = 0.4"
    "sf4.asc slidefraction4 fillcode = 0 readcode = 0 defaultValue = 0.3"
    "thaw.asc ThawCoeffPermaFrost fillcode = 0 readcode = 0 defaultValue = 0.08"
    "thawdepth.asc PermafrostThawDepth fillcode = 0 readcode = 0 defaultValue = 0 writecode = 2")
runs=()
for np in 1 2; do
    for threads in 1 4; do
        dir="slides_${np}_$threads"
        prepare "$dir" 8 "${slide_grids[@]}"
        run_in "$dir" "$np" "$threads"
        runs+=("$dir")
    done
done

dir=slides_1_1
before=0 moved=0 inflow=0 outflowSum=0
for d in $(seq 1 12); do
    date=$(printf "200101%02d.2400" "$d")
    p=$(gridsum "$dir/precipitation_$date") w=$(gridsum "$dir/total_$date") o=$(gridsum "$dir/outflow_$date")
    input=$(gridsum "$dir/inputmass_$date") dep=$(gridsum "$dir/deposition_$date")
    mob=$(gridsum "$dir/mobilemass_$date")
    # 22 cells written with six digits.
    near "$(awk -v a="$w" -v b="$before" -v o="$o" 'BEGIN { print a - b + o }')" "$p" 0.02 \
        "precipitation = storage change + outflow on day $d"
    near "$(awk -v a="$dep" -v b="$mob" 'BEGIN { print a + b }')" "$input" 0.01 \
        "released snow = deposited + moving snow on day $d"
    moved=$(awk -v m="$moved" -v i="$input" 'BEGIN { print m + i }')
    inflow=$(awk -v s="$inflow" -v p="$p" 'BEGIN { print s + p }')
    outflowSum=$(awk -v s="$outflowSum" -v o="$o" 'BEGIN { print s + o }')
    before=$w
done
near "$(awk -v w="$before" -v o="$outflowSum" 'BEGIN { print w + o }')" "$inflow" 0.05 "mass balance of the run"
awk -v m="$moved" 'BEGIN { exit !(m > 50) }' || fail "the slides moved only $moved mm"
# The degree-day storage without slides is the zone mean with them: the
# slides stay within the zones until the first melt on day 3.
near "$(row "$dir/storage.stat" 2 | cut -d' ' -f1)" 32 0.0011 "zone storage with slides on day 2"
# The storages differ from cell to cell once snow has slid.
awk 'NR > 6 { for (c = 1; c <= NF; c++) if ($c != -9999) { v[$c] = 1 } } END { n = 0; for (k in v) n++; exit !(n > 5) }' \
    "$dir/total_20010102.2400" || fail "no cell-to-cell differences after slides"

# Thaw depth by hand from the snow days of every day (a snow day is a cell
# above 5 mm before the slides, as the cover count has it): snow cover days
# grow on a snow day and restart at 0 otherwise; on a day without cover the snow-free
# days grow and the ground thaws 0.08 sqrt(snow-free days) m; 3 days of cover
# restart both.
files=()
for d in $(seq 1 12); do files+=("$dir/snowdays_$(printf "200101%02d.2400" "$d")"); done
awk -v last="$dir/thawdepth_20010112.2400" '
    FNR == 1 { f++ }
    FNR > 6 && f <= 12 { for (c = 1; c <= NF; c++) {
        k = (FNR - 6) "," c
        if ($c == -9999) { skip[k] = 1; continue }
        if ($c > 0) cover[k] += 1; else cover[k] = 0
        if (cover[k] == 0) { free[k] += 1; thaw[k] = 0.08 * sqrt(free[k]) }
        if (cover[k] >= 3) { free[k] = 0; thaw[k] = 0 } } }
    FNR > 6 && f == 13 { for (c = 1; c <= NF; c++) {
        k = (FNR - 6) "," c
        if (skip[k]) continue
        d = $c - thaw[k]; if (d > 1e-5 || d < -1e-5) { print "thaw depth of cell " k ": " $c ", by hand " thaw[k]; bad = 1 }
        if (thaw[k] > 0.1) deep = 1 } }
    END { exit bad || !deep }' "${files[@]}" "$dir/thawdepth_20010112.2400" || fail "thaw depth"
grep -q . "$dir/thawdepth.stat" || fail "no thaw depth statistics"

# ---------------------------------------------------------------- energy balance
# The energy balance with slides (method 6) with constant humidity, wind,
# cloudiness and radiation grids: the sublimation it writes closes the water
# balance, precipitation = storage change + outflow + sublimation, every
# step (condensation counts negative).
prepare eb 6 "${slide_grids[@]:0:4}" \
    "cl.asc cloudiness fillcode = 0 readcode = 0 defaultValue = 0.5" \
    "rh.asc air_humidity fillcode = 0 readcode = 0 defaultValue = 0.6" \
    "ws.asc wind_speed fillcode = 0 readcode = 0 defaultValue = 3" \
    "gr.asc AspectCorrectedGlobalRadiation fillcode = 0 readcode = 0 defaultValue = 1500" \
    "se.asc snow_evaporation fillcode = 0 readcode = 0 defaultValue = 0 writecode = 2"
run_in eb 1 1
before=0 sublimated=0
for d in $(seq 1 12); do
    date=$(printf "200101%02d.2400" "$d")
    p=$(gridsum "eb/precipitation_$date") w=$(gridsum "eb/total_$date") o=$(gridsum "eb/outflow_$date")
    e=$(gridsum "eb/se_$date")
    near "$(awk -v a="$w" -v b="$before" -v o="$o" -v e="$e" 'BEGIN { print a - b + o + e }')" "$p" 0.02 \
        "energy balance: precipitation = storage change + outflow + sublimation on day $d"
    sublimated=$(awk -v s="$sublimated" -v e="$e" 'BEGIN { print s + (e > 0 ? e : -e) }')
    before=$w
done
awk -v s="$sublimated" 'BEGIN { exit !(s > 10) }' || fail "energy balance: hardly any sublimation ($sublimated mm)"

for dir in "${runs[@]}"; do rm -f "$dir"/Quorv_Diag_*.xml "$dir"/MPIRegions_* "$dir"/out*.txt; done
for dir in "${runs[@]:1}"; do expect_same_outputs "${runs[0]}" "$dir" 150; done

finish
