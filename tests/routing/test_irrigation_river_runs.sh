#!/bin/bash
# Irrigation from a river through the program, on variants of
# examples/small/irrigation.txt (1 and 2 July, the plot of subbasin 1
# watered 25 mm on 1 July from the river of its inflow), each case on 1 and
# 2 instances (the same bytes) and against the same run without irrigated
# cells ("dry"):
#
#   steady   the inflow a constant 6 m3/s (1.44 mm an hour over the 15 km2
#            of subbasin 1): every hour of 1 July, hour 1 included (the
#            river the start-up passes leave), gives the plot 25/24 mm, and
#            the river is lower by just that: 25 mm in the day.
#   falling  the inflow falls from 6 m3/s at hour 7 to near 0: the river of
#            subbasin 1 never goes below 0 in routed.txt, every hour the
#            plot gets at most the river of the hour before, and the plot's
#            water over the two days is the river's drop (the watering of
#            the hour the river fell below it is paid by the next hours'
#            river; irr_sw.stat has six decimals, routed.txt five).
#   tributary  subbasin 1 has no routing description of its own: it is a
#            tributary of subbasin 2, and its river is its own runoff
#            (irrigation_tributary_lib.sh: rain on a wet soil, the river
#            falling below the hour's 25/24 mm at hour 11). Its river in
#            routed.txt (the runoff in qg.stat less what irrigation took)
#            never goes below 0, nor does that of subbasin 2; the plot
#            gets at most the runoff of the hour before; at hour 11 the
#            river gives all it has and owes the rest, so hour 12 gets the
#            runoff of hour 11 less that debt (2 q11 - 25/24); and over the
#            two days the plot's water is the river's loss.
#
# The routing may run a model step in several sub-steps, each routing its
# share of the step's runoff; the fields get the step's water once, so the
# river must give it once in all, each sub-step at most its own river, and
# offer the next step the river of the whole step. Each of these cases runs
# the hour in 2 routing sub-steps of 30 minutes (K = 2; routed.txt then has
# a row per sub-step, summed here to the hour):
#
#   steady2     as steady: 25/24 mm every hour of 1 July, hour 1 included,
#               and every sub-step's river lower by half of it (25/48 mm).
#   tributary2  as tributary, with the same hand value at hour 12.
#   reservoir2  as steady with a reservoir on subbasin 1, which has water
#               enough for all: every hour it pays the 15,625 m3 that the
#               plot's 25/24 mm over 15 km2 are, 7,812.5 m3 in each
#               sub-step.
#
# And a run that ends while the river still owes (see the end).
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/irrigation_tributary_lib.sh"
EXAMPLES="$SRC/examples"

# prepare <dir> <inflow kind> <plot code> <routing sub-steps per hour>
prepare() {
    local d=$1 kind=$2 code=$3 K=$4
    local steps="/^\[routing_model\]/{n;n;s/^60\$/$((60 / K))/}"
    rm -rf "$d" && mkdir "$d"
    if [ "$kind" = tributary ]; then
        tributary_example "$d" full.txt || fail "$d: inputs not written"
        sed -e '/^\[model_time\]/,/^\[/s/^31    end day/2     end day/' -e "$steps" "$d/full.txt" >"$d/run.txt"
        interval_set "$d" "$K"
        return
    fi
    /usr/bin/python3 "$EXAMPLES/tools/make_small_examples.py" irrigation "$d" >/dev/null || fail "$d: inputs not written"
    # The inflow table has a row per hour, which serves hourly routing steps;
    # the runs in sub-steps keep the example's constant 6 m3/s.
    local inflow='s/ZL 1 (mode = constant 6 /ZL 1 (mode = extern inflow.txt 2 5 /'
    [ "$K" -gt 1 ] && inflow='s/ZL 1 (mode = constant 6 /&/'
    [ "$K" -gt 1 ] && [ "$kind" = falling ] && fail "$d: the falling inflow is given for hourly routing steps only"
    sed -e '/^\[model_time\]/,/^\[/s/^31    end day/2     end day/' -e "$steps" -e "$inflow" \
        "$EXAMPLES/small/irrigation.txt" >"$d/run.txt"
    if [ "$kind" = reservoir ]; then
        sed -i 's/^TG 1 (AE=15.0, AErel=1.0) ZL 1 .*/& SP 1 (file = res1.txt , V0 = 2000000, A0 = 900000, C0 = 0 0 0 0 0 0 0 0 0, dTmin = 6)/' "$d/run.txt"
        printf '[abstraction_rule_reservoir_1]\n2\n0 0\n1e9 2000\n' >>"$d/run.txt"
    fi
    awk -v kind="$kind" 'BEGIN { print "YY MM DD HH Q"
        for (d = 1; d <= 2; d++) for (h = 1; h <= 24; h++) {
            q = 6.0; if (kind == "falling" && d == 1 && h >= 8) q = 6.0 * exp(-(h - 7) / 3.0)
            print 2000, 7, d, h, q } }' >"$d/inflow.txt"
    awk -v code="$code" 'NR <= 6 { print; next } { for (i = 1; i <= NF; i++) if ($i != -9999) $i = $i * code; print }' \
        "$d/irrcodes.asc" >"$d/irrcodes.tmp" && mv "$d/irrcodes.tmp" "$d/irrcodes.asc"
    interval_set "$d" "$K"
}

