#!/bin/bash
# The soil model's per-subbasin table ("subbasin codes" and the six
# parameter rows of [unsatzon_model]) is read value by value, across lines:
# a damaged, missing or shifted line stops the run with the table's error
# box. The box keeps its text and code, and its first message line names the
# control file the user wrote and the line: the line of the damaged value,
# or, where a line is missing or shifted, the line the reading was at when
# it met the wrong value. Each case runs on one and on two instances; the
# place must be on instance 0's console and in Quorv_Diag_0.xml.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/example_setups_lib.sh"

# The runs: the small irrigation example (its first day) and the example
# catchment, whose control file sets variables and carries comments, so
# that the working copy the program reads has other line numbers than the
# user's file.

EXPLANATION="possible error by using the same parameters"

# case_ <setup> <name> <first message line> <line after it> <regex> <edit>:
# the edit (run in the case's directory) damages the control file; the
# expected line is that of the one line of the damaged file matching regex.
# <line after it> is the box's next line as before ("-" when the box has no
# further line). Every case stops with code 10.
cases=0
case_() {
    local setup=$1 name=$2 first=$3 next=$4 regex=$5 edit=$6
    local control="control_$setup"
    local dir np lines line place box
    cases=$((cases + 1))
    dir="case_$cases"
    for np in 1 2; do
        "setup_$setup" "$dir"
        (cd "$dir" && eval "$edit") || { fail "$name: the edit failed"; return; }
        lines=$(grep -n -E -- "$regex" "$dir/${!control}" | cut -d: -f1)
        [ "$(echo "$lines" | wc -w)" -eq 1 ] || { fail "$name: '$regex' on lines '$lines' of the damaged file"; return; }
        place=" (control file \"${!control}\", line $lines)"
        (cd "$dir" && rm -f Quorv_Diag_0.xml quorv.lock && RUN_TIMEOUT=120 run "$np" "${!control}" && exit "$status")
        status=$?
        what="$name on $np instance(s)"
        expect_status "$(exit_status_of 10)" "$what"
        # Instance 0's box: the FATAL line, the bar, the first message line
        # and the one after it.
        # Another instance's own stop line may come between the box's lines
        # (mpirun passes each instance's lines on as they come).
        box=$(awk '/^FATAL: instance [0-9]+ of [0-9]+ \(mpi-rank [0-9]+\) stopped/ { next }
                  /^\(mpi-rank  0\) FATAL: $/ { n = 4 } n > 0 { print; n-- }' "$dir/out.txt")
        [ "$(sed -n 2p <<<"$box")" = "-----------------error------------" ] ||
            { fail "$what: no error box from instance 0"; tail -n 8 "$dir/out.txt" | sed 's/^/    /'; continue; }
        [ "$(sed -n 3p <<<"$box")" = "$first$place" ] ||
            fail "$what: first message line '$(sed -n 3p <<<"$box")', expected '$first$place'"
        [ "$next" = - ] || [ "$(sed -n 4p <<<"$box")" = "$next" ] ||
            fail "$what: line after the message '$(sed -n 4p <<<"$box")', expected '$next'"
        local xml
        xml=$(sed 's/"/\&quot;/g' <<<"$first$place")
        grep -qF -- ";--error--;$xml" "$dir/Quorv_Diag_0.xml" || fail "$what: Quorv_Diag_0.xml lacks '$xml'"
    done
}

I=irrigation.txt
# A section's head where the codes stand: the reading meets it.
case_ irrigation "codes line replaced by a section head" \
    "error reading code[1] for unsatzon_model" "$EXPLANATION" '^\[abstraction_rule_reservoir_1\]$' \
    "sed -i 's/^1 2      subbasin codes\$/[abstraction_rule_reservoir_1]/' $I"
case_ irrigation "channel network density inf" \
    "error in channel network density[2] for unsatzon_model: value inf is not a finite number" "$EXPLANATION" \
    '^0\.5 inf  channel network density$' "sed -i 's/^0.5 0.5  channel network density\$/0.5 inf  channel network density/' $I"
case_ irrigation "QB-Red.Faktor row one value short" \
    "error reading QB-Red.Faktor[2] for unsatzon_model" "$EXPLANATION" '^0\.1      QB-Red' \
    "sed -i 's/^0.1 0.1  QB-Red.Faktor\$/0.1      QB-Red.Faktor/' $I"
# A row deleted: the last row takes the next line's 2 and stops at its text.
case_ irrigation "SnowRunoff_fraction row deleted" \
    "error reading SnowRunoff_fraction[2] for unsatzon_model" "$EXPLANATION" '^2        read control' \
    "sed -i '/^0.3 0.3  SnowRunoff_fraction\$/d' $I"
case_ irrigation "kelsqlat 0" \
    "error reading kelsqlat[1] for unsatzon_model: kelsqlat is 0 for subbasin 1; it must be above 0 (or below 0 for a constant baseflow)" \
    - '^0 5      kelsqlat$' "sed -i 's/^5 5      kelsqlat\$/0 5      kelsqlat/' $I"
case_ irrigation "code beyond the subbasins" \
    "error! there is no code 3 (from irrigation.txt) for a subbasin in unsatzon_model" "$EXPLANATION" \
    '^1 3      subbasin codes$' "sed -i 's/^1 2      subbasin codes\$/1 3      subbasin codes/' $I"
# A point file name deleted above the table: the names take the codes line
# and the codes are read from the kelsqd row. The message names the working
# copy as ever; the place is the user's file and line.
case_ example "file name above the table deleted" \
    "error! there is no code 24 (from upper_sure.txt) for a subbasin in unsatzon_model" "$EXPLANATION" \
    '^24 24    kelsqd' "sed -i '/^\[unsatzon_model\]/,/^\[/{/^theta.txt\$/d}' upper_sure.txt"

finish
