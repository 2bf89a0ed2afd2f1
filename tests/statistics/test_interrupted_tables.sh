#!/bin/bash
# A run stopped from outside (SIGTERM, as a job kill sends it) keeps every
# row its zone statistics tables had completed: the tables are a whole-line
# prefix of the same run's tables when it ends normally.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$SRC/tests/regression/regression_lib.sh"

# The whole run is the shared reference run on 2 instances
# (regression_lib.sh); the stopped one is the same run.
full=$(shared_reference_run 2 2) || fail "the whole run (see $full/out.txt)"
rows=$(wc -l <"$full/temperature.stat")
[ "$rows" -gt 20 ] || fail "the whole run wrote $rows lines of temperature.stat"

prepare_reference_run cut || finish
cd cut
timeout 300 "$MPIRUN" --oversubscribe -np 2 "$PROGRAM" short.txt >out.txt 2>&1 </dev/null &
job=$!
# Stopped once a few days are in the table, long before the end. The wait
# is bounded by time, not by a count of polls: under the sanitizers on a
# loaded two-core machine the first days take far longer than on a
# developer's machine.
deadline=$((SECONDS + 240))
while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$job" 2>/dev/null; do
    [ -f temperature.stat ] && [ "$(wc -l <temperature.stat)" -ge 8 ] && break
    sleep 0.05
done
kill -TERM "$job" 2>/dev/null
wait "$job"
cd ..
# mpirun may return before its instances have ended; a table still growing
# would not be a prefix at the moment it is compared, so wait until no
# process works in the run directory any more.
for _ in $(seq 1 300); do
    busy=0
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/cwd" 2>/dev/null)" = "$PWD/cut" ] && { busy=1; break; }
    done
    [ "$busy" = 0 ] && break
    sleep 0.1
done
for table in temperature.stat precipitation.stat ground_elevation.stat; do
    [ -f "cut/$table" ] || { fail "$table: no file after the stop"; continue; }
    n=$(wc -l <"cut/$table")
    [ "$n" -ge 8 ] || [ "$table" != temperature.stat ] || fail "$table: only $n lines kept"
    [ -z "$(tail -c 1 "cut/$table")" ] || fail "$table: the last line is torn"
    head -c "$(wc -c <"cut/$table")" "$full/$table" | cmp -s - "cut/$table" ||
        fail "$table: the kept lines are not those of the whole run"
done
finish
