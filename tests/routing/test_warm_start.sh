#!/bin/bash
# Warm start of the channel routing through the whole program: a routing-only
# run of two days equals a run of the first day followed by a run of the
# second day that reads the first one's warm-start section, for the routed
# discharge of every subbasin and the balance of a reservoir with a running
# average, on one and two instances. A routing-only run has no soil model to
# name the storage file, so the second day runs through a test driver that
# hands the file to the routing as the wiring does for a full run; the
# runoff and inflow vary, so a lost state would show.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
FIX="$SRC/tests/routing/data"
DRIVER="$BUILD/tests/routing_driver_warm_start"

# prepare <end day> [<start day>]: a run directory for 2000-01-<start> 1 h
# to 2000-01-<end> 24 h.
prepare() {
    rm -rf run && mkdir run
    cp "$FIX"/* run/
    sed -i "s/^SWITCH\$/1/; s/^UNIT /0 /" run/routing.txt
    sed -i "s/^2     end day/$1     end day/; s/^1     start day/${2:-1}     start day/" run/routing.txt
    sed -i '/^ ZL 1 (mode = extern/a\ SP 1 (file = res1.txt , V0 = 200000, A0 = 20000, C0 = 0 0 0 0 0 0 0 0 0, dTmin = 60, UseRunningAvg = 6)' run/routing.txt
    printf '%s\n' "[abstraction_rule_reservoir_1]" "3" "0 0" "2e5 1" "1e9 2000" >>run/routing.txt
    # Runoff and inflow that vary from hour to hour, through the restart
    # too: the delay lines' fill positions come back from their section of
    # the storage file, not from the first flows of the warm start.
    awk -F'\t' -v OFS='\t' 'NR <= 3 { print; next } {
        n++
        for (i = 5; i <= 9; i++) $i = sprintf("%.5f", 0.05 + 0.04 * sin(n * 0.7 + i))
        print }' "$FIX/totalrunoff.txt" >run/totalrunoff.txt
    awk 'NR == 1 { print; next } { n++
        printf "%s %s %s %s %.3f\n", $1, $2, $3, $4, 0.2 + 0.15 * cos(n * 0.5) }' \
        "$FIX/inflow.txt" >run/inflow.txt
}
# program <np> / driver <np> <storage file>: a run in the run directory.
program() {
    cd run
    run "$1" routing.txt -mode:routing
    cd ..
    mv run/out.txt out.txt
}
driver() {
    cd run
    timeout 300 "$MPIRUN" --oversubscribe -np "$1" "$DRIVER" routing.txt "$2" >out.txt 2>&1 </dev/null
    status=$?
    cd ..
    mv run/out.txt out.txt
}
# same_routed <a> <b> / same_balance <a> <b>: the 24 rows of the second day
# byte for byte (the storage file holds 17 significant digits).
same_routed() { [ "$(wc -l <"$1")" -eq 24 ] && cmp -s "$1" "$2"; }
same_balance() { same_routed "$@"; }
# day2 <table>: the rows of 2000-01-02 of a routed or balance table.
day2() { awk -F'\t' '$1 + 0 == 2000 && $3 + 0 == 2' "$1"; }

prepare 2
program 1
expect_status 0 "two days"
[ "$(day2 run/routed.txt | wc -l)" -eq 24 ] || fail "two days: 24 routed rows of the second day"
day2 run/routed.txt >whole_routed.txt
day2 run/res1.txt >whole_res.txt

for np in 1 2; do
    prepare 1
    program "$np"
    expect_status 0 "first day on $np instances"
    cp run/storage.ftz first.ftz
    prepare 2 2
    cp first.ftz run/state_in.ftz
    driver "$np" state_in.ftz
    expect_status 0 "second day warm-started on $np instances"
    day2 run/routed.txt >split_routed.txt
    day2 run/res1.txt >split_res.txt
    [ -s split_res.txt ] || fail "$np instances: no balance rows of the second day"
    same_routed whole_routed.txt split_routed.txt ||
        fail "$np instances: routed discharge of the second day differs: $(diff whole_routed.txt split_routed.txt | head -4 | tr '\n' ' ')"
    same_balance whole_res.txt split_res.txt || fail "$np instances: reservoir balance of the second day differs"
    # Without the stored state the second day starts from the start-up
    # routing and differs: the comparison above can see a lost state.
    if [ "$np" = 1 ]; then
        prepare 2 2
        program 1
        expect_status 0 "second day cold"
        day2 run/res1.txt >cold_res.txt
        day2 run/routed.txt >cold_routed.txt
        same_balance whole_res.txt cold_res.txt && fail "a cold second day balances as the warm one"
        same_routed whole_routed.txt cold_routed.txt && fail "a cold second day routes as the warm one"
    fi
done

# A storage file written before the delay lines' section still reads: the
# positions start as for the flow the channels start from before the first
# step (none, as in a full run's warm start), and the second day comes near
# the straight one: within 0.002 mm (0.0016 measured), where a cold second
# day differs by 0.018.
prepare 2 2
sed '/^\[routing_delay_lines\]/,$d' first.ftz >run/older.ftz
grep -q '^\[routing_delay_lines\]' first.ftz || fail "no section of the delay lines in the storage file"
driver 1 older.ftz
expect_status 0 "storage file without the delay lines"
day2 run/routed.txt >older_routed.txt
paste whole_routed.txt older_routed.txt | awk -F'\t' '{ n = NF / 2; for (i = 5; i <= n; i++) { d = $i - $(i + n)
    if (d < 0) d = -d; if (d > 2e-3) exit 1 } } END { if (NR != 24) exit 1 }' ||
    fail "storage file without the delay lines: the second day is not near the straight one"

# An unreadable storage file and one without the section stop the run.
prepare 2 2
driver 1 none.ftz
expect_status 64 "storage file missing"
expect_text "error opening storage content file" "storage file missing"
prepare 2 2
echo "[unsatzon_model_state]" >run/other.ftz
driver 1 other.ftz
expect_status 71 "storage file without the section"
expect_text "error locking for the section [routing_model_v2] or [routing_model] in" "storage file without the section"

finish
