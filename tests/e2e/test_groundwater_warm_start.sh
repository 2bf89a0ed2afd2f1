#!/bin/bash
# A warm start of the groundwater example (examples/upper_sure_groundwater.txt)
# continues its run exactly. Straight: 1 to 8 January 2001; first part: 1 to
# 4 January, writing its state at its end; second part: 5 to 8 January from
# that state. Besides the state of the main example (the soil, snow and
# interception models' grids and the storage content file, see
# tests/e2e/warm_start_lib.sh) the groundwater model carries its heads of
# both layers: their grids of the last day (write code 63), read as the
# start heads ("grid read parameter" 1) of the second part. The first part
# writes its grids as double binary grids. Every table row of both parts
# (the groundwater tables and its control point file included), the storage
# content file at the end and every grid of the last day must be the
# straight run's, byte for byte. The leaf-out forcing sums (counted from
# 1 February) do not enter a January period. Under the sanitizers
# (QUORV_SANITIZE) the period is 1 to 4 January, split after the 2nd.
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/warm_start_lib.sh"
EXAMPLES="$SRC/examples"
if [ -n "${QUORV_SANITIZE:-}" ]; then
    STRAIGHT="1 4" FIRST="1 2" SECOND="3 4"
else
    STRAIGHT="1 8" FIRST="1 4" SECOND="5 8"
fi

# prepare <dir> <start day> <end day>: a run directory for the January days
# of 2001, with the grids, the groundwater grids of the example's tool and
# the example's control file with the period and the station directory
# replaced.
prepare() {
    local d=$1
    groundwater_example "$d" "$2" "$3" || return 1
    cp "$d/short.txt" "$d/plain.txt"
    [ "$(awk '/^\[model_time\]/{f=1; next} f && /^\[/{f=0} f && $1 ~ /^[0-9]+$/ {print $1}' "$d/short.txt" | tr '\n' ' ')" \
        = "24 $2 1 2001 24 $3 1 2001 " ] || { fail "$d: period not set"; return 1; }
}

# go <dir>: the run on one instance with 2 threads; fails unless it ends normally.
go() {
    (
        cd "$1" && OMP_NUM_THREADS=2 timeout "${RUN_TIMEOUT:-900}" "$MPIRUN" --oversubscribe --bind-to none \
            -x OMP_NUM_THREADS -np 1 "$PROGRAM" short.txt >out.txt 2>&1 </dev/null &&
            grep -qF "reached end of simulation sucessfully" out.txt && ! grep -qF "FATAL" out.txt
    ) || { fail "run $1 failed: $(tail -n 5 "$1/out.txt" | tr '\n' ' ')"; return 1; }
}

prepare straight $STRAIGHT && go straight || { finish; exit; }
[ -s straight/gwex.stat ] && [ -s straight/gwcontrol.txt ] || fail "straight: no groundwater tables"
if prepare first $FIRST && prepare second $SECOND; then
    state_write_codes first/short.txt
    state_write_codes second/short.txt
    double_grids first/short.txt
    warm_start_switches second/short.txt
    # 11 write codes and the grid format in the first part, the write codes
    # and the three start switches in the second.
    [ "$(diff first/plain.txt first/short.txt | grep -c '^>')" -eq 13 ] &&
        [ "$(diff second/plain.txt second/short.txt | grep -c '^>')" -eq 14 ] ||
        fail "the control files' edits did not all take"
    grep -q '^1        grid read parameter: start heads from files' second/short.txt ||
        fail "the groundwater model does not start from the heads' files"
    if go first; then
        # The heads are those of the first part's last day, not the tool's.
        cmp -s first/gwgrids/heads1.asc second/gwgrids/heads1.asc && fail "first part: heads1.asc not written"
        for f in $STATE_FILES gwgrids/heads1.asc gwgrids/heads2.asc; do
            if [ -s "first/$f" ]; then cp "first/$f" "second/$f"; else fail "first part wrote no $f"; fi
        done
        if go second; then
            grep -qF "routing the initialization discharges" second/out.txt &&
                fail "the routing filled its channels anew instead of reading its state"
            [ "$(awk -F'\t' '$1 + 0 > 1000' second/gwcontrol.txt | wc -l)" -eq "$(echo $SECOND | awk '{print $2 - $1 + 1}')" ] ||
                fail "second part: not one control point row per day"
            compare_warm_start straight first second gwcontrol.txt || fail "warm start: see the lines above"
            # The last heads of both layers.
            for f in gwgrids/heads1.asc gwgrids/heads2.asc; do
                cmp -s "straight/$f" "second/$f" || fail "$f of the last day differs from the straight run's"
            done
        fi
    fi
fi

finish
