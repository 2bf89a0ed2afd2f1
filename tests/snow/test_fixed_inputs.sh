#!/bin/bash
# A precipitation grid nobody rewrites (a fixed grid of the configuration)
# stays the input it was read as, whatever the modules of a step make of it
# for the rest of that step: the precipitation correction multiplies it, the
# deposition index of snow method 10 raises the snowfall. Each of them once
# compounded the grid from step to step (10 mm a day corrected by 1.1 every
# day, or raised by half its snowfall every day, grew to 100 mm and more in
# twelve days). Twelve daily steps of the snow catchment with 10 mm a day
# from a fixed grid; each row: the case, the correction's a and c, the snow
# method, the deposition index (- for none), the temperature (a fixed value
# in every step, or "stations" for the station's series of warm and cold
# days), and the precipitation of every day (the standard grid's table,
# written at the end of the step), or "split" for 11 mm plus half the day's
# snowfall. In every case and on every day the snow model's snow and rain
# tables add up to the precipitation table; the last case gives the same
# bytes on one and on two instances.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/snow_lib.sh"

# fixed_case <dir> <a> <c> <method> <deposition> <temperature> <np>
fixed_case() {
    local dir=$1 a=$2 c=$3 method=$4 deposition=$5 temperature=$6 np=$7
    local grids=("prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 10 statfile = prec.stat statcode = 2001")
    [ "$deposition" = - ] || grids+=("dep.asc deposition_index fillcode = 0 readcode = 0 defaultValue = $deposition")
    prepare "$dir" "$method" "${grids[@]}"
    # Precipitation from the grid only: the temperature is the one variable
    # interpolated, and gives the run its dates.
    awk -v a="$a" -v c="$c" '
        /^\[meteo_data_count\]/ { print; getline; print 1; next }
        /^\[meteo_names\]/ { print; getline; print; getline; next }
        /^\[precipitation_correction\]/ {
            print; getline; print (a == 1 && c == 1 ? 0 : 1) " do it"; getline; print "0 threshold"
            getline; print a " a"; getline; print "0 b"; getline; print c " c"; getline; print "0 d"; next }
        /^\[precipitation\]/ { skip = 1 }
        /^\[routing_model\]/ { skip = 0 }
        skip { next }
        { print }' "$dir/run.txt" >"$dir/run.tmp" && mv "$dir/run.tmp" "$dir/run.txt"
    if [ "$temperature" != stations ]; then
        awk -v t="$temperature" 'NR <= 4 { print; next } { $5 = t; print }' "$dir/snow_stations.txt" \
            >"$dir/t.tmp" && mv "$dir/t.tmp" "$dir/snow_stations.txt"
    fi
    run_in "$dir" "$np" 1
}

while read -r name a c method deposition temperature expected counts; do
    for np in $counts; do
        dir="${name}_$np"
        fixed_case "$dir" "$a" "$c" "$method" "$deposition" "$temperature" "$np"
        for zone in 1 2; do
            for d in $(seq 1 12); do
                p=$(stat_value "$dir/prec.stat" "$d" "$zone")
                s=$(stat_value "$dir/snow.stat" "$d" "$zone")
                r=$(stat_value "$dir/rain.stat" "$d" "$zone")
                [ -n "$p" ] && [ -n "$s" ] && [ -n "$r" ] || { fail "$dir: a table row of day $d is missing"; continue; }
                want=$expected
                [ "$expected" = split ] && want=$(awk -v s="$s" 'BEGIN { print 11 + s / 1.5 * 0.5 }')
                near "$p" "$want" 0.0011 "$dir: zone $zone, day $d: the precipitation table"
                near "$(awk -v s="$s" -v r="$r" 'BEGIN { print s + r }')" "$p" 0.0011 \
                    "$dir: zone $zone, day $d: snow + rain against the precipitation table"
            done
        done
        rm -f "$dir"/Quorv_Diag_*.xml "$dir"/MPIRegions_* "$dir"/out*.txt "$dir"/quorv.lock
    done
    [ "$counts" = "1 2" ] && expect_same_outputs "${name}_1" "${name}_2" 100
done <<'CASES'
corr 1.1 1.1 1 - -5 11 1
dep 1 1 10 0.5 -5 15 1
both 1.1 1.1 10 0.5 -5 16.5 1
both_days 1.1 1.1 10 0.5 stations split 1 2
CASES

finish
