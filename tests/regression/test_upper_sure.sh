#!/bin/bash
# Stored reference outputs of the example catchment (two months of 2001):
# a fresh run on one instance with one thread and on two instances with two
# threads each must give every number of the stored zone statistics and
# grids to a relative 1e-9. The 1-vs-2-instance tests cannot see a change
# that is wrong on every instance count alike; this one does.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$SRC/tests/regression/regression_lib.sh"
COMPARE="python3 $SRC/tests/regression/compare_outputs.py"
TOLERANCE=1e-9

# The stored set is exactly the listed files.
stored=$(cd "$REFERENCE_DIR" && ls | sort | tr '\n' ' ')
listed=$(echo $REFERENCE_FILES | tr ' ' '\n' | sort | tr '\n' ' ')
[ "$stored" = "$listed" ] ||
    fail "$REFERENCE_DIR holds '$stored', the list in regression_lib.sh is '$listed'"

# The comparison itself finds a changed number and names file, line and
# values; equal files pass.
mkdir -p selfcheck
cp "$REFERENCE_DIR/temperature.stat" selfcheck/
$COMPARE "$REFERENCE_DIR" selfcheck $TOLERANCE temperature.stat >selfcheck.out ||
    fail "compare: a copy differs from itself: $(cat selfcheck.out)"
awk -F'\t' 'BEGIN{OFS="\t"} NR==10 { $6 = sprintf("%.12g", $6 * (1 + 1e-7)) } { print }' \
    "$REFERENCE_DIR/temperature.stat" >selfcheck/temperature.stat
if $COMPARE "$REFERENCE_DIR" selfcheck $TOLERANCE temperature.stat >selfcheck.out; then
    fail "compare: a number changed by 1e-7 passes"
else
    grep -q "^temperature.stat:10: field 6: reference " selfcheck.out ||
        fail "compare: the difference is not named by file, line and field: $(cat selfcheck.out)"
fi

for case in "1 1" "2 2"; do
    set -- $case
    np=$1 threads=$2 dir=run_np$1
    prepare_reference_run "$dir" || { fail "run directory $dir"; continue; }
    if ! run_reference "$dir" "$np" "$threads"; then
        fail "run on $np instance(s) failed (see $dir/out.txt): $(tail -n 5 "$dir/out.txt")"
        continue
    fi
    if ! $COMPARE "$REFERENCE_DIR" "$dir" $TOLERANCE $REFERENCE_FILES >"$dir/compare.txt"; then
        cat "$dir/compare.txt"
        fail "$np instance(s), $threads thread(s): the results differ from tests/regression/upper_sure/.
      If the change of results is intended, run $REFRESH_SCRIPT and commit the new
      files with the reason for the change in the commit message."
    fi
done
finish
