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

# The runs are the shared reference runs (regression_lib.sh).
january=
for case in "1 1" "2 2"; do
    set -- $case
    np=$1 threads=$2
    if ! dir=$(shared_reference_run "$np" "$threads"); then
        fail "run on $np instance(s) failed (see $dir/out.txt): $(tail -n 5 "$dir/out.txt")"
        continue
    fi
    [ "$np" = 1 ] && january=$dir
    if ! $COMPARE "$REFERENCE_DIR" "$dir" $TOLERANCE $REFERENCE_FILES >"compare_np$np.txt"; then
        cat "compare_np$np.txt"
        fail "$np instance(s), $threads thread(s): the results differ from tests/regression/upper_sure/.
      If the change of results is intended, run $REFRESH_SCRIPT and commit the new
      files with the reason for the change in the commit message."
    fi
done

# The example starts from its spun-up state (examples/state/), so its first
# week shows the weather, not a start draining away: the outlet's daily
# mean discharge (routed.stat, subbasin 7) and the catchment's soil water of
# the columns (sb2.stat) on 1 to 7 January lie within the range of 8 to 31
# January. From the cold start (a table 2 m down) the outlet drained from
# 49 to 19 m3/s by mid-January and the first week lay above the rest. The
# routing reads its channels' water instead of filling them at the start.
if [ -n "$january" ] && [ -s "$january/routed.stat" ]; then
    grep -qF "routing the initialization discharges" "$january/out.txt" &&
        fail "start state: the routing filled its channels anew instead of reading them"
    python3 - "$january" <<'PY' || fail "start state: the first week lies outside the rest of January"
import sys
from collections import defaultdict
d = sys.argv[1]
def rows(name):
    for line in open(f"{d}/{name}").read().splitlines()[3:]:
        p = line.split("\t")
        yield [int(x) for x in p[:4]], [float(x) for x in p[4:]]
def check(name, days):
    week = [days[k] for k in range(1, 8)]
    rest = [days[k] for k in range(8, 32)]
    ok = min(rest) <= min(week) and max(week) <= max(rest)
    print(f"{name}: 1-7 January {min(week):.4g}..{max(week):.4g}, 8-31 January {min(rest):.4g}..{max(rest):.4g}")
    return ok
hours = defaultdict(list)
for (y, m, day, h), v in rows("routed.stat"):
    if m == 1:
        hours[day].append(v[6] * 1232.25 / 3.6)  # mm per hour over 1232.25 km2 -> m3/s
outlet = {k: sum(v) / len(v) for k, v in hours.items()}
soil = {day: v[-1] for (y, m, day, h), v in rows("sb2.stat") if m == 1}
ok = all(len(x) == 31 for x in (outlet, soil)) and all(len(hours[k]) == 24 for k in range(1, 32))
ok = check("outlet discharge (m3/s)", outlet) and ok
ok = check("soil water of the columns (mm)", soil) and ok
sys.exit(0 if ok else 1)
PY
fi
finish
