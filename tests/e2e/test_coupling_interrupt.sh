#!/bin/bash
# The Ctrl-C dialogue, the semaphore protocol with an external process and
# the spin-up repetitions, through a run of the inactive control file.
source "$(dirname "$0")/e2e_lib.sh"
DRIVER="$BUILD/tests/app_driver_run"
cp "$DATA/inactive.txt" run.txt
# The grids of the control file; equal instance speeds spare every run the
# speed measurement of the domain decomposition.
cp "$DATA"/inactive_zones.asc "$DATA"/inactive_elevation.asc .
echo 1 >MpiSpeedFactor.dat

# drive <np> <stdin text> <args...>: output in out.txt, status in $status.
drive() {
    local np=$1 input=$2
    shift 2
    printf '%s' "$input" | timeout 300 "$MPIRUN" --oversubscribe -np "$np" "$DRIVER" run.txt "$@" \
        >out.txt 2>&1
    status=$?
}

# --- Ctrl-C before a step: the dialogue and each answer ------------------------
# answer | status | text that must appear
while IFS='|' read -r answer expected text; do
    for np in 1 2; do
        drive $np "$answer" interrupt=all
        expect_status "$expected" "Ctrl-C answer '$answer', $np instances"
        expect_text "Ctrl-C: cancel the model?" "dialogue, answer '$answer'"
        expect_text "$text" "answer '$answer'"
    done
done <<'CASES'
0|0|run result 0
1|99|run result 99
3|0|run result 0
7|0|run result 0
x|0|run result 0
|0|run result 0
2|98|program manually killed by pressing Ctrl-C and selecting 2!
CASES
# The answer 1 ends the run orderly: its outputs are written.
drive 1 1 interrupt=all
expect_text "the run was ended on request before the end of its model time" "answer 1"
expect_no_text "reached end of simulation sucessfully" "answer 1"
# A Ctrl-C that reaches the second instance only: instance 0 asks all the same.
drive 2 1 interrupt=1
expect_status 99 "Ctrl-C on instance 1 only"
expect_count 1 "Ctrl-C: cancel the model?" "Ctrl-C on instance 1 only"
# Without a Ctrl-C no dialogue.
drive 2 "" 
expect_status 0 "no Ctrl-C"
expect_no_text "cancel the model" "no Ctrl-C"

# --- semaphore commands: the file is there before the step -----------------------
# command | status
while IFS='|' read -r command expected; do
    for np in 1 2; do
        rm -f sem.txt notify.txt notify.txt_Done
        printf 'Command=%s;\nCommand=Finish;\n' "$command" >sem.txt
        drive $np "" semaphore=sem.txt notify=notify.txt
        expect_status "$expected" "command '$command', $np instances"
        expect_text "waiting for external synchronisation file sem.txt...found it! " "command $command"
        if [ "$expected" -ne 98 ]; then
            [ ! -e sem.txt ] || fail "semaphore file not taken away after '$command'"
            [ "$(cat notify.txt)" = "Command=Finish;" ] || fail "notify file after '$command'"
            [ "$(cat notify.txt_Done)" = "Command=Finish;" ] || fail "notify _Done after '$command'"
            ls Quorv_ZNU_temporary_semaphore.file* >/dev/null 2>&1 && fail "temporary file left"
        fi
    done
done <<'CASES'
Continue|0
SaveAndContinue|0
Finish|99
StopWithoutSaving|98
Nonsense|0
CASES
# Only the first line counts.
printf 'nothing here\nCommand=Finish;\n' >sem.txt
drive 1 "" semaphore=sem.txt notify=notify.txt
expect_status 0 "command on the second line"

# A semaphore planted as a link is refused, never read.
rm -f sem.txt notify.txt
printf 'Command=Continue;' >real.txt
ln -s real.txt sem.txt
drive 2 "" semaphore=sem.txt notify=notify.txt
expect_status "$(exit_status_of 1006)" "semaphore file as a link"
expect_text "semaphore file sem.txt refused: it is a symbolic link" "semaphore file as a link"
expect_text "Exception in Modellapplication::WaitForFile() caught!" "semaphore file as a link"
expect_text "Program aborted with exit code 1006" "semaphore file as a link"
[ -L sem.txt ] && [ -e real.txt ] || fail "link or its target touched"
rm -f sem.txt real.txt