interval_set() {
    [ "$(sed -n '/^\[routing_model\]/{n;n;p}' "$1/run.txt")" = "$((60 / $2))" ] || fail "$1: routing interval not set"
}

go() { run_to_end "$1" "$2"; }

column() { awk -F'\t' -v n="$2" '$1 + 0 > 1000 { print $n + 0 }' "$1"; }

# substeps <table> <column> <K>: a column of a table of the routing, a row
# per routing sub-step, with a minute column before the values when K > 1;
# hourly: the same summed over the K sub-steps of every hour.
substeps() { awk -F'\t' -v n="$2" -v k="$3" '$1 + 0 > 1000 { print $(k > 1 ? n + 1 : n) + 0 }' "$1"; }
hourly() {
    awk -F'\t' -v n="$2" -v k="$3" '$1 + 0 > 1000 { s += $(k > 1 ? n + 1 : n); if (++i % k == 0) { print s + 0; s = 0 } }' "$1"
}

# Every sub-step's river of subbasins 1 and 2 at or above 0.
check_river_not_below_0() {
    awk -F'\t' -v k="$2" '$1 + 0 > 1000 && ($(k > 1 ? 6 : 5) < 0 || $(k > 1 ? 7 : 6) < 0) { bad = 1 } END { exit bad }' \
        "$1/routed.txt" || fail "$1: a river below 0 in routed.txt"
}

# given | river with irrigation | river without, subbasin 1, hour by hour.
rows() { paste <(column "$1/irr_sw.stat" 5) <(hourly "$1/routed.txt" 5 "$3") <(hourly "$2/routed.txt" 5 "$3"); }

# The irrigation table has six decimals, which column prints to six digits
# (half a unit: 5e-6 mm), routed.txt five (5e-6 mm).
check_steady() {
    rows "$@" | awk 'function off(x, y, t) { return x - y > t || y - x > t }
        NR <= 24 { s += $1; if (off($1, 25 / 24, 5e-6) || off($3 - $2, 25 / 24, 1e-5 + 5e-6)) bad = 1 }
        NR > 24 && $1 != 0 { bad = 1 } END { exit bad || NR != 48 || off(s, 25, 24 * 5e-6) }' ||
        fail "$1: not 25/24 mm every hour of 1 July, hour 1 included, each off the river: $(column "$1/irr_sw.stat" 5 | head -3 | tr '\n' ' ')"
    [ "$3" -eq 1 ] && return
    # Each sub-step's river is lower by its share, 25/(24 K) mm (routed.txt
    # has five decimals).
    paste <(substeps "$1/routed.txt" 5 "$3") <(substeps "$2/routed.txt" 5 "$3") |
        awk -v k="$3" 'NR <= 24 * k { d = $2 - $1 - 25 / 24 / k; if (d > 0.00001 || d < -0.00001) bad = 1 } END { exit bad }' ||
        fail "$1: a sub-step's river not lower by its share: $(paste <(substeps "$1/routed.txt" 5 "$3") <(substeps "$2/routed.txt" 5 "$3") | head -4 | tr '\t\n' ' ;')"
}

check_falling() {
    rows "$@" | awk '$2 < 0 { bad = 1 } NR > 1 && $1 > p + 1e-5 { bad = 1 }
        { g += $1; d += $3 - $2; p = $3 } NR == 13 && $1 >= 25 / 24 - 5e-6 { bad = 1 }
        END { e = g - d; if (e < 0) e = -e; exit bad || NR != 48 || e > 48 * 1e-5 }' ||
        fail "$1: the plot gets more than the falling river gives: $(rows "$@" | head -16 | tr '\t\n' ' ;')"
}

# given | river of subbasin 1 | its runoff | river of subbasin 2, hour by
# hour.
tributary_rows() {
    paste <(column "$1/irr_sw.stat" 5) <(hourly "$1/routed.txt" 5 "$2") <(column "$1/qg.stat" 5) \
        <(hourly "$1/routed.txt" 6 "$2")
}

