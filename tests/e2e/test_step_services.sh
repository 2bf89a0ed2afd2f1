#!/bin/bash
# A run of several steps with the configuration's services of every step: a
# standard grid written by its write code and feeding its zone statistics,
# the grid of an external model read and consumed, the coupling output
# written at the end, and the same files on one and two instances.
source "$(dirname "$0")/e2e_lib.sh"

# prepare: the control file, its grids and stations, and what the external
# model left before the first step.
prepare() {
    rm -rf run && mkdir run
    cp "$DATA/step_services.txt" run/run.txt
    cp "$DATA"/inactive_zones.asc "$DATA"/inactive_elevation.asc "$DATA/step_stations.txt" run/
    cp "$DATA/step_exchange_in.asc" run/in.asc
    printf 'Command=Go;' >run/sem.txt
    echo 1 >run/MpiSpeedFactor.dat
}

# data_rows <file>: the rows of a statistics table after its three header rows.
data_rows() { tail -n +4 "$1"; }

for np in 1 2; do
    prepare
    cd run
    run "$np" run.txt
    cd ..
    mv run/out.txt out.txt
    expect_status 0 "$np instances"
    expect_text "reached end of simulation sucessfully" "$np instances"
    expect_count 1 "waiting for external synchronisation file sem.txt...found it! " "$np instances"

    # The external model's grid and semaphore are consumed at the first step.
    [ ! -e run/in.asc ] || fail "external grid not consumed, $np instances"
    [ ! -e run/sem.txt ] || fail "semaphore not taken away, $np instances"

    # The standard grid holds the external values (11..18, 21..28) from the
    # first step on: its zone mean is 19.5 at each of the six steps.
    expected=$(for h in 1 2 3 4 5 6; do printf '2000\t 1\t 1\t %d\t19.50000\t19.50000\n' "$h"; done)
    [ "$(data_rows run/exchanged_stat.txt)" = "$expected" ] ||
        fail "statistics of the standard grid, $np instances: $(cat run/exchanged_stat.txt)"
    [ -s run/exchanged.asc ] || fail "standard grid with write code 1 not written, $np instances"

    # The temperature follows the stations hour by hour: one degree more at
    # every step.
    mapfile -t means < <(data_rows run/temperature_stat.txt | cut -f5)
    [ "${#means[@]}" -eq 6 ] || fail "temperature statistics rows, $np instances: ${#means[@]}"
    for i in 1 2 3 4 5; do
        step=$(awk -v a="${means[$((i - 1))]}" -v b="${means[$i]}" 'BEGIN { printf "%.3f", b - a }')
        [ "$step" = "1.000" ] || fail "temperature step $i rises by $step, $np instances"
    done

    # Coupling output at the end of the input: the current temperature (the
    # grid of the last step), the mean of the day, the zone mean of the
    # standard grid and both notify files.
    cmp -s run/ext_now.asc run/temperature.asc || fail "current temperature for the external model, $np instances"
    [ -s run/ext_mean.asc ] || fail "mean temperature for the external model, $np instances"
    cmp -s run/ext_mean.asc run/ext_now.asc && fail "the mean of the day equals the last step, $np instances"
    grep -qP '^1\t19.5$' run/ext_stat.txt || fail "zone mean for the external model, $np instances: $(cat run/ext_stat.txt)"
    grep -q '^hour: 06h$' run/ext_stat.txt || fail "date of the coupling statistics, $np instances"
    [ "$(cat run/notify.txt)" = "Command=Finish;" ] || fail "notify file, $np instances"
    [ "$(cat run/notify.txt_Done)" = "Command=Finish;" ] || fail "notify _Done file, $np instances"

    # Diagnostics and the map of the instances differ by nature.
    rm -f run/Quorv_Diag_*.xml run/MPIRegions_*
    rm -rf "np$np" && mv run "np$np"
done

# Every output file the same on one and two instances, byte for byte.
expect_same_outputs np1 np2 12

finish
