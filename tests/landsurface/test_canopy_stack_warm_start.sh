#!/bin/bash
# The canopy snow's stack of the last day's hourly temperatures goes with a
# warm start in instance 0's storage content file (section
# [interception_state]). The split itself, byte for byte against the run in
# one go, is the found case warm_canopy_temperature_stack
# (tests/casegen/test_casegen_found.sh); here its second part starts from a
# storage content file without the section (written before it was kept: it
# runs, with an INFO line) and from damaged ones (a FATAL naming the file,
# the line and the value).
source "$(dirname "$0")/../e2e/e2e_lib.sh"
HERE="$PWD"
WORK="$PWD/canopy_stack_work"
rm -rf "$WORK"
# The found case's split alone (its other checks are the found row's).
/usr/bin/python3 - "$SRC/tests/casegen" "$PROGRAM" "$WORK" >gen.txt 2>&1 <<'PY' || fail "the split: $(tr '\n' ' ' <gen.txt)"
import json, os, random, sys
sys.path.insert(0, sys.argv[1])
import casegen
casegen.PROGRAM = sys.argv[2]
recipe = json.load(open(os.path.join(sys.argv[1], "found", "warm_canopy_temperature_stack", "recipe.json")))
print(casegen.check(recipe, sys.argv[3], random.Random(recipe["seed"]), only="warm"))
PY
STATE="$WORK/first/storage.txt_0"
grep -qF "[interception_state]" "$STATE" || fail "the first part's storage content file holds no [interception_state]"
head=$(awk '/^\[interception_state\]/ { print NR }' "$STATE")
count=$(awk -v s="$head" 'NR == s + 1 { print $1 }' "$STATE")
[ "$count" = 1 ] || fail "the first part (one hourly step) left $count grids, expected 1"

# case | awk program on the state file (s: the section's line) | status | text
CASES="
no_section  | /^\[interception_state\]/ { skip = 1 } skip { next } { print }                       | 0  | no section [interception_state] in storage.txt_0 (written before it was kept)
not_number  | s && NR == s + 3 { \$2 = \"x\" } { print }                                             | 71 | line $((head + 3)), value 2 of grid 1 is not a number (x)
too_hot     | s && NR == s + 3 { \$2 = \"500\" } { print }                                           | 71 | line $((head + 3)), value 2 of grid 1 (500) is no air temperature
not_finite  | s && NR == s + 4 { \$1 = \"nan\" } { print }                                           | 71 | line $((head + 4)), value 1 of grid 1 is not a number (nan)
too_many    | s && NR == s + 1 { \$1 = \"25\" } { print }                                            | 71 | line $((head + 1)): it holds 25 grids, a day of this run's steps 24
short_grid  | s && NR == s + 1 { \$1 = \"2\" } { print }                                             | 71 | line $((head + 8)), value 1 of grid 2 is not a number
"
while IFS='|' read -r name program want text; do
    name=$(echo $name) want=$(echo $want) text=$(echo "$text" | sed 's/^ *//;s/ *$//')
    [ -n "$name" ] || continue
    d="$WORK/bad_$name"
    rm -rf "$d" && cp -r "$WORK/second" "$d" && rm -f "$d"/*.stat
    awk "/^\[interception_state\]/ { s = NR } $program" "$STATE" >"$d/storage.txt_0"
    (cd "$d" && OMP_NUM_THREADS=1 run 1 run.txt; cat out.txt Quorv_Diag_0.xml >"$HERE/out.txt" 2>/dev/null; exit $status)
    status=$?
    expect_status "$(exit_status_of "$want")" "$name"
    expect_text "$text" "$name"
    if [ "$want" != 0 ]; then expect_text "storage.txt_0, section [interception_state]: line" "$name"; fi
done <<<"$CASES"
rm -rf "$WORK"
finish