# --- the model waits until the external process writes the file ----------------
rm -f sem.txt notify.txt
( sleep 2; printf 'Command=Continue;' >sem.tmp; mv sem.tmp sem.txt ) &
writer=$!
drive 2 "" semaphore=sem.txt notify=notify.txt
wait $writer
expect_status 0 "waiting for the semaphore file"
expect_text "found it! " "waiting for the semaphore file"

# --- Ctrl-C while waiting: 0 goes on waiting, 2 stops with 98 ---------------------
# The dialogue interrupts the open "waiting for ..." entry; the diagnostics
# file must stay well-formed XML all the same.
for answer in 0 2; do
    rm -f sem.txt pid.0 driver_0.xml
    printf '%s\n' "$answer" | timeout 300 "$MPIRUN" --oversubscribe -np 1 "$DRIVER" run.txt \
        semaphore=sem.txt notify=notify.txt >out.txt 2>&1 &
    job=$!
    # Bounded by time: the start under the sanitizers on a loaded machine
    # takes far longer than the few seconds it takes here.
    deadline=$((SECONDS + 180))
    while [ "$SECONDS" -lt "$deadline" ]; do
        [ -s pid.0 ] && grep -q "waiting for" out.txt && break
        sleep 0.1
    done
    sleep 0.3
    kill -INT "$(cat pid.0)"
    sleep 1
    printf 'Command=Continue;' >sem.tmp
    mv sem.tmp sem.txt
    wait $job
    status=$?
    expect_text "Ctrl-C pressed while waiting for sem.txt" "Ctrl-C while waiting, answer $answer"
    [ -s driver_0.xml ] || fail "Ctrl-C while waiting, answer $answer: no diagnostics file"
    xmllint --noout driver_0.xml || fail "Ctrl-C while waiting, answer $answer: diagnostics file not well-formed"
    if [ "$answer" = 2 ]; then
        expect_status 98 "Ctrl-C while waiting, answer 2"
        expect_text "Exception in Modellapplication::WaitForFile() caught!" "answer 2 while waiting"
        expect_text "Program aborted with exit code 98" "answer 2 while waiting"
    else
        expect_status 0 "Ctrl-C while waiting, answer 0"
        expect_text "found it! " "answer 0 while waiting"
    fi
done

# --- spin-up: repetitions of the input period, each coupling anew ------------------
drive 1 "" repeat=3
expect_status 0 "three repetitions"
expect_text "SpinUp reached end of defined time range for run #1, resetting inputs and starting again now (repetition 2 of 3)" "spin-up"
expect_text "SpinUp reached end of defined time range for run #2, resetting inputs and starting again now (repetition 3 of 3)" "spin-up"
expect_count 2 "SpinUp reached end" "spin-up"

rm -f sem.txt
(
    for _ in 1 2 3; do
        while [ -e sem.txt ]; do sleep 0.05; done
        printf 'Command=Continue;' >sem.tmp
        mv sem.tmp sem.txt
        sleep 0.3
    done
) &
writer=$!
drive 2 "" repeat=3 semaphore=sem.txt notify=notify.txt
kill $writer 2>/dev/null
wait $writer 2>/dev/null
expect_status 0 "coupled repetitions"
expect_count 3 "waiting for external synchronisation file" "coupled repetitions"

# A command that ends the run also ends the repetitions.
drive 1 1 repeat=3 interrupt=all
expect_status 99 "answer 1 in a spin-up"
expect_no_text "SpinUp reached end" "answer 1 in a spin-up"

drive 1 "" repeat=0
expect_status 0 "no repetition"
expect_no_text "cancel the model" "no repetition"

# The pre-spin-up needs the temperature as first variable.
drive 1 "" prespinup
expect_status 11 "pre-spin-up without temperature"
expect_text "temperature interpolation not found. This is required for pre-SpinUp!" "pre-spin-up"
expect_text "Program aborted with exit code 1035" "pre-spin-up"

finish
