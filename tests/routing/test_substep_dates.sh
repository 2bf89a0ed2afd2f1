#!/bin/bash
# How the rows of a module that steps in less than an hour are dated: the
# irrigation example for 1 and 2 July with the channel routing every 20
# minutes (three sub-steps an hour, routed.txt a row per sub-step with a
# minute column), under both settings of "minutes to the end of the
# interval" in [output_interval]:
# - 60: a sub-step is dated by the hour that ends the step and the minutes
#   from that hour's end: the hour ending at 01:00 reads 1 -40, 1 -20, 1 0,
#   and the day's last hour (ending at 24:00) reads 0 -40, 0 -20, 0 0 of the
#   same day, after the rows of hour 23;
# - 0: by the hour the step starts in and the minutes into it: 0 20, 0 40,
#   0 60 for the first hour, 23 20, 23 40, 23 60 for the last.
# The hourly tables (qg.stat) stamp the hours 1 to 24 under both. An inflow
# table read at that interval (setting 0, 1 July) carries the same dates,
# with a minute column named "mm": "0 20", "0 40", "0 60" ... "23 60" runs;
# "1 0" in place of "0 60" stops the run (code 36) naming both dates.
# examples/README.md quotes these dates.
source "$(dirname "$0")/../e2e/e2e_lib.sh"

# dates <file> <first row> <last row>: "DD HH mm" of the data rows, joined.
dates() { awk -F'\t' 'NR > 3 && $1 + 0 > 1000 { print $3 + 0, $4 + 0, $5 + 0 }' "$1" | sed -n "$2,$3p" | tr '\n' ',' ; }

for minutes in 60 0; do
    d=substeps$minutes
    rm -rf "$d" && mkdir "$d"
    /usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" irrigation "$d" >/dev/null || fail "$d: inputs not written"
    sed -e '/^\[model_time\]/,/^\[/s/^31    end day/2     end day/' -e '/^\[routing_model\]/{n;n;s/^60$/20/}' \
        -e "s/^0        minutes to the end of the interval: the series stamp the hour that ends the step (1-24)\$/$minutes       minutes to the end of the interval/" \
        "$SRC/examples/small/irrigation.txt" >"$d/run.txt"
    grep -q "^$minutes       minutes to the end of the interval\$" "$d/run.txt" || fail "$d: setting not made"
    run_to_end "$d" 1
    [ "$(awk -F'\t' 'NR > 3 && $1 + 0 > 1000' "$d/routed.txt" | wc -l)" -eq 144 ] || fail "$d: not 144 sub-steps"
    if [ "$minutes" = 60 ]; then
        want_first="1 1 -40,1 1 -20,1 1 0,"
        want_turn="1 23 -40,1 23 -20,1 23 0,1 0 -40,1 0 -20,1 0 0,2 1 -40,"
    else
        want_first="1 0 20,1 0 40,1 0 60,"
        want_turn="1 22 20,1 22 40,1 22 60,1 23 20,1 23 40,1 23 60,2 0 20,"
    fi
    got=$(dates "$d/routed.txt" 1 3)
    [ "$got" = "$want_first" ] || fail "$d: first hour dated $got, expected $want_first"
    got=$(dates "$d/routed.txt" 67 73)
    [ "$got" = "$want_turn" ] || fail "$d: the day's turn dated $got, expected $want_turn"
    hours=$(awk -F'\t' 'NR > 3 && $1 + 0 > 1000 && $3 + 0 == 1 { print $4 + 0 }' "$d/qg.stat" | tr '\n' ' ')
    [ "$hours" = "$(seq -s ' ' 1 24) " ] || fail "$d: the hourly table's hours $hours"
done

# inflow <dir> <awk expression of h and m giving "HH mm" for a sub-step
# ending m minutes into hour h>: the irrigation example of 1 July, routed
# every 20 minutes, its inflow read from that table.
inflow() {
    local d=$1
    rm -rf "$d" && mkdir "$d"
    /usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" irrigation "$d" >/dev/null || fail "$d: inputs not written"
    sed -e '/^\[model_time\]/,/^\[/s/^31    end day/1     end day/' -e '/^\[routing_model\]/{n;n;s/^60$/20/}' \
        -e 's/ZL 1 (mode = constant 6 /ZL 1 (mode = extern inflow.txt 2 5 /' "$SRC/examples/small/irrigation.txt" >"$d/run.txt"
    grep -q 'extern inflow.txt 2 5' "$d/run.txt" || fail "$d: inflow not set"
    awk 'BEGIN { print "YY MM DD HH mm Q"; for (h = 0; h <= 23; h++) for (m = 20; m <= 60; m += 20) print 2000, 7, 1, '"$2"', 6 }' \
        >"$d/inflow.txt"
    ( cd "$d" && OMP_NUM_THREADS=1 run 1 run.txt; mv out.txt ../out.txt; exit $status )
    status=$?
}
inflow inflow_same 'h " " m'
expect_status 0 "inflow dated as the rows"
expect_text "reached end of simulation sucessfully" "inflow dated as the rows"
inflow inflow_next '(m == 60 ? h + 1 " 0" : h " " m)'
expect_status "$(exit_status_of 36)" "inflow dated 1 0"
expect_text "read: 2000.7.1, 1:0 h," "inflow dated 1 0"
expect_text "should be: 2000.7.1, 0:60 h." "inflow dated 1 0"

finish