check_tributary() {
    # Six digits of the irrigation table and of qg.stat, five decimals of
    # routed.txt: 2e-5 mm an hour covers their rounding.
    tributary_rows "$1" "$3" | awk '$2 < 0 || $4 < 0 { bad = 1 } NR > 1 && $1 > p + 2e-5 { bad = 1 }
        { g += $1; t += $3 - $2; p = $3 }
        NR == 11 { if ($3 >= 25 / 24 || $2 != 0) bad = 1; want = 2 * $3 - 25 / 24 }
        NR == 12 { d = $1 - want; if (d > 2e-5 || d < -2e-5) bad = 1 }
        END { e = g - t; if (e < 0) e = -e; exit bad || NR != 48 || g < 10 || e > 48 * 2e-5 }' ||
        fail "$1: the tributary gives other water than the plot gets: $(tributary_rows "$1" "$3" | sed -n 9,14p | tr '\t\n' ' ;')"
}

# Irrig (m3) of the reservoir table is its column 14.
check_reservoir() {
    substeps "$1/res1.txt" 14 "$3" | awk -v k="$3" 'NR <= 24 * k && $1 != 15625 / k { bad = 1 } NR > 24 * k && $1 != 0 { bad = 1 }
        END { exit bad || NR != 48 * k }' ||
        fail "$1: the reservoir does not pay 15625/$3 m3 in every sub-step of 1 July: $(substeps "$1/res1.txt" 14 "$3" | head -3 | tr '\n' ' ')"
    paste <(column "$1/irr_sw.stat" 5) <(hourly "$1/res1.txt" 14 "$3") |
        awk 'NR <= 24 && ($1 - 25 / 24 > 5e-6 || 25 / 24 - $1 > 5e-6) { bad = 1 }
             { e = $1 * 15e3 - $2; if (e > 0.1 || e < -0.1) bad = 1 } END { exit bad || NR != 48 }' ||
        fail "$1: the plot's water is not the reservoir's: $(paste <(column "$1/irr_sw.stat" 5) <(hourly "$1/res1.txt" 14 "$3") | head -3 | tr '\t\n' ' ;')"
}

# name | inflow kind | routing sub-steps per hour
cases=(
    "steady|steady|1"
    "falling|falling|1"
    "tributary|tributary|1"
    "steady2|steady|2"
    "tributary2|tributary|2"
    "reservoir2|reservoir|2"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r case kind K <<<"$entry"
    for np in 1 2; do
        prepare "$case$np" "$kind" 1 "$K"
        go "$case$np" "$np"
        if [ "$kind" = steady ] || [ "$kind" = falling ]; then
            prepare "dry$case$np" "$kind" 0 "$K"
            go "dry$case$np" "$np"
        fi
        check_river_not_below_0 "$case$np" "$K"
        "check_$kind" "$case$np" "dry$case$np" "$K"
        rm -rf "$case$np.out" && mkdir "$case$np.out"
        cp "$case$np"/{irr_sw.stat,routed.txt,qd.stat,sb1.stat} "$case$np.out/"
        [ "$kind" = reservoir ] && cp "$case$np/res1.txt" "$case$np.out/"
    done
    expect_same_outputs "${case}1.out" "${case}2.out" 4
done

# A run that ends while the river still owes: the falling case for 1 July
# only ends with the river at 0 and part of the plot's water not yet taken.
# The console and the diagnostics say how much, and it is the water the
# two-day run's river (above) gives on 2 July, when no field asks for any:
# the same to routed.txt's five decimals a row.
owed_said() { sed -n 's/.*run ends with river water owed to irrigation.*(subbasin 1: \([^ ]*\) mm over \([^ ]*\) km2 (\([^ ]*\) m3).*/\1 \2 \3/p' "$1"; }
for np in 1 2; do
    prepare "owed$np" falling 1 1
    sed -i '/^\[model_time\]/,/^\[/s/^2     end day/1     end day/' "owed$np/run.txt"
    go "owed$np" "$np"
    said=$(owed_said out.txt)
    [ -n "$said" ] || fail "owed$np: no warning of the water owed on the console: $(grep -i owed out.txt)"
    # Among the lines of the run's end the console names it a warning, as
    # the diagnostics file does.
    grep -q "WARNING: the run ends with river water owed to irrigation" out.txt ||
        fail "owed$np: the console's line of the water owed is not a WARNING: $(grep -i owed out.txt)"
    [ "$said" = "$(owed_said "owed$np/Quorv_Diag_0.xml")" ] || fail "owed$np: the diagnostics say other than the console"
    grep -q "run ends with river water owed" "falling$np/Quorv_Diag_0.xml" && fail "falling$np: a warning of water owed where none is"
    paid=$(rows "falling$np" "dryfalling$np" 1 | awk 'NR > 24 { if ($1 != 0) bad = 1; p += $3 - $2 } END { if (bad) print "asked"; else printf "%.6f", p }')
    echo "$said $paid" | awk '{ d = $1 - $4; if (d < 0) d = -d; e = $3 - $1 * $2 * 1000; if (e < 0) e = -e
        exit !($1 > 0.001 && $2 == 15 && d <= 24 * 0.00001 && e <= 1e-4 * $3) }' ||
        fail "owed$np: the water said owed (mm, km2, m3: $said) is not what the river pays on 2 July ($paid mm)"
done
finish
