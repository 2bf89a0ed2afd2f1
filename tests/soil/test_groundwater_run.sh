#!/bin/bash
# The soil model over two aquifer layers in whole runs of the program on the
# small catchment: rain recharges the upper layer, the water leaves through
# river cells (two links that run across the rows, so with two instances
# each crosses the strip border and goes to its owner), a fixed head and a
# prescribed inflow into the lower layer; the start heads come from files.
# The grids, stacks, statistics and the control-point file must not depend
# on the number of instances or threads, every free cell's groundwater
# balance must close, the subbasins' baseflow must be the water their river
# cells exfiltrated, and the control-point file holds its header and one
# row per sub-step.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/groundwater_run_lib.sh"

# gw_balance <run dir>: the free cells' balance sums (mm over the run) of
# both layers; prints the cells checked and those that do not close.
gw_balance() {
    /usr/bin/python3 - "$1" "$NROWS" "$NCOLS" <<'EOF'
import struct, sys
d, R, C = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def grid(name):
    b = open(f"{d}/{name}", "rb").read()
    v = struct.unpack(f"<{len(b) // 8}d", b)
    assert int(v[0]) == C and int(v[1]) == R, name
    return [v[12 + r * C:12 + (r + 1) * C] for r in range(R)]
zones = [l.split() for l in open(f"{d}/soil_zones.asc").read().splitlines()[6:]]
cells = bad = 0
for l in (1, 2):
    b = grid(f"balance{l}.sum")
    for r in range(R):
        for c in range(C):
            if zones[r][c] == "-9999" or (l == 1 and (r, c) == (0, 0)):
                continue
            cells += 1
            if not abs(b[r][c]) < 1e-6:
                bad += 1
                print(f"layer {l} cell {r + 1},{c + 1}: residual {b[r][c]} mm", file=sys.stderr)
print(cells, bad)
EOF
}

for np in 1 2; do
    for threads in 1 4; do
        what="$np instance(s) x $threads thread(s)"
        prepare
        cd run
        OMP_NUM_THREADS=$threads timeout 300 "$MPIRUN" --oversubscribe --bind-to none -x OMP_NUM_THREADS \
            -np "$np" "$PROGRAM" run.txt >out.txt 2>&1 </dev/null
        status=$?
        cd ..
        mv run/out.txt out.txt
        expect_status 0 "$what"
        expect_text "reached end of simulation sucessfully" "$what"
        read -r cells bad < <(gw_balance run) || true
        [ "${cells:-0}" -eq 61 ] || fail "$what: balance read ${cells:-no} cells"
        [ "${bad:-1}" -eq 0 ] || fail "$what: $bad cell balance(s) of the aquifer do not close"
        # Header lines, then one row per sub-step: date and six values per
        # layer.
        if [ -f run/gwcontrol.txt ]; then
            rows=$(awk -F'\t' 'NF == 4 + 12' run/gwcontrol.txt | wc -l)
            [ "$rows" -eq $((HOURS * SUBSTEPS)) ] || fail "$what: $rows control-point rows, expected $((HOURS * SUBSTEPS))"
        else
            fail "$what: no control-point file"
        fi
        # The rivers took groundwater.
        awk 'NR > 3 { s += $5 + $6 } END { exit !(s > 0) }' run/gwex.stat || fail "$what: no exfiltration"
        # and what the subbasins hand on as baseflow is that water spread
        # over the whole subbasin, not over its river cells alone.
        paste run/qb.stat run/gwex.stat |
            awk -F'\t' 'NR > 3 { n = NF / 2; for (i = 5; i <= n; i++) { d = $i - $(i + n); if (d > 1e-6 || d < -1e-6) bad++ } }
                        END { exit bad > 0 }' || fail "$what: the subbasins' baseflow is not their rivers' exfiltration"
        mkdir -p "cmp-$np-$threads"
        cp run/*.stat run/gwcontrol.txt run/heads?.asc run/flow[xy]?.asc run/balance?.sum run/gw.asc \
            run/theta.stack run/gwex.sum run/gwin.sum "cmp-$np-$threads/"
        rm -rf "run-$np-$threads" && mv run "run-$np-$threads"
    done
done
for other in 1-4 2-1 2-4; do expect_same_outputs cmp-1-1 "cmp-$other" 15; done

# The start heads come from the files: lower ones in the lower layer give
# other heads at the end, and a missing file of the previous step's heads
# stops the run before it starts.
prepare
grid run/heads2.asc 'e - 3'
cp run/heads2.asc run/heads2_old.asc
(cd run && OMP_NUM_THREADS=1 timeout 300 "$MPIRUN" --oversubscribe -np 1 "$PROGRAM" run.txt >out.txt 2>&1 </dev/null)
status=$?
mv run/out.txt out.txt
expect_status 0 "lower start heads"
cmp -s run/heads2.asc cmp-1-1/heads2.asc && fail "lower start heads: the same heads at the end"
cmp -s run/heads1.asc cmp-1-1/heads1.asc && fail "lower start heads: the same upper heads at the end"
prepare
rm run/heads2_old.asc
(cd run && timeout 300 "$MPIRUN" --oversubscribe -np 1 "$PROGRAM" run.txt >out.txt 2>&1 </dev/null)
status=$?
mv run/out.txt out.txt
expect_status 21 "missing start heads"
expect_text "still error opening heads2_old.asc" "missing start heads"

finish
