#!/bin/bash
# The program from the command line: usage, options, banner and reports,
# complete runs on one and two instances, several control files, and the
# exit codes of failures.
source "$(dirname "$0")/e2e_lib.sh"

# --- no argument: usage, help, code 2 on every instance --------------------
for np in 1 2; do
    run $np
    expect_status 2 "no argument, $np instances"
    expect_text "usage: " "usage"
    expect_text "<1-st cntrl-file> [<2-nd cntrl-file> ... [n-th cntrl-file]]" "usage"
    expect_text "-dumpmode: if soil moisture or soil temperatures" "help"
    expect_text "-repairAfterDump: let Quorv try to repair" "help"
    expect_text "Exception 2 caught at top level!" "no argument"
    expect_text "Program aborted with exit code 2" "no argument"
done

# --- banner, instance and thread reports --------------------------------------
export OMP_NUM_THREADS=3
run 2 -diaglevel:warning
expect_status 0 "options only"
expect_text "$(printf -- '-%.0s' $(seq 76))" "banner dashes"
expect_text "Quorv-ZNU (MPI) " "banner"
expect_text "64-bit Version on Windows " "banner"
grep -q 'Version: [^$]*$' out.txt || fail "version text without \$"
expect_text "this is the MPI-Version of Quorv, here is instance 1 of 2" "instance report"
expect_text "this is the MPI-Version of Quorv, here is instance 2 of 2" "instance report"
for t in 0 1 2; do expect_count 2 "This is OpenMP thread $t" "thread report"; done
expect_text "*** There are 3 OpenMP threads total for MPI process 0" "thread total"
expect_text "*** There are 3 OpenMP threads total for MPI process 1" "thread total"
unset OMP_NUM_THREADS

# --- options alone run nothing; they are never control files ------------------
run 1 -diagfile:mydiag.xml -mode:whatever -mode:again -diaglevel:INFO
expect_status 0 "options only"
expect_text "exitcode 0" "options only"
expect_text "the end." "options only"
expect_no_text "end of initialization" "options only"
ls mydiag*.xml >/dev/null 2>&1 || fail "diagnostics file of -diagfile: not written"

# --- a run with every sub-model inactive, on one and two instances -------------
cp "$DATA/inactive.txt" run.txt
# The grids of the control file; equal instance speeds spare every run the
# speed measurement of the domain decomposition.
cp "$DATA"/inactive_zones.asc "$DATA"/inactive_elevation.asc .
echo 1 >MpiSpeedFactor.dat
for np in 1 2; do
    run $np run.txt
    expect_status 0 "inactive run, $np instances"
    expect_text "file Zozezadu, compiled at" "construction banner"
    expect_text "end of initialization reached..." "inactive run"
    expect_text "reached end of simulation sucessfully" "inactive run"
    expect_text "deleting modules..." "inactive run"
    expect_text "exitcode 0" "inactive run"
    expect_text "o.k." "inactive run"
    expect_no_text "caught at top level" "inactive run"
    [ -s run.txt.intern ] || fail "preprocessed control file missing"
done

# --- several control files, one after the other; dump arguments are options ----
cp "$DATA/inactive.txt" second.txt
run 1 run.txt -dumpmode second.txt -closeAfterDump
expect_status 0 "two control files"
expect_count 2 "end of initialization reached..." "two control files"
expect_count 2 "reached end of simulation sucessfully" "two control files"
expect_text "compiling symbols in control file second.txt" "second control file"
[ -s second.txt.intern ] || fail "second run did not read its own file"

# --- the maximum number of dump files ----------------------------------------
run 1 run.txt -dumpmode:25
expect_status 0 "-dumpmode:25"
expect_text "max dumpfiles given in argument -dumpmode:25 read as 25(__cplusplus defined as 199711)" "dump count"
run 1 run.txt -dumpmode:
expect_status 0 "-dumpmode:"
expect_text "read as 0(__cplusplus" "empty dump count"

# --- failures: the full code in the message, its low byte as status -------------
# status | code | extra argument | sed edit of the control file | message
check_failure() {
    local expected=$1 code=$2 args=$3 edit=$4 message=$5
    sed -e "$edit" "$DATA/inactive.txt" >fail.txt
    for np in 1 2; do
        # shellcheck disable=SC2086
        run $np fail.txt $args
        expect_status "$expected" "code $code, $np instances"
        expect_text "Program aborted with exit code $code" "code $code"
        expect_text "$message" "code $code"
    done
}
check_failure 37 1061 "-dumpmode:x" "" \
    "invalid number of max dumpfiles given in argument -dumpmode:x, stopped at x LONG_MAX is defined as2147483647"
check_failure 37 1061 "-dumpmode:99999999999" "" "invalid number of max dumpfiles"
# A sub-step count or routing interval of 0 would run nothing or divide by 0.
check_failure 17 17 "" '$a [soil_surface_groundwater_substeps]\n0' \
    "sub step counter from [soil_surface_groundwater_substeps] must be 1 or more, found 0"
check_failure 17 17 "" '$ s/^60$/0/' \
    "the time interval of [routing_model] must be at least 1 minute, found 0"
check_failure 17 17 "" '/^\[routing_model\]/,$d' "[routing_model]"
check_failure 17 17 "" '/^\[precipitation_correction\]/,/^\[routing_model\]/{/^\[routing_model\]/!d}' \
    "[precipitation_correction]"

run 1 nofile.txt
expect_status 28 "missing control file"
expect_text "exceptions in ModellApplication::init() caught!" "missing control file"
expect_text "Program aborted with exit code 28" "missing control file"

finish
