# Run directories of the examples for the tests of damaged control files
# (sourced after tests/e2e/e2e_lib.sh). setup_<name> <dir> makes one;
# control_<name> is its control file.

# The small irrigation example (a date table of four waterings from the
# river), shortened to its first day.
setup_irrigation() {
    rm -rf "$1"
    /usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" irrigation "$1" >/dev/null
    sed -e 's/^31    end day$/1     end day/' "$SRC/examples/small/irrigation.txt" >"$1"/irrigation.txt
}
control_irrigation=irrigation.txt
# The example catchment with its stored start state (the meteo folder in
# the run directory).
setup_example() {
    rm -rf "$1" && mkdir -p "$1"
    cp -r "$SRC"/examples/grids "$SRC"/examples/meteo "$1"/ && cp "$SRC"/examples/state/* "$1"/
    sed 's#^\$set \$meteo = \.\./meteo/#$set $meteo = meteo/#' "$SRC"/examples/upper_sure.txt >"$1"/upper_sure.txt
    echo 1 >"$1"/MpiSpeedFactor.dat
}
control_example=upper_sure.txt
# The small glacier example (Glacier-Method 1, two subbasins of codes 1
# and 2) and the small assimilation example; both as they are.
setup_glacier() {
    rm -rf "$1"
    /usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" glacier "$1" >/dev/null &&
        cp "$SRC/examples/small/glacier.txt" "$1"/
}
control_glacier=glacier.txt
setup_assimilation() {
    rm -rf "$1"
    /usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" assimilation "$1" >/dev/null &&
        cp "$SRC/examples/small/assimilation.txt" "$1"/
}
control_assimilation=assimilation.txt
# The silting-up model's run of four hourly steps (tests/siltingup/data).
setup_silting() {
    rm -rf "$1" && mkdir -p "$1" && cp "$SRC"/tests/siltingup/data/silting* "$1"/ && echo 1 >"$1"/MpiSpeedFactor.dat
}
control_silting=silting.txt

# run_both <prefix> <control file>: runs the control file in <prefix>_np1 on
# one instance and in <prefix>_np2 on two, both at once (each spends most
# of its time starting and ending); each run's status in the file status of
# its directory.
run_both() {
    (cd "$1_np1" && run 1 "$2"; echo "$status" >status) &
    (cd "$1_np2" && run 2 "$2"; echo "$status" >status)
    wait
}
# xml_text <text>: text as the diagnostics file writes it in an attribute.
xml_text() { sed -e 's/&/\&amp;/g' -e 's/"/\&quot;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' <<<"$1"; }

# A table of damaged control files (set RUN_TIMEOUT and OMP_NUM_THREADS
# before): each case damages one line of an example's control file and runs
# it on one and on two instances; the status is that of the code, and
# instance 0's FATAL message, on its console and in Quorv_Diag_0.xml, names
# the user's file and line. The line expected is found in the damaged file
# by its text, never taken from the program.
# case_ <setup> <name> <code> <edit> <regex> <message> [<next line>]
# The edit (run in the run directory) damages the control file; the line
# to be named is the one line of the damaged file matching the extended
# regex (with NTH set, its NTH match); @PLACE@ in the message stands for the
# place, ' "<control file>", line <n>'. Without a next line the message is
# the text of the FATAL line; with one it is the first message line of an
# error box and the next line is the box's line after it, or, with FOLLOWED
# set, the message line after the FATAL line (the diagnostics file joins
# the two with ";"). With DETAIL set, a FATAL line of instance 0 before the
# message says that text (the reason a table entry gives).
cases=0
case_() {
    local setup=$1 name=$2 code=$3 edit=$4 regex=$5 message=$6 next=${7:-}
    local control="control_$setup" dir np lines line expected
    cases=$((cases + 1))
    for np in 1 2; do
        dir="case_${cases}_np$np"
        "setup_$setup" "$dir" || { fail "$name: no run directory"; return; }
        (cd "$dir" && eval "$edit") || { fail "$name: the edit failed"; return; }
    done
    lines=$(grep -n -E -- "$regex" "$dir/${!control}" | cut -d: -f1)
    if [ -n "${NTH:-}" ]; then line=$(sed -n "${NTH}p" <<<"$lines"); else line=$lines; fi
    [ "$(wc -w <<<"$line")" -eq 1 ] || { fail "$name: '$regex' on lines '$lines' of the damaged file"; return; }
    expected=${message//@PLACE@/ \"${!control}\", line $line}
    run_both "case_$cases" "${!control}"
    for np in 1 2; do
        dir="case_${cases}_np$np"
        status=$(cat "$dir/status")
        local what="$name on $np instance(s)" box
        expect_status "$(exit_status_of "$code")" "$what"
        if [ -n "${DETAIL:-}" ]; then
            grep -qxF -- "(mpi-rank  0) FATAL: $DETAIL" "$dir/out.txt" || fail "$what: no console line '(mpi-rank  0) FATAL: $DETAIL'"
        fi
        if [ -n "${FOLLOWED:-}" ]; then
            grep -A1 -xF -- "(mpi-rank  0) FATAL: $expected" "$dir/out.txt" | sed -n 2p | grep -qxF -- "$next" ||
                { fail "$what: no console lines '(mpi-rank  0) FATAL: $expected' and '$next'"; grep -A1 FATAL "$dir/out.txt" | head -n 3 | sed 's/^/    /'; }
            grep -qF -- "description= \"$(xml_text "$expected;$next")" "$dir/Quorv_Diag_0.xml" ||
                fail "$what: Quorv_Diag_0.xml does not hold '$expected;$next'"
        elif [ -z "$next" ]; then
            grep -qxF -- "(mpi-rank  0) FATAL: $expected" "$dir/out.txt" ||
                { fail "$what: no console line '(mpi-rank  0) FATAL: $expected'"; grep FATAL "$dir/out.txt" | head -n 3 | sed 's/^/    /'; }
            grep -qF -- "description= \"$(xml_text "$expected")\"" "$dir/Quorv_Diag_0.xml" ||
                fail "$what: Quorv_Diag_0.xml does not hold '$expected'"
        else
            # Instance 0's box: the FATAL line, the bar, the first message
            # line and the one after it.
            # Another instance's own stop line may come between the box's lines
            # (mpirun passes each instance's lines on as they come).
            box=$(awk '/^FATAL: instance [0-9]+ of [0-9]+ \(mpi-rank [0-9]+\) stopped/ { next }
                      /^\(mpi-rank  0\) FATAL: $/ { n = 4 } n > 0 { print; n-- }' "$dir/out.txt")
            [ "$(sed -n 2p <<<"$box")" = "-----------------error------------" ] ||
                { fail "$what: no error box from instance 0"; tail -n 8 "$dir/out.txt" | sed 's/^/    /'; continue; }
            [ "$(sed -n 3p <<<"$box")" = "$expected" ] ||
                fail "$what: first message line '$(sed -n 3p <<<"$box")', expected '$expected'"
            [ "$(sed -n 4p <<<"$box")" = "$next" ] ||
                fail "$what: line after the message '$(sed -n 4p <<<"$box")', expected '$next'"
            grep -qF -- ";--error--;$(xml_text "$expected");" "$dir/Quorv_Diag_0.xml" ||
                fail "$what: Quorv_Diag_0.xml lacks '$expected'"
        fi
        rm -rf "$dir"
    done
}
