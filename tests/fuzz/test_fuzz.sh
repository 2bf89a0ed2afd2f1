#!/bin/bash
# Damaged input never passes unnoticed and never crashes the program: a few
# hundred mutants of two control files and two grids (lines deleted,
# duplicated or swapped, numbers replaced by 0, -1, 1e308, nan or a word, a
# file cut at a byte, garbage bytes, a 100 000-character line, damaged
# braces), each run by the sanitizer build on one instance and a sample on
# two. A mutant fails the test when the run ends by a signal, a sanitizer
# report, a hang, or a non-zero status without a FATAL or ERROR message; a
# run that ends with status 0 is counted by mutation class.
#
# The sanitizer build is QUORV_ASAN_BUILD_DIR, else the build under test when
# it is one, else the directory build-asan beside it; without any the test
# says so and passes.
source "$(dirname "$0")/../e2e/e2e_lib.sh"

SEED=${QUORV_FUZZ_SEED:-20261214}
COUNT=${QUORV_FUZZ_COUNT:-160}
JOBS=${QUORV_FUZZ_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}
TWO_EVERY=10  # every 10th mutant also on two instances

sanitizerBuild() {
    local d
    for d in "${QUORV_ASAN_BUILD_DIR:-}" "$BUILD" "$(dirname "$BUILD")/build-asan"; do
        [ -n "$d" ] && [ -x "$d/quorv" ] && grep -q '^QUORV_SANITIZE:BOOL=ON' "$d/CMakeCache.txt" 2>/dev/null &&
            echo "$d" && return 0
    done
    return 1
}
if ! ASAN_BUILD=$(sanitizerBuild); then
    echo "SKIPPED: no sanitizer build found (set QUORV_ASAN_BUILD_DIR, or build build-asan beside $BUILD)"
    exit 0
fi
echo "sanitizer build: $ASAN_BUILD; seed $SEED, $COUNT mutants, $JOBS at a time"

# The two setups: the land-use run (its control file with the tables and
# braces, its land-use and zone grids) and the run of the configuration alone.
rm -rf src mutants && mkdir -p src/landuse src/inactive
cp "$DATA"/landuse_days* src/landuse/
cp "$DATA"/inactive.txt "$DATA"/inactive_zones.asc "$DATA"/inactive_elevation.asc src/inactive/
echo 1 >src/landuse/MpiSpeedFactor.dat
echo 1 >src/inactive/MpiSpeedFactor.dat
python3 "$SRC/tests/fuzz/mutate.py" "$SEED" "$COUNT" mutants \
    src/landuse:landuse_days.txt:landuse_days.txt,landuse_days_landuse.asc,landuse_days_zones.asc \
    src/inactive:inactive.txt:inactive.txt || { echo "FAIL: the generator failed"; exit 1; }

# One mutant: runs it and writes its verdict to <dir>/verdict.
cat >runone.sh <<'END'
#!/bin/bash
dir=$1 control=$2 np=$3
cd "$dir" || exit 0
# A run that hangs is tried once more: on a loaded machine the start of the
# job itself can stall; a second hang is the program's.
for attempt in 1 2; do
    rm -f Quorv_Diag_0.xml quorv.lock
    timeout -k 5 60 "$QUORV_MPIEXEC" --oversubscribe -np "$np" "$ASAN_BUILD/quorv" "$control" >out_$np.txt 2>&1 </dev/null
    status=$?
    [ "$status" -eq 124 ] || [ "$status" -eq 137 ] || break
done
verdict=ok
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    verdict=hang
elif grep -aqE "AddressSanitizer|LeakSanitizer|runtime error:|UndefinedBehaviorSanitizer" out_$np.txt; then
    verdict=sanitizer
elif grep -aqiE "signal [0-9]+|Segmentation fault|exited on signal|core dumped" out_$np.txt; then
    verdict=signal
elif [ "$status" -ne 0 ]; then
    # The reason: an entry of level FATAL or ERROR other than the two lines
    # the top level adds to every stop.
    reasons=$(grep -a 'level="[01]"' Quorv_Diag_0.xml 2>/dev/null |
        grep -avcE 'caught at top level|Program aborted with exit code')
    [ "${reasons:-0}" -gt 0 ] || verdict=silent
else
    verdict=exit0
fi
echo "$np $status $verdict" >>verdict
END
chmod +x runone.sh
export ASAN_BUILD QUORV_MPIEXEC="$MPIRUN"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export OMP_NUM_THREADS=1

start=$SECONDS
awk '{ print $1, $2, 1 }' mutants/mutants.txt >jobs.txt
awk -v k="$TWO_EVERY" 'NR % k == 0 { print $1, $2, 2 }' mutants/mutants.txt >>jobs.txt
xargs -P "$JOBS" -L 1 ./runone.sh <jobs.txt
echo "ran $(wc -l <jobs.txt) runs in $((SECONDS - start)) s"

# --- verdicts -----------------------------------------------------------------
declare -A exit0 total
while read -r dir control class file; do
    total[$class]=$(( ${total[$class]:-0} + 1 ))
    [ -s "$dir/verdict" ] || { fail "$dir ($class of $file): no verdict"; continue; }
    while read -r np status verdict; do
        case $verdict in
            ok) ;;
            exit0) [ "$np" -eq 1 ] && exit0[$class]=$(( ${exit0[$class]:-0} + 1 )) ;;
            *) fail "$dir ($class of $file, $np instance(s)): $verdict, status $status"
               tail -n 5 "$dir/out_$np.txt" | sed 's/^/    /' ;;
        esac
    done <"$dir/verdict"
done <mutants/mutants.txt

echo "mutants ending with status 0, by class (of all mutants of the class):"
for class in $(printf '%s\n' "${!total[@]}" | sort); do
    echo "  $class: ${exit0[$class]:-0} of ${total[$class]}"
done
# The mutants with status 0 and their mutated file, for the record.
while read -r dir control class file; do
    grep -q "^1 0 exit0" "$dir/verdict" 2>/dev/null && echo "  status 0: $dir $class $file"
done <mutants/mutants.txt

finish
