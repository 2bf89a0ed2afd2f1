#!/bin/bash
# A floating-point signal caught while the program runs is reported once.
# The soil model with one tracer on the small catchment, 31 days of hourly
# steps with rain. Once the first hour is done, instance 0 is held still,
# sent SIGFPE and let go: its handler marks the sub-models, and the next
# layer the soil's tracer transport moves writes one INFO entry "fpe in ..."
# with that layer's cell, layer, tracer and transfers; the calls after it
# re-arm the flag, so no second entry follows. The signal changes no result:
# the outputs are those of the same run without it, on 1, 2 and 3
# instances.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/soil_lib.sh"
DAYS=31

prepare() {
    rm -rf "$1" && mkdir "$1"
    local tracer="Cl non_radioactive evaporating min_conc = 0 max_conc = 100 mg/l soilini = 4 gwini = 4 statcode = 2001 gridcode = 0 path = ./ statext = stat gridext = asc"
    sed -e 's/@READGRID@/3/' -e "s/^2     end hour/24    end hour/" -e "s/^1     end day/$DAYS     end day/" \
        -e 's/ksat = 2e-6;/ksat = 2e-6; k_recession = 0.5;/' \
        -e 's/^prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 0/prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 2/' \
        -e 's/^soil_lakes.asc lake_codes 0/cin.asc concflux_tracer_1_input fillcode = 0 readcode = 0 defaultValue = 7/' \
        -e 's/^1        lakes on/0        lakes off/' \
        "$SOILDATA/soil_start.txt" |
        awk -v t="$tracer" 'tracers { print "1"; print t; tracers = 0; next }
                            { print }
                            /^\[substance_transport\]/ { tracers = 1 }' |
        # The direct runoff written every hour: the run's progress.
        awk 'skip { print 2; skip = 0; next } $0 == "qd.asc" { skip = 1 } { print }' >"$1/run.txt"
    start_state "$1" 0.3 0
    # Hourly stations over the days.
    {
        printf 'temperature\nYY MM DD HH 100 100\nX X X X 0 8000\nY Y Y Y 0 2000\n-\n'
        for d in $(seq 1 "$DAYS"); do for h in $(seq 1 24); do printf '2000 1 %d %d 3 4\n' "$d" "$h"; done; done
    } >"$1/step_stations.txt"
}

# hours <dir>: the hours whose direct runoff grid is written.
hours() { find "$1" -name 'qd_2000*' | wc -l; }

# The reference: no signal.
prepare ref
cd ref && run 1 run.txt
cd .. && mv ref/out.txt ref.txt
[ "$status" -eq 0 ] || fail "reference run: status $status"
grep -q "fpe in" ref.txt && fail "reference run: a floating-point entry without a signal"

for np in 1 2 3; do
    what="$np instance(s)"
    prepare run
    rm -f run/instance0.pid
    ( cd run && exec timeout 600 "$MPIRUN" --oversubscribe -np "$np" "$SRC/tests/e2e/hold_instance0.sh" "$PROGRAM" run.txt \
        >out.txt 2>&1 </dev/null ) &
    job=$!
    # Instance 0 held before it starts; then let go on until the direct
    # runoff of the first hour is written: the run is in its time loop.
    pid=
    deadline=$((SECONDS + 300))
    while [ "$SECONDS" -lt "$deadline" ]; do
        [ -s run/instance0.pid ] && pid=$(cat run/instance0.pid) && break
        sleep 0.01
    done
    [ -n "$pid" ] || fail "$what: instance 0 not found"
    if [ -n "$pid" ]; then
        # Instance 0 goes on in short slices until the first hour is
        # written: on a loaded machine the whole month may otherwise pass
        # between two looks of this script.
        kill -STOP "$pid"
        for i in $(seq 3000); do
            [ "$(hours run)" -ge 1 ] && break
            kill -CONT "$pid"
            sleep 0.02
            kill -STOP "$pid"
        done
        done=$(hours run)
        kill -FPE "$pid"
        kill -CONT "$pid"
        [ "$done" -lt $((DAYS * 24)) ] || fail "$what: the run had ended before the signal"
    fi
    wait "$job"
    status=$?
    mv run/out.txt out.txt
    expect_status 0 "$what"
    expect_text "reached end of simulation sucessfully" "$what"
    expect_count 1 "floating point error" "$what"
    expect_count 1 "fpe in i1: " "$what"
    # The entry names a cell, a layer 1..5, tracer 1 and five values.
    grep -A1 "fpe in i1: " out.txt | tr '\n' ' ' |
        grep -Eq "fpe in i1: [1-4], i2: [1-8], i3: [1-5], i4: 1 +a1: [-0-9.e+]+ a2: [-0-9.e+]+ a3: [-0-9.e+]+ a4: [-0-9.e+]+ a5: [-0-9.e+]+ " ||
        fail "$what: entry $(grep -A1 "fpe in i1: " out.txt | tr '\n' ' ')"
    [ "$(grep -c "fpe in i1: " run/Quorv_Diag_0.xml)" -eq 1 ] || fail "$what: not one entry in the diagnostics file"
    rm -rf "cmp-$np" "ref-$np" && mkdir "cmp-$np" "ref-$np"
    (cd run && cp ./*.stat qbottom.txt theta.txt "../cmp-$np/")
    (cd ref && cp ./*.stat qbottom.txt theta.txt "../ref-$np/")
    expect_same_outputs "ref-$np" "cmp-$np" 5
done

finish
