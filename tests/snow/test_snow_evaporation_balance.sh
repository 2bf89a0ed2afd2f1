#!/bin/bash
# The snow cover keeps the water with the evapotranspiration on, for every
# snow method (the slide methods 6, 7, 8, 9, 12 and 14 among them): per
# subbasin and day of twelve winter days on the 4 x 6 grid of two zones,
#   storage change = precipitation - outflow - snow evaporation
# from the statistics tables (precipitation as the snow model split it into
# snow and rain; the evaporation as the evapotranspiration module took it
# from the snow, or as the energy balance sublimated it). The evaporation
# lowers the solid storage after the snow's cell loop: the total storage
# and the slides must go on from what is left, or the evaporated snow
# comes back. The potential of HAMON, WENDLING and HAUDE (one per case in
# turn) is one demand: what the interception (every second case) and the
# snow give to it never exceed the potential evapotranspiration of the
# cell, every cell and day (the energy balance methods sublimate by their
# own balance and are left out of that check).
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/snow_lib.sh"

# The interception of the snow cover's outflow (method 1: evaporation
# against the potential transpiration of layer 1, which it lowers).
interception_section() {
    printf '[interception_model]\n1 switch\n1440 interval\n1 method\ntf.asc\n0\ntf.stat 0\nei.asc\n0\n'
    printf 'ei.stat 0\nsi.asc\n0\nsi.stat 0\n0.2 thickness\n0 readgrid\n'
}

grid() { echo "$1.asc $2 fillcode = 0 readcode = 0 defaultValue = $3"; }
common=("$(grid hum air_humidity 0.6)" "$(grid ws wind_speed 3)" "$(grid vp vapor_pressure 3)"
    "$(grid dep deposition_index 0)" "$(grid gr global_radiation 1500)" "$(grid t14 temperature_14 2)"
    "$(grid h14 air_humidity_14 0.6)")
slides=("$(grid sf1 slidefraction1 0.1)" "$(grid sf2 slidefraction2 0.2)" "$(grid sf3 slidefraction3 0.4)"
    "$(grid sf4 slidefraction4 0.3)")

# setup <method> <dir>: the run directory of a case.
setup() {
    local method=$1 dir=$2 interception='[interception_model]'
    case $method in
    6 | 7 | 8 | 9 | 12 | 14) prepare "$dir" "$method" "${common[@]}" "${slides[@]}" ;;
    *) prepare "$dir" "$method" "${common[@]}" ;;
    esac
    # The base file switches the evapotranspiration and the interception
    # off; the interception takes its share of the demand in every second
    # case.
    [ $((method % 2)) -eq 0 ] && interception=$(interception_section)
    awk -v section="$(et_section $((2 + method % 3)))" -v interception="$interception" '
        /^\[evapotranspiration\]$/ { print section; skip = 2; next }
        /^\[interception_model\]$/ { print interception; skip = interception == $0 ? 0 : 2; next }
        skip > 0 { skip--; next }
        { print }' "$dir/run.txt" >"$dir/run.tmp" && mv "$dir/run.tmp" "$dir/run.txt"
}

for method in $(seq 1 14); do
    etMethod=$((2 + method % 3))
    dir="m$method"
    setup "$method" "$dir"
    run_in "$dir" 1 1
    what="snow method $method, evapotranspiration method $etMethod"
    [ "$(grep -c '^2001' "$dir/storage.stat")" -eq 12 ] || fail "$what: storage rows"

    # Six values, each rounded by at most 0.0005.
    day_balances "$dir" "$what" 0.0031 evaporation
    for zone in 1 2; do
        awk -v a="${evaporated[zone]}" 'BEGIN { exit !(a > 0.05) }' ||
            fail "$what: zone $zone: no snow evaporated (${evaporated[zone]})"
    done

    case $method in 5 | 6 | 7 | 11) continue ;; esac
    # The grids of all days in one reading (a few programs per day cost
    # more than the run): each day's potential grid, then its real one.
    grids=()
    for d in $(seq 1 12); do
        date=$(printf "200101%02d.2400" "$d")
        if [ -s "$dir/etp_$date" ] && [ -s "$dir/etr_$date" ]; then
            grids+=("d=$d" "$dir/etp_$date" "$dir/etr_$date")
        else
            fail "$what: evapotranspiration grids of day $d"
        fi
    done
    [ "${#grids[@]}" -eq 0 ] && continue
    while IFS=$'\t' read -r kind text; do
        if [ "$kind" = day ]; then
            fail "$what: real evapotranspiration above the potential on day $text"
        else
            echo "$text"
        fi
    done < <(awk -v what="$what" '
        FNR == 1 { real = FILENAME ~ /\/etr_[^\/]*$/ }
        FNR > 6 && !real { for (c = 1; c <= NF; c++) p[d, FNR, c] = $c }
        FNR > 6 && real { for (c = 1; c <= NF; c++) {
            e = $c; if (p[d, FNR, c] + 0 == -9999) continue
            if (e + 0 > p[d, FNR, c] + 1e-5) { print "cell\t" what ", day " d ": real " e " above the potential " p[d, FNR, c]; bad[d] = 1 } } }
        END { for (k = 1; k <= 12; k++) if (k in bad) print "day\t" k }' "${grids[@]}")
done

# The evaporation, its hook into the snow storages and the slides give the
# same bytes on 2 and 3 instances with 2 threads as on one.
for np in 2 3; do
    setup 8 "m8_np$np"
    run_in "m8_np$np" "$np" 2
done
for dir in m8 m8_np2 m8_np3; do rm -f "$dir"/Quorv_Diag_*.xml "$dir"/MPIRegions_* "$dir"/out*.txt "$dir"/quorv.lock; done
for dir in m8_np2 m8_np3; do expect_same_outputs m8 "$dir" 150; done

finish
