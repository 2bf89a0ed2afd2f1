#!/bin/bash
# The example catchment gives the same output bytes on any split of its
# rows over three days of January 2001 (the first measures the rows' work;
# the second start then runs all three on strips of equal work, and a fault
# of a split shows in the first step it touches): 1 to 8 instances, 1 and 4
# threads, equal shares and uneven ones from a different
# "MpiSpeedFactor.dat" in each instance's working directory (so that strip
# borders fall inside rows, next to cells with elevation but no zone).
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$SRC/tests/regression/regression_lib.sh"

base=$PWD/template
prepare_reference_run "$base" || { fail "run directory"; finish; }
# Every instance reads the same files by absolute names from its own
# working directory. The cases run one after the other in one place (the
# control file's name stands in the tables), each with fresh grids (the
# start-up writes its derived grids next to them) and an empty output
# directory, which then moves to the case's directory.
work=$PWD/work
mkdir -p "$work"
sed -e "s|^\$set \$meteo = .*|\$set \$meteo = $base/meteo/|" \
    -e "s|^\$set \$grids = .*|\$set \$grids = $work/grids/|" \
    -e "s|^\$set \$output = .*|\$set \$output = $work/out/|" \
    -e '/^\[model_time\]/,/^\[/{
            s/^28    end day/3     end day/
            s/^2     end month/1     end month/
        }' "$base/short.txt" >"$work/short.txt"
grep -q "^\$set \$output = $work/out/$" "$work/short.txt" || { fail "output directory not set"; finish; }
period=$(awk '/^\[model_time\]/{f=1; next} f && /^\[/{f=0} f && $1 ~ /^[0-9]+$/ {print $1}' "$work/short.txt")
[ "$(echo $period)" = "24 1 1 2001 24 3 1 2001" ] || { fail "period not shortened: $(echo $period)"; finish; }

# run_split <name> <threads> <time of instance 0> [<time of instance 1> ...]
run_split() {
    local name=$1 threads=$2
    shift 2
    local dir=$PWD/$name i=0 apps=()
    rm -rf "$dir" "$work/grids" "$work/out" "$work"/i*
    mkdir -p "$dir" "$work/out"
    cp -r "$base/grids" "$work/"
    for t in "$@"; do
        mkdir -p "$work/i$i"
        # The start state is read from instance 0's working directory.
        [ $i -eq 0 ] && cp "$SRC"/examples/state/* "$work/i0/"
        echo "$t" >"$work/i$i/MpiSpeedFactor.dat"
        [ $i -gt 0 ] && apps+=(":")
        apps+=(-np 1 -wdir "$work/i$i" "$PROGRAM" "$work/short.txt")
        i=$((i + 1))
    done
    OMP_NUM_THREADS=$threads timeout 600 "$MPIRUN" --oversubscribe -x OMP_NUM_THREADS "${apps[@]}" \
        >"$dir/out.txt" 2>&1 </dev/null
    local status=$?
    mv "$work/out" "$dir/out"
    if [ $status -ne 0 ] || ! grep -qF "reached end of simulation sucessfully" "$dir/out.txt"; then
        fail "$name: run failed (status $status): $(tail -n 5 "$dir/out.txt")"
        return 1
    fi
    # The results without the diagnostics files and the split itself (the
    # split adds the storage files of the instances after the first).
    (cd "$dir/out" && find . -type f ! -name '*.xml' ! -name '*.log' ! -name 'MPIRegions*' ! -name 'storage.txt_[1-9]*' | sort) >"$dir/files"
}

# A run on several instances measures its rows' work over the first day,
# then starts again with strips of equal work, and its outputs stay those of
# one instance. A border may stay in its row; over the cases the borders move
# (the first cut's strips against the second's). The work is counted, not
# timed, so a split cuts the same strips of equal work on any number of
# threads and however busy the machine is.
strips_of() { grep -o "$2 [0-9]* to [0-9]* for instance: [0-9]*" "$1/out.txt" | sed "s/^$2 //"; }
measured_work() {
    local first second
    first=$(strips_of "$1" "MPI strip: rows")
    second=$(strips_of "$1" "MPI strip of equal work: rows")
    grep -qF "the run starts again with strips of equal work" "$1/out.txt" && [ -n "$first" ] &&
        [ "$(echo "$first" | wc -l)" -eq "$(echo "$second" | wc -l)" ]
}
moved=0

run_split single 1 1 || finish
grep -qF "MPI strip of equal work" single/out.txt && fail "single: one instance measured its work"
[ "$(wc -l <single/files)" -ge 20 ] || fail "too few output files: $(tr '\n' ' ' <single/files)"
for case in "equal2 4 1 1" "equal2one 1 1 1" "uneven3 1 1 2.3 1.4" "uneven4 4 1.7 1 1 2.9" \
            "uneven8 1 1 1.3 2 1 1.1 3 1 1.6" "equal8 4 1 1 1 1 1 1 1 1"; do
    set -- $case
    name=$1
    run_split "$@" || continue
    measured_work "$name" || fail "$name: no strips of equal work: $(grep -F "MPI strip" "$name/out.txt" | tr '\n' ' ')"
    [ "$(strips_of "$name" "MPI strip: rows")" != "$(strips_of "$name" "MPI strip of equal work: rows")" ] &&
        moved=$((moved + 1))
    cmp -s single/files "$name/files" || fail "$name: other files: $(diff single/files "$name/files" | tr '\n' ' ')"
    while read -r f; do
        cmp -s "single/out/$f" "$name/out/$f" || fail "$name: $f differs from the run on one instance"
    done <single/files
done
[ "$moved" -ge 1 ] || fail "no border moved to equal work in any case"
# The decomposition grid the second start writes holds the owner of every
# cell, so it shows a border that moved within its row too.
if [ -f equal2/out.txt ] && [ -f equal2one/out.txt ]; then
    cmp -s equal2/out/MPIRegions_0 equal2one/out/MPIRegions_0 ||
        fail "strips of equal work differ with the threads: $(strips_of equal2 "MPI strip of equal work: rows" | tr '\n' ' ') against $(strips_of equal2one "MPI strip of equal work: rows" | tr '\n' ' ')"
fi
finish
