# The surface routing gives the same bytes (runoff per subbasin and every
# step, final grids of the whole raster) on 1, 2 and 3 instances and on 1
# and 4 threads, for a per-cell method and for the level scheme, with a
# tracer travelling with the water.
set -u
BUILD="${QUORV_BUILD_DIR:?QUORV_BUILD_DIR not set}"
MPIRUN="${QUORV_MPIEXEC:-mpirun}"
PROGRAM="$BUILD/tests/routing_driver_surfrout"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM missing"; exit 1; }

# run <method> <instances> <threads>: result in result_<method>_<np>_<threads>.txt
run() {
    OMP_NUM_THREADS=$3 timeout 300 "$MPIRUN" --oversubscribe -np "$2" -x OMP_NUM_THREADS "$PROGRAM" "$1" \
        >out.txt 2>&1 </dev/null
    local status=$?
    [ "$status" -eq 0 ] || { fail "method $1 on $2 instances, $3 threads: status $status: $(tail -5 out.txt)"; return; }
    mv surfrout_result.txt "result_$1_$2_$3.txt"
}

for method in 1 3 6; do
    run "$method" 1 1
    ref="result_${method}_1_1.txt"
    [ -s "$ref" ] || { fail "method $method: no reference result"; continue; }
    grep -q "^Qg 5 2 " "$ref" || fail "method $method: runoff rows missing"
    awk '$1 == "Qg" && $5 != "0x0p+0" { n++ } END { exit !(n > 0) }' "$ref" ||
        fail "method $method: the tracer never reached the total runoff"
    for setting in "1 4" "2 1" "2 4" "3 1" "3 2" "3 4"; do
        set -- $setting
        run "$method" "$1" "$2"
        cmp -s "$ref" "result_${method}_$1_$2.txt" ||
            fail "method $method on $1 instances, $2 threads differs: $(diff "$ref" "result_${method}_$1_$2.txt" | head -4)"
    done
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "all passed"
