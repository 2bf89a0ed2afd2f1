# The tables of warm-start splits (sourced after e2e_lib.sh and
# warm_start_lib.sh): each case runs straight, then in two parts, and the
# second part must continue the straight run byte for byte.

# set_period <control file> <8 numbers>: the [model_time] section's values.
set_period() {
    local file=$1
    shift
    awk -v p="$*" 'BEGIN { n = split(p, v, " ") }
        /^\[model_time\]/ { f = 1; k = 0; print; next }
        f && /^\[/ { f = 0 }
        f && $1 ~ /^[0-9]+$/ && k < n { k++; $1 = v[k] }
        { print }' "$file" >"$file.new" && mv "$file.new" "$file"
}

# The split tables: each test defines per example X `inputs <dir> X` (the
# inputs and the control file short.txt), edit_X <control file> (the edits
# common to all runs: grids and the state at the end), warm_X <control
# file> (the switches of the second part) and STATE_X (the files the second
# part takes from the first); NOT_CARRIED_X may name end grids left out of
# the comparison.

# prepare <dir> <example> <period>: the example's inputs and its control file
# short.txt with the period and the common edits (plain.txt: the same, for
# the comparison's lake tables).
prepare() {
    rm -rf "$1" && mkdir -p "$1"
    inputs "$1" "$2" || { fail "$1: inputs not written"; return 1; }
    set_period "$1/short.txt" $3
    "edit_$2" "$1/short.txt"
    cp "$1/short.txt" "$1/plain.txt"
}

# go <dir> <instances>: one thread per instance; fails unless the run ends normally.
go() {
    (
        cd "$1" && OMP_NUM_THREADS=1 timeout "${RUN_TIMEOUT:-900}" "$MPIRUN" --oversubscribe -np "$2" "$PROGRAM" short.txt \
            >out.txt 2>&1 </dev/null &&
            grep -qF "reached end of simulation sucessfully" out.txt && ! grep -qF "FATAL" out.txt
    ) || { fail "run $1 failed: $(tail -n 5 "$1/out.txt" | tr '\n' ' ')"; return 1; }
}

# run_split_cases <table>: rows "case | example | straight period | first
# part | second part | tables beyond *.stat" (a period: start hour, day,
# month, year, end hour, day, month, year). Each case runs straight and its
# first part on one instance, the second part from the first part's state on
# one and on three instances (SPLIT_INSTANCES), and compares
# (compare_warm_start). Cases of one example over one straight period share
# its straight run (a copy of the first case's): a second run from the same
# inputs and control file would write the same bytes.
run_split_cases() {
    local name example straight first second tables np d f state key
    local -A straight_of=()
    while IFS='|' read -r name example straight first second tables; do
        name=$(echo $name) example=$(echo $example)
        [ -n "$name" ] || continue
        key="$example $(echo $straight)"
        if [ -n "${straight_of[$key]:-}" ]; then
            rm -rf "$name.straight" && cp -a "${straight_of[$key]}" "$name.straight" || continue
        else
            prepare "$name.straight" "$example" "$straight" && go "$name.straight" 1 || continue
            straight_of[$key]=$name.straight
        fi
        prepare "$name.first" "$example" "$first" && go "$name.first" 1 || continue
        state="STATE_$example"
        for np in ${SPLIT_INSTANCES:-1 3}; do
            d=$name.second$np
            prepare "$d" "$example" "$second" || continue
            "warm_$example" "$d/short.txt"
            cmp -s "$d/short.txt" "$d/plain.txt" && fail "$d: the warm-start switch did not take"
            for f in ${!state}; do
                if [ -s "$name.first/$f" ]; then cp "$name.first/$f" "$d/$f"; else fail "$name: the first part wrote no $f"; fi
            done
            go "$d" "$np" || continue
            # End grids a warm start does not carry (NOT_CARRIED_X, each
            # named with its reason where it is set) are left out.
            local skip="NOT_CARRIED_$example"
            for f in ${!skip:-}; do rm -f "$name.straight/$f" "$d/$f"; done
            compare_warm_start "$name.straight" "$name.first" "$d" $tables || fail "$d: see the lines above"
        done
    done <<<"$1"
}
