# Shared helpers of the end-to-end tests of the program (sourced).
set -u
BUILD="${QUORV_BUILD_DIR:?QUORV_BUILD_DIR not set}"
SRC="${QUORV_SOURCE_DIR:?QUORV_SOURCE_DIR not set}"
MPIRUN="${QUORV_MPIEXEC:-mpirun}"
PROGRAM="$BUILD/quorv"
DATA="$SRC/tests/e2e/data"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# run <np> <args...>: runs the program; output in out.txt, status in $status.
# RUN_TIMEOUT (s, 900 by default) bounds one run: the runs of the whole
# example over months need longer under the sanitizer on a small machine.
run() {
    local np=$1
    shift
    timeout "${RUN_TIMEOUT:-900}" "$MPIRUN" --oversubscribe -np "$np" "$PROGRAM" "$@" >out.txt 2>&1 </dev/null
    status=$?
}

# run_to_end <dir> <np> [control file]: runs the program in dir with one
# thread per instance (run.txt by default), leaves its console in ./out.txt
# and $status, and fails unless the run reached its end.
run_to_end() {
    (
        cd "$1" || exit 1
        OMP_NUM_THREADS=1 run "$2" "${3:-run.txt}"
        mv out.txt ../out.txt
        exit $status
    )
    status=$?
    expect_status 0 "$1"
    expect_text "reached end of simulation sucessfully" "$1"
}

# exit_status_of <code>: the process status of a stop with the code: its low
# byte, or 125 when that byte is 0 or above 128 (a shell reads 129..255 as a
# signal).
exit_status_of() {
    local low=$(($1 % 256))
    if [ "$1" -ne 0 ] && { [ "$low" -eq 0 ] || [ "$low" -gt 128 ]; }; then echo 125; else echo "$low"; fi
}

expect_status() {
    [ "$status" -eq "$1" ] || fail "$2: status $status, expected $1"
}

# expect_text <text> <what>: fixed text somewhere in out.txt.
expect_text() {
    grep -qF -- "$1" out.txt || fail "$2: missing '$1'"
}

expect_no_text() {
    grep -qF -- "$1" out.txt && fail "$2: unexpected '$1'"
    return 0
}

# expect_count <n> <text> <what>: lines holding the text.
expect_count() {
    local n
    n=$(grep -cF -- "$2" out.txt)
    [ "$n" -eq "$1" ] || fail "$3: '$2' on $n lines, expected $1"
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures failure(s)"
        exit 1
    fi
    echo "all passed"
    exit 0
}

# expect_same_outputs <dir1> <dir2> <min files>: both directories hold the
# same files, byte for byte, and at least <min files> of them.
expect_same_outputs() {
    local a=$1 b=$2 min=$3
    ( cd "$a" && find . -type f | sort ) >files1
    ( cd "$b" && find . -type f | sort ) >files2
    cmp -s files1 files2 || fail "different files in $a and $b: $(diff files1 files2 | tr '\n' ' ')"
    # One diff over both trees (a file only in the first differs too): a
    # cmp per file cost more than the runs in tests that compare a few
    # hundred outputs.
    local f
    while IFS= read -r f; do fail "$f differs between $a and $b"; done < <({
        comm -23 files1 files2
        diff -rq "$a" "$b" 2>/dev/null | awk -v a="Files $a/" -v b=" and $b/" 'index($0, a) == 1 && / differ$/ {
            rest = substr($0, length(a) + 1); i = index(rest, b); if (i) print "./" substr(rest, 1, i - 1) }'
    } | sort)
    [ "$(wc -l <files1)" -ge "$min" ] || fail "too few output files: $(tr '\n' ' ' <files1)"
}

# groundwater_example <dir> <first day> <last day>[/<month>] [sed options...]:
# a run directory of the groundwater example from that day of January 2001
# to that day of January (or of the month given): the example's grids, the
# groundwater grids of its tool and its control file as short.txt, with the
# station directory, the period and the given sed options applied.
groundwater_example() {
    local d=$1 first=$2 last=${3%%/*} month=1 examples="$SRC/examples"
    [[ $3 == */* ]] && month=${3#*/}
    shift 3
    rm -rf "$d" && mkdir "$d"
    cp -r "$examples/grids" "$d/"
    /usr/bin/python3 "$examples/tools/make_groundwater_grids.py" "$examples/grids" "$d/gwgrids" >/dev/null ||
        { fail "$d: groundwater grids not written"; return 1; }
    sed -e "s|^\$set \$meteo = .*|\$set \$meteo = $examples/meteo/|" \
        -e "/^\[model_time\]/,/^\[/{s/^1     start day/$(printf '%-6s' "$first")start day/
                                    s/^31    end day/$(printf '%-6s' "$last")end day/
                                    s/^12    end month/$(printf '%-6s' "$month")end month/;s/^2002  end year/2001  end year/}" \
        "$@" "$examples/upper_sure_groundwater.txt" >"$d/short.txt"
    echo 1 >"$d/MpiSpeedFactor.dat"
}
