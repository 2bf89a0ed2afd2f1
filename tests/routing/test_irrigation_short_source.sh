#!/bin/bash
# A source of irrigation water that is short for some hours and ample after,
# through the program, on variants of examples/small/irrigation.txt for 1
# July: the plot of subbasin 1 watered by the ratio rule (real over
# potential evapotranspiration below 0.99: the event starts at hour 2 with
# the root zone's deficit as its hourly rate, about 1.50 mm, and runs all
# day), its river an inflow of 1 m3/s (0.24 mm an hour over the 15 km2 of
# subbasin 1) in hours 1 to 8 and 20 m3/s after, which the channel passes on
# rising from hour 9 and which holds the rate from hour 13 on. A short hour
# cuts that hour's watering, not the event's rate: once the water is there
# again the plot gets the whole rate. Each case on 1 and 2 instances (the
# same bytes):
#
#   river      every hour from 2 on the plot gets min(rate, river), the river
#              the one the hour before left (routed.txt of the same run
#              without irrigated cells), and the river is lower by just
#              that: the abstraction booked is the water the cells got.
#   reservoir  as river with a reservoir on subbasin 1 that holds 3,000 m3
#              at the start: every hour the plot gets min(rate, reservoir +
#              river), the reservoir's volume and the river of the hour
#              before, and what it got is what the reservoir's table books
#              as irrigation plus what the river lost above the reservoir.
#
# The rate is that of the run with 20 m3/s from the start ("ample"), whose
# plot gets it every hour from 2 on. The amount of a plot cell comes from a
# point output (six digits), the rivers from routed.txt and the reservoir's
# table.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
EXAMPLES="$SRC/examples"

# prepare <dir> <kind: river, reservoir, ample, dry>
prepare() {
    local d=$1 kind=$2
    rm -rf "$d" && mkdir "$d"
    /usr/bin/python3 "$EXAMPLES/tools/make_small_examples.py" irrigation "$d" >/dev/null || fail "$d: inputs not written"
    sed -e '/^\[model_time\]/,/^\[/s/^31    end day/1     end day/' \
        -e 's/^1 plot 1 2 30 50$/1 plot 4 2 0.99/' -e '/^7 1 25 7 8 25 7 15 25 7 22 25$/d' \
        -e '/^\[irrigation_table\]/,/^\[/{/^4$/d}' \
        -e 's/ZL 1 (mode = constant 6 /ZL 1 (mode = extern inflow.txt 2 5 /' \
        -e 's/^\[precipitation\]$/[special_output]\n1 flow control\n60 time interval\nnumfiles = 1;\n{ filename = points.tab; header = plot;\n  entity { ID = irrigation_amounts; Symbol = W; Xcoords = 500; Ycoords = 3500; }\n}\n&/' \
        "$EXAMPLES/small/irrigation.txt" >"$d/run.txt"
    grep -q '^1 plot 4 2 0.99$' "$d/run.txt" || fail "$d: the ratio rule not set"
    if [ "$kind" = reservoir ]; then
        sed -i 's/^TG 1 (AE=15.0, AErel=1.0) ZL 1 .*/& SP 1 (file = res1.txt , V0 = 3000, A0 = 900000, C0 = 0 0 0 0 0 0 0 0 0, dTmin = 6)/' "$d/run.txt"
        printf '[abstraction_rule_reservoir_1]\n2\n0 0\n1e9 2000\n' >>"$d/run.txt"
    fi
    awk -v kind="$kind" 'BEGIN { print "YY MM DD HH Q"
        for (h = 1; h <= 24; h++) print 2000, 7, 1, h, (kind != "ample" && h <= 8) ? 1 : 20 }' >"$d/inflow.txt"
    if [ "$kind" = dry ]; then
        awk 'NR <= 6 { print; next } { for (i = 1; i <= NF; i++) if ($i != -9999) $i = 0; print }' \
            "$d/irrcodes.asc" >"$d/irrcodes.tmp" && mv "$d/irrcodes.tmp" "$d/irrcodes.asc"
    fi
}

# The plot cell's amount, hour by hour.
amounts() { awk -F'\t' '$1 == 2000 { print $5 + 0 }' "$1/points.tab"; }
# Field n of the data rows of a table.
column() { awk -F'\t' -v n="$2" '$1 + 0 > 1000 { print $n + 0 }' "$1"; }

# amount | river without irrigation | river with it | reservoir volume |
# reservoir inflow (m3) | reservoir's irrigation (m3), hour by hour (0 for
# the reservoir's fields without one).
rows() {
    local zero
    zero=$(yes 0 | head -24)
    paste <(amounts "$1") <(column dry/routed.txt 5) <(column "$1/routed.txt" 5) \
        <(if [ -f "$1/res1.txt" ]; then column "$1/res1.txt" 7; else echo "$zero"; fi) \
        <(if [ -f "$1/res1.txt" ]; then column "$1/res1.txt" 8; else echo "$zero"; fi) \
        <(if [ -f "$1/res1.txt" ]; then column "$1/res1.txt" 14; else echo "$zero"; fi)
}

# min(rate, what the source held the hour before) every hour from 2 on, the
# rate again in the last hours, and given = booked: the reservoir's
# irrigation plus what the river lost above it (without a reservoir: what the
# routed river lost), as mm over the 15 km2 of subbasin 1. routed.txt has
# five decimals, the point output and the reservoir table six digits.
check_short() {
    local d=$1 rate=$2 kind=$3
    rows "$d" | awk -v D="$rate" -v kind="$kind" '
        NR >= 2 {
            avail = river + volume / 15000; want = avail < D ? avail : D
            e = $1 - want; if (e > 3e-5 || e < -3e-5) { print "hour " NR ": got " $1 ", min(rate, source) " want; bad = 1 }
            booked = kind == "reservoir" ? $6 / 15000 + $2 - $5 / 15000 : $2 - $3
            e = $1 - booked; if (e > 3e-5 || e < -3e-5) { print "hour " NR ": got " $1 ", booked " booked; bad = 1 }
            if (want < D - 0.01) short++
        }
        { river = $2; volume = $4 }
        END { if (short < 4) { print short " short hours"; bad = 1 }
              if (NR != 24 || $1 != D) { print "the last hour " $1 ", not the rate " D; bad = 1 }
              exit bad }' >"$d/errors.txt" || fail "$d: $(head -4 "$d/errors.txt" | tr '\n' ';')"
}

prepare dry dry
run_to_end dry 1
prepare ample ample
run_to_end ample 1
# The rate: the event's, every hour from 2 on with ample water.
rate=$(amounts ample | sed -n 2p)
amounts ample | awk -v D="$rate" 'NR == 1 && $1 != 0 || NR > 1 && $1 != D { bad = 1 } END { exit bad || NR != 24 || D < 1.4 || D > 1.6 }' ||
    fail "ample: not the one rate every hour from 2 on: $(amounts ample | head -4 | tr '\n' ' ')"

for kind in river reservoir; do
    for np in 1 2; do
        prepare "$kind$np" "$kind"
        run_to_end "$kind$np" "$np"
        check_short "$kind$np" "$rate" "$kind"
        rm -rf "$kind$np.out" && mkdir "$kind$np.out"
        cp "$kind$np"/{irr_sw.stat,routed.txt,points.tab,sb1.stat} "$kind$np.out/"
        [ "$kind" = reservoir ] && cp "$kind$np/res1.txt" "$kind$np.out/"
    done
    expect_same_outputs "${kind}1.out" "${kind}2.out" 4
done
finish
