#!/bin/bash
# How a run ends when it cannot go on, and what it leaves behind: the reason
# of a stop on any instance shows, two runs in one output directory do not
# both write there, a run ended from outside keeps every point-output row
# of the steps it completed, and a flush command on the way reaches the
# sub-models' buffers.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
DRIVER="$BUILD/tests/app_driver_stop"

# --- the reason of a stop shows, whichever instance fails ----------------------
# stop <case> <args>: two instances of the driver; output in out.txt.
stop() {
    local what=$1
    shift
    local start=$SECONDS
    timeout 120 "$MPIRUN" --oversubscribe -np 2 "$DRIVER" "$@" >out.txt 2>&1 </dev/null
    status=$?
    elapsed=$((SECONDS - start))
    [ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "$what: status $status"
}

stop "instance 1 alone" 1
expect_text "FATAL: instance 2 of 2 (mpi-rank 1) stopped with exit code 41" "instance 1 alone"
[ "$elapsed" -lt 60 ] || fail "instance 1 alone: the job took $elapsed s to end"

stop "instance 0 alone" 0
expect_text "test failure on instance 0" "instance 0 alone"
expect_text "Program aborted with exit code 41" "instance 0 alone"
grep -q "test failure on instance 0" stop_0.xml || fail "instance 0 alone: message not in the diagnostics file"

# Both stop, instance 0 four seconds after instance 1, as on a loaded machine:
# instance 1 must not end the job before instance 0 has shown its reason.
stop "both, instance 0 late" all 4000
expect_text "test failure on instance 0" "both, instance 0 late"
expect_text "Program aborted with exit code 41" "both, instance 0 late"
expect_text "FATAL: instance 2 of 2 (mpi-rank 1) stopped with exit code 41" "both, instance 0 late"
grep -q "Program aborted with exit code 41" stop_0.xml ||
    fail "both, instance 0 late: diagnostics file without the closing message"

# --- a run of many hourly steps with point output --------------------------------
# prepare <dir> <days>: the control file, its grids and an hourly station
# series of <days> days from 1 January 2000 (at most 120); the run writes a
# point-output table and a statistics table.
prepare() {
    rm -rf "$1" && mkdir "$1"
    cp "$DATA"/inactive_zones.asc "$DATA"/inactive_elevation.asc "$1"/
    echo 1 >"$1"/MpiSpeedFactor.dat
    local end
    end=$(date -u -d "2000-01-01 + $(($2 - 1)) days" '+%-d %-m')
    sed -e '/^\[ExternalCoupling\]/,$d' -e "s/^1     end day/${end% *} end day/" \
        -e "s/^1     end month/${end#* } end month/" -e 's/^1       write code/0       write code/' \
        "$DATA/step_services.txt" >"$1/run.txt"
    cat >>"$1/run.txt" <<'END'
[ExternalCoupling]
0 coupling on
[special_output]
1  flow control
60 time interval
numfiles = 1;
{ filename = points.tab; header = points;
  entity { ID = temperature; Symbol = T; Xcoords = 500 7500; Ycoords = 500 1500; }
}
[routing_model]
0
60
END
    local d
    {
        printf 'temperature\nYY MM DD HH 100 100\nX X X X 0 8000\nY Y Y Y 0 2000\n-\n'
        for d in $(seq 0 "$2"); do
            date -u -d "2000-01-01 + $d days" '+%Y %-m %-d'
        done | awk '{ for (h = 0; h < 24; h++) printf "%s %s %s %d %d %d\n", $1, $2, $3, h, h, 10 + NR }'
    } >"$1/step_stations.txt"
}

# rows <file>: the data rows of the point output (after its three header lines).
rows() { tail -n +4 "$1" | wc -l; }

# held_at_rows <dir> <n>: instance 0 of the run in the directory (started
# through tests/e2e/hold_instance0.sh, so it holds still before it starts and
# names its process id), let go on in short slices until its point output
# holds n data rows and then left held still (SIGSTOP); prints its process
# id. A search among the running processes missed short runs on a loaded
# machine.
held_at_rows() {
    local pid= deadline=$((SECONDS + 300))
    while [ "$SECONDS" -lt "$deadline" ]; do
        [ -s "$1/instance0.pid" ] && pid=$(cat "$1/instance0.pid") && break
        sleep 0.01
    done
    [ -n "$pid" ] || return 1
    kill -STOP "$pid"
    while [ "$SECONDS" -lt "$deadline" ]; do
        [ -f "$1/points.tab" ] && [ "$(rows "$1/points.tab")" -ge "$2" ] && break
        kill -CONT "$pid"
        sleep 0.02
        kill -STOP "$pid"
    done
    echo "$pid"
    [ -f "$1/points.tab" ] && [ "$(rows "$1/points.tab")" -ge "$2" ]
}

# The reference: a complete short run.
prepare ref 3
# Hourly steps from hour 1 of the first day to hour 6 of the end day.
cd ref && run 1 run.txt && cd ..
expect_status 0 "reference run"
[ "$(rows ref/points.tab)" -eq 54 ] || fail "reference run: $(rows ref/points.tab) point rows, expected 54"

# --- the external model's "SaveAndContinue" ---------------------------------------
# Coupled once a day, the external model answers "Continue", then
# "SaveAndContinue": the second coupling flushes what every module holds,
# the point output among them, so it reports its rows twice (those up to
# the flush and the rest at the end) instead of once, and writes the same
# table as the run without a flush.
for np in 1 2; do
    prepare flush 3
    (
        cd flush || exit 1
        for command in Continue SaveAndContinue Continue Continue; do
            for i in $(seq 3000); do [ -e sem.txt ] || break; sleep 0.02; done
            printf 'Command=%s;\n' "$command" >sem.tmp && mv sem.tmp sem.txt
        done
    ) &
    feeder=$!
    ( cd flush && timeout 300 "$MPIRUN" --oversubscribe -np "$np" "$BUILD/tests/app_driver_run" run.txt \
        semaphore=sem.txt notify=notify.txt mode=D >out.txt 2>&1 </dev/null )
    status=$?
    kill "$feeder" 2>/dev/null
    wait "$feeder" 2>/dev/null
    mv flush/out.txt out.txt
    expect_status 0 "flush command, $np instances"
    expect_count 3 "waiting for external synchronisation file sem.txt...found it! " "flush command, $np instances"
    # Bytes reported: (2 points + 2) x 8 per row.
    reports=$(grep -o 'write points.tab([0-9]*' out.txt | grep -o '[0-9]*$' | tr '\n' ' ')
    set -- $reports
    [ $# -eq 2 ] && [ "$1" -gt 0 ] && [ $(($1 + $2)) -eq $((54 * 32)) ] ||
        fail "flush command, $np instances: point output reported '$reports', expected two parts of $((54 * 32))"
    cmp -s ref/points.tab flush/points.tab || fail "flush command, $np instances: point output differs"
done

# --- SIGTERM to instance 0 in the middle of a run ----------------------------------
for np in 1 2; do
    prepare long 100
    ( cd long && exec timeout 300 "$MPIRUN" --oversubscribe -np "$np" "$SRC/tests/e2e/hold_instance0.sh" "$PROGRAM" run.txt \
        >out.txt 2>&1 </dev/null ) &
    job=$!
    # Held still in its middle, then terminated.
    pid=$(held_at_rows long 30) || fail "interrupted run, $np instances: instance 0 not found or no rows written"
    if [ -n "$pid" ]; then
        kill -TERM "$pid"
        kill -CONT "$pid"
    fi
    wait "$job"
    [ "$(rows long/points.tab)" -lt 2382 ] || fail "interrupted run, $np instances: not interrupted"
    kept=$(rows long/points.tab)
    [ "$kept" -ge 30 ] || fail "interrupted run, $np instances: $kept point rows kept"
    tail -c 1 long/points.tab | od -c | grep -q '\\n' || fail "interrupted run, $np instances: last row torn"
    # Every kept row is the row of the complete run (as far as both reach: a
    # slow machine may stop the long run before the reference's last row).
    n=$(wc -l <ref/points.tab)
    m=$(wc -l <long/points.tab)
    [ "$m" -lt "$n" ] && n=$m
    cmp -s <(head -n "$n" ref/points.tab) <(head -n "$n" long/points.tab) ||
        fail "interrupted run, $np instances: rows differ from the complete run"
    awk -F '\t' 'NF != 6 { bad = 1 } END { exit bad }' <(tail -n +4 long/points.tab) ||
        fail "interrupted run, $np instances: a row with a wrong number of fields"
done

# --- two runs in one output directory ----------------------------------------------
prepare both 60
( cd both && exec timeout 300 "$MPIRUN" --oversubscribe -np 1 "$SRC/tests/e2e/hold_instance0.sh" "$PROGRAM" run.txt \
    >first.txt 2>&1 </dev/null ) &
first=$!
# The first run is held still while the second starts, so both surely overlap.
pid=$(held_at_rows both 1) || fail "two runs: the first run not found or writes nothing"
# Started the same way, the second run finds the diagnostics file in use and
# stops before writing anything; with a diagnostics file of its own it
# reaches the lock of the output directory.
cd both && run 1 run.txt && cd ..
mv both/out.txt second.txt
secondStatus=$status
cd both && run 1 run.txt -diagfile:second.xml && cd ..
mv both/out.txt third.txt
kill -CONT "$pid"
wait "$first"
firstStatus=$?
[ "$secondStatus" -eq 64 ] || fail "two runs: the second run ends with status $secondStatus, expected 64 (320)"
grep -qF "FATAL: the diagnostics file Quorv_Diag_0.xml is in use by another run" second.txt ||
    fail "two runs: the second run does not name the diagnostics file: $(grep FATAL second.txt)"
[ "$status" -eq 28 ] || fail "two runs: the third run ends with status $status, expected 28"
grep -qF "the output directory $(cd both && pwd)/ is in use by another run" third.txt ||
    fail "two runs: the third run does not name the directory: $(grep FATAL third.txt)"
[ "$firstStatus" -eq 0 ] || fail "two runs: the first run ends with status $firstStatus"
grep -q "reached end of simulation sucessfully" both/first.txt || fail "two runs: the first run did not complete"
# The first run's diagnostics file is whole: from its head to its closing tag.
head -n 1 both/Quorv_Diag_0.xml | grep -q "^<?xml" || fail "two runs: the first run's diagnostics file lost its head"
tail -n 1 both/Quorv_Diag_0.xml | grep -qx "</Diag>" || fail "two runs: the first run's diagnostics file not closed"
grep -q "reached end of simulation sucessfully" both/Quorv_Diag_0.xml ||
    fail "two runs: the first run's diagnostics file lost its entries"
[ "$(rows both/points.tab)" -eq 1422 ] || fail "two runs: $(rows both/points.tab) point rows, expected 1422"
[ "$(tail -n +4 both/temperature_stat.txt | wc -l)" -eq 1422 ] ||
    fail "two runs: $(tail -n +4 both/temperature_stat.txt | wc -l) statistics rows, expected 1422"

# The lock goes with the run: a run after the first completes normally.
cd both && run 1 run.txt && cd ..
expect_status 0 "a run after the first"

finish
