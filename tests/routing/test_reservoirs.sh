#!/bin/bash
# Routing-only runs with reservoirs at the outlet of subbasin 2 (16 km2):
# a linear rule against the linear reservoir dV/dt = Qin - V/K solved here,
# the balance table closing in every row and over the run, a seasonal rule
# with a week-day and hour window, a hydraulic connection between two
# reservoirs against the Manning-Strickler flow computed here, the same
# bytes on one and two instances, and every refusal of bad input.
# The table name is the word behind "file =", so a comma stands apart from it.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/routing_only_lib.sh"
FIX="$SRC/tests/routing/data"
K=50000  # s, storage constant of the linear rule; internal steps of 6 s keep
# the explicit internal steps within about 1e-4 of the exact solution

# prepare <SP entry of TG 2> <rule section lines...>: a fresh run directory
# with the fixture and the reservoir.
prepare() {
    rm -rf run && mkdir run
    cp "$FIX"/* run/
    sed -i "s/^SWITCH\$/1/; s/^UNIT /0 /" run/routing.txt
    local entry=$1
    shift
    sed -i "/^ ZL 1 (mode = extern/a\\ $entry" run/routing.txt
    printf '%s\n' "$@" >>run/routing.txt
}
linear() {
    prepare "SP 1 (file = res1.txt , V0 = 100000, A0 = 20000, C0 = 0 0 0 0 0 0 0 0 0, dTmin = 6)" \
        "[abstraction_rule_reservoir_1]" "2" "0 0" "1e9 $(awk -v k=$K 'BEGIN { print 1e9 / k }')" "$@"
}
# rows <table>: the balance rows of the run (year > 0).
rows() { awk -F'\t' 'NR > 3 && $1 > 0' "$1"; }

# --- Linear rule, one and two instances.
for np in 1 2; do
    linear
    run_in_dir "$np"
    expect_status 0 "linear rule on $np instances"
    rm -rf "out$np" && mkdir "out$np"
    cp run/res1.txt run/routed.txt run/storage.ftz "out$np/"
done
expect_same_outputs out1 out2 3
T=out1/res1.txt
# The warm-start section: frame, the blocks of both descriptions and the
# reservoir's volume as its last balance row has it.
S=out1/storage.ftz
[ "$(sed -n 1p $S)" = "[routing_model_v2]" ] || fail "section header"
[ "$(sed -n 2p $S)" = "60 (timestep in minutes)" ] || fail "time-step line"
[ "$(sed -n 3p $S)" = "1 (routing subbasin with tributaries)" ] || fail "head of the first block"
grep -qx "2 (routing subbasin with tributaries 1)" $S || fail "head of the second block"
grep -qx "0 1 2 [0-9]* [0-9]* (tracer/flow index and tributary subbasin, subint, maxdelta, num-subchannels)" $S ||
    fail "series head of the tributary"
grep -qx "0 (number of reservoirs)" $S || fail "no reservoir in the first block"
grep -qx "1 (number of reservoirs)" $S || fail "the reservoir of the second block"
# The section holds 17 significant digits, the table six.
stored=$(grep -A1 -x '1 (number of reservoirs)' $S | tail -1)
[ "${stored#* }" = " (reservoir 1)" ] && awk -v s="${stored%% *}" -v t="$(tail -1 $T | cut -f7)" \
    'BEGIN { d = s - t; if (d < 0) d = -d; exit !(length(s) > 12 && d <= 5e-6 * t) }' ||
    fail "stored volume differs from the last balance row: $stored"
grep -qx "0 (useRunningAvg reservoir 1)" $S || fail "running-average line"
# The section ends in three line ends; the delay lines' fill positions
# follow in their own section, a line per description, up to the section of
# the water left for irrigation.
[ "$(grep -B3 -x '\[routing_delay_lines\]' $S | head -3 | tr -d '\n')" = "" ] || fail "end of the section"
sed -n '/^\[routing_delay_lines\]/,/^\[routing_irrigation_water\]/{/^\[routing_irrigation_water\]/!p}' $S | awk 'NR == 2 && $0 != "2 (number of routing descriptions)" { bad = 1 }
    NR == 3 && $1 != 1 || NR == 4 && $1 != 2 { bad = 1 } END { exit bad || NR != 5 }' || fail "section of the delay lines"

[ "$(sed -n 2p $T)" = "reservoir_1" ] || fail "title line of the balance table"
[ "$(head -1 $T)" = "$(sed -n 3p $T)" ] || fail "header lines differ"
head -1 $T | grep -q $'^YY\tMM\tDD\tHH\tW\\[m\\]\tA\\[m2\\]\tV\\[m3\\]\tQin\\[m3\\]' || fail "header"
[ "$(rows $T | wc -l)" -eq 48 ] || fail "balance rows: $(rows $T | wc -l), expected 48"
# The start-up passes fill the channels only: they are no steps of the
# reservoir's balance and leave its volume at V0.
! grep -q $'^ 0\t' $T || fail "start-up rows dated year 0 in the balance table"
# Columns: 7 V, 8/10 Qin m3 and m3/s, 11/13 Qout, 26 dV, 29 Abstr, 32 Err.
rows $T | awk -F'\t' '{ d = $26 - ($8 - $29 - $11); if (d > 1e-3 * (1 + $8) || -d > 1e-3 * (1 + $8) || $32 != 0) bad++ }
    END { exit bad > 0 }' || fail "a balance row does not close"
# From the first row on the volume changes by inflow - outflow, starting
# from V0 of the control file.
v0=100000
rows $T | awk -F'\t' -v v="$v0" '{ d = $7 - v - ($8 - $29 - $11); if (d > 1e-4 * v || -d > 1e-4 * v) bad++; v = $7 }
    END { exit bad > 0 }' || fail "the volume does not change by inflow - outflow from V0 on"
# Over the run: the volume change equals the summed flows.
rows $T | awk -F'\t' -v v0="$v0" '{ s += $8 - $11; v = $7 }
    END { d = v - v0 - s; exit !(d < 1e-3 * v0 && -d < 1e-3 * v0) }' || fail "volume change over the run"
# Against dV/dt = Qin - V/K with the step's inflow held constant: the
# volume at the end of each hour and the mean outflow.
rows $T | awk -F'\t' -v v="$v0" -v k=$K '{
        q = $10; e = q * k + (v - q * k) * exp(-3600 / k); out = q - (e - v) / 3600
        if ((out - $13) > 3e-4 * out || ($13 - out) > 3e-4 * out) { print "hour " NR ": " $13 " vs " out; bad++ }
        if ((e - $7) > 1e-4 * e || ($7 - e) > 1e-4 * e) { print "hour " NR ": V " $7 " vs " e; bad++ }
        v = $7 }
    END { exit bad > 0 }' || fail "outflow differs from the linear reservoir"
# The reservoir's outflow is the routed discharge of subbasin 2 (mm per
# hour over 16 km2: Q * 3600 / 16e6 * 1000).
paste <(rows $T | cut -f13) <(awk -F'\t' 'NR > 3 && $1 ~ /^[0-9]/ { print $6 }' out1/routed.txt) |
    awk '{ e = $1 * 0.225; if ((e - $2) > 1e-5 + 1e-4 * e || ($2 - e) > 1e-5 + 1e-4 * e) bad++ } END { exit bad > 0 }' ||
    fail "routed discharge of subbasin 2 is not the reservoir's outflow"

# --- Seasonal rule: column 1 from day 1 acts at every hour, column 2 from
# day 2 only on the week day given and from 6 to 12 h.
day2=$(date -u -d 2000-01-02 +%u)
other=$((day2 % 7 + 1))
seasonal() {
    prepare "SP 1 (file = res1.txt , V0 = 100000, C0 = 0 0 0 0 0 0 0 0 0)" \
        "[abstraction_rule_reservoir_1]" "2 1 2" "0 0 0" "1e9 20000 20000" \
        "WeekDays = ${2:-1234567} $1" "start_hour = 0 6" "stop_hour = 24 12"
    run_in_dir 1
    expect_status 0 "seasonal rule, week day $1"
}
seasonal "$day2"
rows run/res1.txt | awk -F'\t' '{ on = $3 == 1 || ($4 >= 6 && $4 <= 12); if (on != ($13 > 0)) { print; bad++ } }
    END { exit bad > 0 }' || fail "window of week day $day2 from 6 to 12 h"
# Every column keeps its own week days: a -1 (every day) in the first
# column is not copied into the second.
seasonal "$day2" -1
rows run/res1.txt | awk -F'\t' '{ on = $3 == 1 || ($4 >= 6 && $4 <= 12); if (on != ($13 > 0)) { print; bad++ } }
    END { exit bad > 0 }' || fail "WeekDays = -1 $day2: window of week day $day2 from 6 to 12 h"
seasonal "$other"
rows run/res1.txt | awk -F'\t' '{ if (($3 == 1) != ($13 > 0)) bad++ } END { exit bad > 0 }' ||
    fail "the rule acts on day 2, which is no week day $other"

# --- Started above its table: the linear rule ends at 1e9 m3, where it
# would release 20000 m3/s; a reservoir of 2e9 m3 passes exactly its inflow
# in every hour and keeps its volume. Its outflow is the routed discharge of
# subbasin 2 (mm per hour over 16 km2 = m3/s x 0.225), here the inflow of the
# channels, which the same run without the reservoir routes to the outlet.
linear
sed -i 's/V0 = 100000,/V0 = 2e9,/' run/routing.txt
run_in_dir 1
expect_status 0 "started above its table"
rows run/res1.txt | awk -F'\t' 'function off(a, b) { return a - b > 1e-6 * b || b - a > 1e-6 * b }
    { if ($7 != "2e+09" || off($11, $8) || off($13, $10) || $26 > 1e-3 || $26 < -1e-3 || !($13 > 0)) { print; bad++ } }
    END { exit bad > 0 || NR != 48 }' || fail "started above its table: the outflow is not the inflow, or the volume moved"
cp run/routed.txt above.txt
cp run/res1.txt above_res.txt
rm -rf run && mkdir run && cp "$FIX"/* run/ && sed -i "s/^SWITCH\$/1/; s/^UNIT /0 /" run/routing.txt
run_in_dir 1
expect_status 0 "the same channels without a reservoir"
[ "$(column above.txt 2)" = "$(column run/routed.txt 2)" ] ||
    fail "started above its table: subbasin 2 differs from the run without the reservoir"
paste <(rows above_res.txt | cut -f13) <(column run/routed.txt 2) |
    awk '{ e = $1 * 0.225; if ((e - $2) > 1e-5 + 1e-4 * e || ($2 - e) > 1e-5 + 1e-4 * e) bad++ } END { exit bad > 0 || NR != 48 }' ||
    fail "started above its table: the outflow is not the routed inflow of subbasin 2"

# --- Hydraulic connection: reservoir 2 (subbasin 1) drains through a 20 m
# wide, 150 m long channel into reservoir 1. Surfaces so large that the
# levels stay put: each hour's flow is the Manning-Strickler flow of the
# start levels.
prepare "SP 1 (file = res1.txt , V0 = 1e9, A0 = 1e12, W0 = 400.5, C0 = 0 0 0 0 0 0 0 0 0)" \
    "[abstraction_rule_reservoir_1]" "2" "0 0" "1e10 0" \
    "[abstraction_rule_reservoir_2]" "0" \
    "HydraulicConnection { TargetReservoir = 1; ChannelWidth = 20; ChannelBottom = 400;" \
    " ChannelLength = 150; RoughnessCoeff = 30; }"
sed -i 's/^TG 1 (AE=8.0, AErel=1.0)/& SP 2 (file = res2.txt , V0 = 1e9, A0 = 1e12, W0 = 401, C0 = 0 0 0 0 0 0 0 0 0)/' run/routing.txt
run_in_dir 1
expect_status 0 "hydraulic connection"
q=$(awk 'BEGIN { h = 1; B = 20; F = B * h; R = F / (2 * h + B); print 30 * exp(log(R) * 2 / 3) * F * sqrt(0.5 / 150) }')
rows run/res2.txt | awk -F'\t' -v q="$q" '{ if (($13 - q) > 1e-4 * q || (q - $13) > 1e-4 * q) { print $13 " vs " q; bad++ } }
    END { exit bad > 0 }' || fail "connection flow differs from Manning-Strickler ($q m3/s)"
# The connection replaces the channel from subbasin 1: reservoir 1 receives
# reservoir 2's outflow in every hour from the first, neither delayed nor
# retained. Against the same run with the connection's bottom above both
# levels (no flow), its inflow is larger by exactly that outflow.
cp run/res1.txt connected1.txt
cp run/res2.txt connected2.txt
sed -i 's/ChannelBottom = 400;/ChannelBottom = 402;/' run/routing.txt
run_in_dir 1
expect_status 0 "hydraulic connection without flow"
rows run/res2.txt | awk -F'\t' '$13 != 0 { bad++ } END { exit bad > 0 }' || fail "a connection above both levels passes water"
paste <(rows connected1.txt | cut -f10) <(rows run/res1.txt | cut -f10) <(rows connected2.txt | cut -f13) |
    awk -F'\t' '{ d = $1 - $2 - $3; if (d > 1e-4 * $3 || -d > 1e-4 * $3) { print NR ": " $0; bad++ } } END { exit bad > 0 || NR != 48 }' ||
    fail "reservoir 1 does not receive reservoir 2's outflow directly in every hour"

# --- Flow back through a connection into a nearly empty reservoir:
# reservoir 2 (1e6 m3 at 400.5 m) is connected to reservoir 1 (1000 m3 at
# 401 m, no surface area: its level stays). The levels send water from 1
# back into 2, never more than reservoir 1 holds: no volume below 0, each
# balance row closes with Err 0, and what reservoir 2 receives back is what
# reservoir 1 gives, on one and two instances alike.
for np in 1 2; do
    prepare "SP 1 (file = res1.txt , V0 = 1000, W0 = 401, C0 = 0 0 0 0 0 0 0 0 0, dTmin = 6)" \
        "[abstraction_rule_reservoir_1]" "2" "0 0" "1e9 20000" \
        "[abstraction_rule_reservoir_2]" "0" \
        "HydraulicConnection { TargetReservoir = 1; ChannelWidth = 20; ChannelBottom = 400;" \
        " ChannelLength = 150; RoughnessCoeff = 30; }"
    sed -i 's/^TG 1 (AE=8.0, AErel=1.0)/& SP 2 (file = res2.txt , V0 = 1e6, A0 = 1e6, W0 = 400.5, C0 = 0 0 0 0 0 0 0 0 0)/' run/routing.txt
    run_in_dir "$np"
    expect_status 0 "flow back through a connection on $np instances"
    rm -rf "back$np" && mkdir "back$np"
    cp run/res1.txt run/res2.txt run/routed.txt "back$np/"
done
expect_same_outputs back1 back2 3
# Columns: 7 V, 8 Qin, 11 Qout, 29 Abstr, 32 Err (m3).
for t in "res1.txt 1000" "res2.txt 1e6"; do
    set -- $t
    rows back1/$1 | awk -F'\t' -v v="$2" '
        { d = $7 - v - ($8 - $29 - $11); if ($7 < 0 || $32 != 0 || d > 1e-3 * (1 + v) || -d > 1e-3 * (1 + v)) { print; bad++ }; v = $7 }
        END { exit bad > 0 || NR != 48 }' || fail "$1: a volume below 0, an error booked or a row that does not close"
done
# Reservoir 2 gets water back in the first hour, no more than the 1000 m3
# reservoir 1 holds, and later never more than reservoir 1 held at the
# start of the hour.
paste <(rows back1/res2.txt | cut -f11) <(rows back1/res1.txt | cut -f7) |
    awk -F'\t' -v prev=1000 'NR == 1 && !($1 < 0) { print "no flow back in the first hour"; bad++ }
        { if (-$1 > prev * (1 + 1e-6)) { print "hour " NR ": back " -$1 " of " prev; bad++ }; prev = $2 }
        END { exit bad > 0 }' || fail "the flow back exceeds what reservoir 1 holds"

# --- Where a connection's flow goes: into the next reservoir of its
# description or, from the last one, into the first reservoir of the
# description downstream (subbasin 1 drains into 2). Only that reservoir
# receives the flow or gives the flow back; a connection naming any other
# stops at start-up, naming its description and its target (the flow back
# was bounded by the target's volume but never taken from it: reservoir 1
# at the outlet gained 1.7e7 m3 in 48 h from reservoir 2 upstream, which
# lost nothing; from the second of two reservoirs it was taken from the
# first, emptied with its error column holding the difference).
spentry() { echo "SP $1 (file = res$1.txt , V0 = $2, A0 = ${4:-0}, W0 = $3, C0 = 0 0 0 0 0 0 0 0 0, dTmin = 6)"; }
# Rule sections as one line each, "\n" between their lines.
ruletable() { printf '[abstraction_rule_reservoir_%s]\\n2\\n0 0\\n1e9 20000\\n' "$1"; }
connection() {
    printf '[abstraction_rule_reservoir_%s]\\n0\\nHydraulicConnection { TargetReservoir = %s; ChannelWidth = 20; ChannelBottom = 400; ChannelLength = 150; RoughnessCoeff = 30; }\\n' "$1" "$2"
}
# name | SP entries of TG 1 | SP entries of TG 2 | rule sections | status | message
connection_cases=(
    "target upstream|$(spentry 2 1e6 403 1e6)|$(spentry 1 1000 401)|$(ruletable 2; connection 1 2)|29|FATAL: routing description 2 (TG 2, control file \"routing.txt\", line 92): the HydraulicConnection of reservoir 1 names TargetReservoir 2, which cannot receive or give its flow: that flow goes to no reservoir"
    "target second of two downstream|$(spentry 2 1000 401)|$(spentry 3 1000 0) $(spentry 1 1e6 403)|$(ruletable 1; ruletable 3; connection 2 1)|29|FATAL: routing description 1 (TG 1, control file \"routing.txt\", line 91): the HydraulicConnection of reservoir 2 names TargetReservoir 1, which cannot receive or give its flow: that flow goes to reservoir 3"
    "target itself||$(spentry 1 1000 401)|$(connection 1 1)|29|the HydraulicConnection of reservoir 1 names TargetReservoir 1, which cannot receive or give its flow: that flow goes to no reservoir"
    "target before it||$(spentry 1 1e6 403) $(spentry 3 1000 401)|$(ruletable 1; connection 3 1)|29|the HydraulicConnection of reservoir 3 names TargetReservoir 1, which cannot receive or give its flow: that flow goes to no reservoir"
    "target next in its description||$(spentry 3 1000 400.5 1e6) $(spentry 1 1e6 401)|$(connection 3 1; ruletable 1)|0|"
    "target first downstream|$(spentry 2 1e6 400.5 1e6)|$(spentry 1 1000 401) $(spentry 3 1000 0)|$(connection 2 1; ruletable 1; ruletable 3)|0|"
)
for entry in "${connection_cases[@]}"; do
    IFS='|' read -r name tg1 tg2 rules code text <<<"$entry"
    rm -rf run && mkdir run
    cp "$FIX"/* run/
    sed -i "s/^SWITCH\$/1/; s/^UNIT /0 /" run/routing.txt
    [ -n "$tg1" ] && sed -i "s/^TG 1 (AE=8.0, AErel=1.0)/& $tg1/" run/routing.txt
    sed -i "/^ ZL 1 (mode = extern/a\\ $tg2" run/routing.txt
    printf '%b' "$rules" >>run/routing.txt
    run_in_dir 1
    expect_status "$code" "$name"
    if [ "$code" -ne 0 ]; then
        expect_text "$text" "$name"
        expect_text "[abstraction_rule_reservoir_" "$name"
        continue
    fi
    expect_no_text "FATAL" "$name"
    # Every reservoir's volume changes by its inflow less its outflow, with
    # nothing booked as error and no volume below 0. Columns: 7 V, 8 Qin,
    # 11 Qout, 29 Abstr, 32 Err (m3).
    for t in run/res*.txt; do
        n=${t//[^0-9]/}
        v0=$(grep -o "SP $n (file = res$n.txt , V0 = [^,]*" run/routing.txt | sed 's/.*V0 = //')
        rows "$t" | awk -F'\t' -v v="$v0" '
            { d = $7 - v - ($8 - $29 - $11); if ($7 < 0 || $32 != 0 || d > 1e-3 * (1 + v) || -d > 1e-3 * (1 + v)) { print; bad++ }; v = $7 }
            END { exit bad > 0 || NR != 48 }' || fail "$name: ${t#run/} has a volume below 0, an error booked or a row that does not close (V0 $v0)"
    done
    # The flow back in the first hour is water the target gives: what the
    # source sends (negative) is the target's inflow, hour by hour.
    case $name in
    *next*) src=run/res3.txt dst=run/res1.txt ;;
    *) src=run/res2.txt dst=run/res1.txt ;;
    esac
    rows "$src" | awk -F'\t' 'NR == 1 { exit !($11 < 0) }' || fail "$name: no flow back in the first hour"
    if [[ $name == *next* ]]; then
        paste <(rows "$src" | cut -f11) <(rows "$dst" | cut -f8) |
            awk -F'\t' '{ d = $1 - $2; if (d > 1e-6 * (1 + ($1 < 0 ? -$1 : $1)) || -d > 1e-6 * (1 + ($1 < 0 ? -$1 : $1))) { print NR ": " $0; bad++ } }
                END { exit bad > 0 || NR != 48 }' || fail "$name: the target's inflow is not the connection's flow"
    fi
done

# --- Bad input: status (the code's low byte) and a text of the message.
bad() {
    local what=$1 status=$2 text=$3
    shift 3
    linear
    (cd run && eval "$@")
    run_in_dir 1
    expect_status "$status" "$what"
    expect_text "$text" "$what"
}
ctl=routing.txt
bad "no file key" 35 'for reservoir 1: no "file =" found!' "sed -i 's/SP 1 (file = res1.txt , /SP 1 (/' $ctl"
bad "no V0" 35 'for reservoir 1: no "V0 =" found!' "sed -i 's/V0 = 100000, //' $ctl"
bad "V0 not finite" 35 'no readable value for "V0"' "sed -i 's/V0 = 100000,/V0 = nan,/' $ctl"
# The start volume must not lie below the volumes of the rule table (the
# first column, or the others when the table is indexed by the outflow),
# nor beyond any reservoir.
bad "V0 below its table" 35 "for reservoir 1: V0 = 100000 m3 lies below the volumes of its table [abstraction_rule_reservoir_1] (500000 to 1e+09 m3), in its entry:" \
    "sed -i 's/^0 0\$/5e5 0/' $ctl"
bad "V0 below the volumes of a table by outflow" 35 "for reservoir 1: V0 = 1000 m3 lies below the volumes of its table [abstraction_rule_reservoir_1] (5000 to 20000 m3)" \
    "sed -i 's/V0 = 100000,/V0 = 1000,/; s/^0 0\$/0 5000/' $ctl; printf 'TableIndex = Flow\n' >>$ctl"
bad "V0 beyond any reservoir" 35 "for reservoir 1: V0 = 1e+15 m3 is beyond any reservoir (1e15 m3), in its entry:" \
    "sed -i 's/V0 = 100000,/V0 = 1e15,/' $ctl"
bad "week days neither -1 nor digits" 29 "is neither -1 nor a string of week-day digits" \
    "printf 'WeekDays = x\n' >>$ctl"
bad "no C0" 35 'for reservoir 1: no "C0 =" found!' "sed -i 's/C0 = 0 0 0 0 0 0 0 0 0, //' $ctl"
# A key of a later entry is not taken for a missing one.
bad "V0 only in a later entry" 35 'for reservoir 1: no "V0 =" found!' \
    "sed -i 's/V0 = 100000, //; s/^TG 1 (AE=8.0, AErel=1.0)/& SP 2 (file = r2.txt , V0 = 5, C0 = 0 0 0 0 0 0 0 0 0)/' $ctl"
bad "table not creatable" 37 "error opening nodir/res1.txt for reservoir 1" "sed -i 's/file = res1.txt/file = nodir\\/res1.txt/' $ctl"
bad "rule section missing" 34 "section [abstraction_rule_reservoir_1] not found in control file" \
    "sed -i 's/^\\[abstraction_rule_reservoir_1\\]/[other]/' $ctl"
bad "neither table nor connection" 29 "holds neither a rule table" "sed -i '/^\\[abstraction_rule_reservoir_1\\]/{n;s/^2\$/0/}' $ctl"
bad "table without rows" 29 "the first line declares 2 rows, but 1 follow" "sed -i '\$d' $ctl"
bad "equal column keys" 29 "the column keys (days of the year) must ascend strictly" \
    "sed -i '/^\\[abstraction_rule_reservoir_1\\]/{n;s/^2\$/2 5 5/}; s/^0 0\$/0 0 0/; s/^1e9 20000\$/1e9 1 1/' $ctl"
bad "unclosed connection" 17 'is not closed before the end of the file' \
    "sed -i '/^\\[abstraction_rule_reservoir_1\\]/,\$d' $ctl; printf '[abstraction_rule_reservoir_1]\n0\nHydraulicConnection { TargetReservoir = 1;\n' >>$ctl"
bad "unreadable connection value" 29 "some values could not be read" \
    "sed -i '/^\\[abstraction_rule_reservoir_1\\]/,\$d' $ctl; printf '[abstraction_rule_reservoir_1]\n0\nHydraulicConnection { TargetReservoir = 1; ChannelWidth = x; }\n' >>$ctl"
bad "unknown target reservoir" 29 "names TargetReservoir 7, which is no reservoir" \
    "sed -i '/^\\[abstraction_rule_reservoir_1\\]/,\$d' $ctl; printf '[abstraction_rule_reservoir_1]\n0\nHydraulicConnection { TargetReservoir = 7; ChannelWidth = 2; ChannelBottom = 1; ChannelLength = 5; RoughnessCoeff = 30; }\n' >>$ctl"

finish
