#!/bin/bash
# The example catchment proven on every instance count and from a warm start.
#
# The example's own control file (examples/upper_sure.txt) with only the
# period and the station directory edited, so the test follows every later
# change of the example whichever sub-models it switches on. The period,
# 16 February to 4 March 2001, starts from the example's shipped state (a
# snow cover of about 70 mm) and holds a snow event (the cover grows to
# about 95 mm by 19 February), the cover melting (rain on the snow on 26
# February, the thaw from 4 March: 76 mm at the halves' turn, 51 mm at the
# end) and a flood (the runoff from the soil columns five times its
# lowest value on 26 February and ten times on 4 March). The days after
# 4 March would add more of the thaw to every run, and no event of another
# kind.
#
# 1. Runs on 1, 2 and 3 instances x 1 and 4 threads: every file a run writes
#    is byte for byte that of the 1 x 1 run. Compared: the zone statistics
#    tables, the grids of the last day and the period grids, the routed
#    discharge, the lake table, the channel tables (wq_table.*), the control
#    point files, the storage content file of instance 0, the derived grids
#    the start-up writes next to the input grids and the "_out" elevation
#    model. Not compared: the logs (out.txt, modell_N.log,
#    Quorv_Diag_N.xml), the instance layout MPIRegions_N, the lock file and
#    the storage content files of instances above 0, which exist only with
#    several instances.
# 2. The water balance of every subbasin and of the catchment closes
#    (examples/tools/water_balance.py --check).
# 3. Warm start: the first half (to 28 February) writes its state at its
#    end, the second half (from 1 March) starts from it, on 1 and on 2
#    instances; the outputs of both halves are byte for byte the straight
#    run's.
#
# Under the sanitizers (QUORV_SANITIZE set by tests/CMakeLists.txt) a run
# costs ten times as much: only 1 x 1, 3 x 4 and the warm start on one
# instance run there.
source "$(dirname "$0")/e2e_lib.sh"
source "$SRC/tests/regression/regression_lib.sh"
source "$(dirname "$0")/warm_start_lib.sh"
EXAMPLE="$SRC/examples"
PERIOD="16 2 4 3"
FIRST_HALF="16 2 28 2"
SECOND_HALF="1 3 4 3"

# prepare <dir> <start day> <start month> <end day> <end month>: a run
# directory as the regression test makes it (a copy of the grids and
# stations, by a relative name so that no table names the checkout), with
# the period of 2001 replaced.
prepare() {
    prepare_reference_run "$@" || {
        fail "$1: run directory not prepared"
        return 1
    }
}

# example_run <dir> <instances> <threads>: runs the prepared directory;
# fails naming it unless the run ends normally.
example_run() {
    local dir=$1 np=$2 threads=$3
    (
        cd "$dir" || exit 1
        # More threads than one need the instances unbound (bench/wholerun.sh).
        OMP_NUM_THREADS=$threads timeout 1800 "$MPIRUN" --oversubscribe --bind-to none -x OMP_NUM_THREADS \
            -np "$np" "$PROGRAM" short.txt >out.txt 2>&1 </dev/null &&
            grep -qF "reached end of simulation sucessfully" out.txt && ! grep -qF "FATAL" out.txt
    ) || {
        fail "run $dir ($np instance(s) x $threads thread(s)) failed: $(tail -n 5 "$dir/out.txt" | tr '\n' ' ')"
        return 1
    }
}

