#!/bin/bash
# Shrunk cases the generator found (tests/casegen/found/<name>/recipe.json),
# replayed through the program with all their checks (balance, 1 against
# 2-3 instances, the warm start at the case's own step byte for byte
# against the run in one go, end state included). Each failed before the
# mend named beside it.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
GEN="$SRC/tests/casegen/casegen.py"
FOUND="$SRC/tests/casegen/found"
WORK="$PWD/casegen_found_work"

# case | what it shows
CASES="
warm_tracer_on_leaves_and_snow | daily, Wendling ET, interception, snow 1, heat, ponding, tracer; split after step 3 of 4: the interception's and the snow's tracer storages must be read back with their water (they restarted clean: the interception table's concentration 0 instead of 16.66 on the first day after the split)
warm_hour24_stamp_at_step_start | hourly, Wendling ET, interception, heat; stamps at the start of the step (60 min to the end of the interval), start hour 24 (the first hour of the next day), split after step 2: the run in one go must start from the curves of the start day (their end-of-day step is behind it), as the warm start within the next day does; one ulp of vegetation cover apart in every cell before
warm_irrigation_by_et_ratio | daily, ET 4, irrigation by the transpiration ratio from the river, heat, ponding; split after step 1 of 2: the continued run must irrigate on its first day as the run in one go does, from the ratio, the root zone content and the running rate the first part left (it took the ratio 1 and irrigated nothing: 0.10 mm against 0.00)
"

while IFS='|' read -r name what; do
    name=${name// /}
    [ -n "$name" ] || continue
    rm -rf "$WORK"
    if ! /usr/bin/python3 "$GEN" --replay "$FOUND/$name" --program "$PROGRAM" --work "$WORK" >gen.txt 2>&1; then
        fail "$name ($what): $(tr '\n' ' ' <gen.txt)"
    fi
done <<<"$CASES"
rm -rf "$WORK"
finish
