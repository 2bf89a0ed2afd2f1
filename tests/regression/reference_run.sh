#!/bin/bash
# Makes one reference run of the example (regression_lib.sh) in
# ./run_np<instances> for the tests that read it: reference_run.sh
# <instances> <threads>.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$SRC/tests/regression/regression_lib.sh"
np=$1 threads=$2
prepare_reference_run "run_np$np" || { fail "run directory run_np$np"; finish; }
run_reference "run_np$np" "$np" "$threads" ||
    fail "reference run on $np instance(s) x $threads thread(s) failed: $(tail -n 5 "run_np$np/out.txt")"
finish