# outputs <dir>: the files a run wrote that the matrix compares (list above).
outputs() {
    (cd "$1" && find . -type f ! -path './meteo/*' | sed 's|^\./||' | sort) |
        grep -v -E '^(out\.txt|modell_[0-9]+\.log|Quorv_Diag_[0-9]+\.xml|MPIRegions_[0-9]+|quorv\.lock|short\.txt|MpiSpeedFactor\.dat|storage\.txt_[1-9][0-9]*)$' |
        while read -r f; do
            case $f in grids/*) [ -e "$EXAMPLE/$f" ] && continue ;; esac
            # The shipped start state, as copied in (the run did not write it).
            [ -e "$EXAMPLE/state/$f" ] && cmp -s "$1/$f" "$EXAMPLE/state/$f" && continue
            echo "$f"
        done
}

if [ -n "${QUORV_SANITIZE:-}" ]; then
    CASES="1x1 3x4"
else
    CASES="1x1 1x4 2x1 2x4 3x1 3x4"
fi

# --- 1. every instance and thread count writes the 1 x 1 run's files ----------
for case in $CASES; do
    np=${case%x*} threads=${case#*x}
    prepare "run$case" $PERIOD && example_run "run$case" "$np" "$threads" || continue
    outputs "run$case" >"files$case"
    [ "$case" = 1x1 ] && {
        echo "compared files ($(wc -l <files1x1)): $(tr '\n' ' ' <files1x1)"
        [ "$(wc -l <files1x1)" -ge 60 ] || fail "1 x 1 wrote only $(wc -l <files1x1) files"
        continue
    }
    [ -s files1x1 ] || continue
    cmp -s files1x1 "files$case" || {
        fail "$case wrote other files than 1 x 1: $(diff files1x1 "files$case" | grep '^[<>]' | tr '\n' ' ')"
        continue
    }
    while read -r f; do
        cmp -s "run1x1/$f" "run$case/$f" || {
            fail "$case ($np instance(s) x $threads thread(s)): $f is not that of 1 x 1 (first differing file)"
            break
        }
    done <files1x1
done

# --- the period holds its snow event and its flood ---------------------------
# The catchment mean snow water equivalent (last column) passes 30 mm, and
# the catchment's runoff from the soil columns (qg.stat, last column) rises
# to more than twice its lowest value of the period (the rain on the snow of
# 26 February, the thaw of 4 March). The outlet's routed discharge sees
# the flood damped: the water on the ground of the surface routing partly
# infiltrates again on its way, and the lake holds back subbasin 1.
cd run1x1 || exit 1
if [ -s snow_storage.stat ]; then
    awk -F'\t' 'NR > 3 && $NF > 30 {found = 1} END {exit !found}' snow_storage.stat ||
        fail "no snow cover above 30 mm in the period"
fi
if [ -s qg.stat ]; then
    awk -F'\t' 'NR > 3 { q = $NF; if (low == "" || q < low) { low = q; high = q } if (q > high) high = q }
                END { exit !(high > 2 * low) }' qg.stat || fail "no flood in the period"
fi

# --- 2. the water balance closes ----------------------------------------------
# The closing error P - ET - Qg - dS of every subbasin and of the catchment,
# with the storages rebuilt by the tool (soil, snow, leaves, linear runoff
# storages). The tables round: the precipitation and the snow tables hold
# three decimals (half a unit, 0.0005 mm, a day), the others five or six;
# the tool allows that rounding, and 1e-9 of P + ET + Qg beyond it.
/usr/bin/python3 "$EXAMPLE/tools/water_balance.py" --check 1e-9 . >balance.txt ||
    fail "water balance does not close: $(cat balance.txt)"
cd ..

# --- 3. warm start ------------------------------------------------------------
# The state at the end of the first half: the soil model's stacks and grids
# (theta, hydraulic and geodetic heads, groundwater distance, level and its
# water content, baseflow: write code 3, "the end of the run"), the snow
# model's solid and liquid storage, total, days and age of the snow, the
# interception storages (their write codes already hold the end of the run),
# and the storage content file ("storage.txt_0"; routing, soil and snow
# sections). The second half reads them: the soil model's "read control"
# 1 (which the routing and the snow model follow for their sections), the
# snow model's and the interception's start switches 1. The first half runs
# on one instance with 4 threads (the matrix shows that changes no byte);
# the middle is a month's end, so no monthly output straddles the restart.
# The forcing sums of the deciduous forest's leaf-out (counted from 1
# February) are not among these files; they change the leaf area only at
# the leaf-out (in April here), and in this period they change no output.
#
# The state grids are written as double binary grids (WriteDoubleGrids):
# ASCII grids hold six significant digits, and the geodetic and hydraulic
# heads of cells 200 to 550 m high keep only millimetres; restarted from
# ASCII grids the groundwater depth and baseflow of the second half differ
# by up to 0.6 % from the straight run. From the double grids every table of
# the soil, snow, interception and meteorology of the second half is the
# straight run's, byte for byte.
#
# The storage content file holds every value with 17 significant digits,
# so the routing, the lake and the surface routing continue from the very
# numbers the first half ended with: every table row of both halves, the
# storage content file at the end and every grid of the last day must be
# the straight run's, byte for byte.

# The water on the ground, when the example keeps it in a standard grid.
surface_edits=0
if grep -q '^surface_storage\.asc SurfStorSiltingUp .*readcode = [01] ' "$EXAMPLE/upper_sure.txt"; then
    STATE_FILES="$STATE_FILES surface_storage.asc"
    surface_edits=1
fi
# The straight run wrote no state grids (their write codes are 0): the
# copies of the shipped start state in its directory are no grids of its
# last day to compare the halves' with.
for f in "$EXAMPLE"/state/*; do
    cmp -s "$f" "run1x1/${f##*/}" && rm "run1x1/${f##*/}"
done
if prepare first $FIRST_HALF && prepare second $SECOND_HALF; then
    cp first/short.txt first/plain.txt
    cp second/short.txt second/plain.txt
    state_write_codes first/short.txt
    state_write_codes second/short.txt
    double_grids first/short.txt
    warm_start_switches second/short.txt
    # 11 write codes (and the water on the ground's) in both halves and the
    # grid format in the first. The example itself starts from its shipped
    # state (examples/state/), so its three start switches (and the water on
    # the ground's read code) are on already and must stay on in the second.
    [ "$(diff first/plain.txt first/short.txt | grep -c '^>')" -eq $((13 + surface_edits)) ] &&
        [ "$(diff second/plain.txt second/short.txt | grep -c '^>')" -eq $((11 + surface_edits)) ] &&
        [ "$(grep -c -e '^1        read control' -e '^1        start from the state grids' \
                -e '^1        storages from the state grids' \
                -e '^surface_storage\.asc SurfStorSiltingUp .*readcode = 1 ' second/short.txt)" -eq $((3 + surface_edits)) ] ||
        fail "warm start: the control files' edits did not all take:
$(diff first/plain.txt first/short.txt; diff second/plain.txt second/short.txt)"
    # The second half once more on 2 instances x 2 threads: the first half
    # wrote the storage content file of instance 0 only, whose zone tables
    # hold all the runoff in transit; instance 1 finds no file of its own
    # and starts with empty zone tables, as it would have held them.
    # The first half's directory holds the shipped start state under the
    # same names: a state file counts as written only when newer than this.
    touch first_started
    if example_run first 1 4 && prepare second2 $SECOND_HALF; then
        cp second/plain.txt second/short.txt second2/
        for f in $STATE_FILES; do
            if [ -s "first/$f" ] && [ "first/$f" -nt first_started ]; then cp "first/$f" second/ && cp "first/$f" second2/; else fail "warm start: first half wrote no $f"; fi
        done
        halves="second 1 4"
        [ -z "${QUORV_SANITIZE:-}" ] && halves="$halves;second2 2 2"
        IFS=';' read -ra halves <<<"$halves"
        for half in "${halves[@]}"; do
            set -- $half
            example_run "$1" "$2" "$3" || continue
            grep -qF "routing the initialization discharges" "$1/out.txt" &&
                fail "warm start: the routing filled its channels anew instead of reading its state ($1)"
            [ -e "$1/storage.txt_1" ] && [ "$2" = 1 ] && fail "warm start: $1 on one instance wrote storage.txt_1"
            compare_warm_start run1x1 first "$1" || fail "warm start ($2 instance(s) x $3 thread(s)): see the lines above"
        done
    fi
fi

finish
