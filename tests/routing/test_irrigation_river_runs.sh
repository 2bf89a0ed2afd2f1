#!/bin/bash
# Irrigation from a river through the program, on variants of
# examples/small/irrigation.txt (1 and 2 July, the plot of subbasin 1
# watered 25 mm on 1 July from the river of its inflow), each case on 1 and
# 2 instances (the same bytes) and against the same run without irrigated
# cells ("dry"):
#
#   steady   the inflow a constant 6 m3/s (1.44 mm an hour over the 15 km2
#            of subbasin 1): every hour of 1 July, hour 1 included (the
#            river the start-up passes leave), gives the plot 1.04 mm, and
#            the river is lower by just that: 25 mm in the day.
#   falling  the inflow falls from 6 m3/s at hour 7 to near 0: the river of
#            subbasin 1 never goes below 0 in routed.txt, every hour the
#            plot gets at most the river of the hour before, and the plot's
#            water over the two days is the river's drop (the watering of
#            the hour the river fell below it is paid by the next hours'
#            river; irr_sw.stat has two decimals: 0.005 mm an hour).
#   tributary  subbasin 1 has no routing description of its own: it is a
#            tributary of subbasin 2, and its river is its own runoff
#            (irrigation_tributary_lib.sh: rain on a wet soil, the river
#            falling below the hour's 1.04 mm at hour 11). Its river in
#            routed.txt (the runoff in qg.stat less what irrigation took)
#            never goes below 0, nor does that of subbasin 2; the plot
#            gets at most the runoff of the hour before; at hour 11 the
#            river gives all it has and owes the rest, so hour 12 gets the
#            runoff of hour 11 less that debt (2 q11 - 25/24); and over the
#            two days the plot's water is the river's loss.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/irrigation_tributary_lib.sh"
EXAMPLES="$SRC/examples"

# prepare <dir> <inflow kind> <plot code>
prepare() {
    local d=$1 kind=$2 code=$3
    rm -rf "$d" && mkdir "$d"
    if [ "$kind" = tributary ]; then
        tributary_example "$d" full.txt || fail "$d: inputs not written"
        sed -e '/^\[model_time\]/,/^\[/s/^31    end day/2     end day/' "$d/full.txt" >"$d/run.txt"
        return
    fi
    /usr/bin/python3 "$EXAMPLES/tools/make_small_examples.py" irrigation "$d" >/dev/null || fail "$d: inputs not written"
    sed -e '/^\[model_time\]/,/^\[/s/^31    end day/2     end day/' \
        -e 's/ZL 1 (mode = constant 6 /ZL 1 (mode = extern inflow.txt 2 5 /' \
        "$EXAMPLES/small/irrigation.txt" >"$d/run.txt"
    awk -v kind="$kind" 'BEGIN { print "YY MM DD HH Q"
        for (d = 1; d <= 2; d++) for (h = 1; h <= 24; h++) {
            q = 6.0; if (kind == "falling" && d == 1 && h >= 8) q = 6.0 * exp(-(h - 7) / 3.0)
            print 2000, 7, d, h, q } }' >"$d/inflow.txt"
    awk -v code="$code" 'NR <= 6 { print; next } { for (i = 1; i <= NF; i++) if ($i != -9999) $i = $i * code; print }' \
        "$d/irrcodes.asc" >"$d/irrcodes.tmp" && mv "$d/irrcodes.tmp" "$d/irrcodes.asc"
}

go() { run_to_end "$1" "$2"; }

column() { awk -F'\t' -v n="$2" '$1 + 0 > 1000 { print $n + 0 }' "$1"; }

# given | river with irrigation | river without, subbasin 1, hour by hour.
rows() { paste <(column "$1/irr_sw.stat" 5) <(column "$1/routed.txt" 5) <(column "$2/routed.txt" 5); }

check_steady() {
    rows "$1" "$2" | awk 'NR <= 24 { s += $1; d = $3 - $2; if ($1 != 1.04 || d < 1.04 - 0.005 || d > 1.04 + 0.005) bad = 1 }
        NR > 24 && $1 != 0 { bad = 1 } END { exit bad || NR != 48 || s < 24.95 }' ||
        fail "$1: not 1.04 mm every hour of 1 July, hour 1 included, each off the river: $(column "$1/irr_sw.stat" 5 | head -3 | tr '\n' ' ')"
}

check_falling() {
    rows "$1" "$2" | awk '$2 < 0 { bad = 1 } NR > 1 && $1 > p + 0.005 { bad = 1 }
        { g += $1; d += $3 - $2; p = $3 } NR == 13 && $1 >= 1.04 { bad = 1 }
        END { e = g - d; if (e < 0) e = -e; exit bad || NR != 48 || e > 48 * 0.005 }' ||
        fail "$1: the plot gets more than the falling river gives: $(rows "$1" "$2" | head -16 | tr '\t\n' ' ;')"
}

# given | river of subbasin 1 | its runoff | river of subbasin 2, hour by
# hour.
tributary_rows() {
    paste <(column "$1/irr_sw.stat" 5) <(column "$1/routed.txt" 5) <(column "$1/qg.stat" 5) <(column "$1/routed.txt" 6)
}

check_tributary() {
    tributary_rows "$1" | awk '$2 < 0 || $4 < 0 { bad = 1 } NR > 1 && $1 > p + 0.005 { bad = 1 }
        { g += $1; t += $3 - $2; p = $3 }
        NR == 11 { if ($3 >= 25 / 24 || $2 != 0) bad = 1; want = 2 * $3 - 25 / 24 }
        NR == 12 { d = $1 - want; if (d > 0.005 || d < -0.005) bad = 1 }
        END { e = g - t; if (e < 0) e = -e; exit bad || NR != 48 || g < 10 || e > 24 * 0.005 }' ||
        fail "$1: the tributary gives other water than the plot gets: $(tributary_rows "$1" | sed -n 9,14p | tr '\t\n' ' ;')"
}

for case in steady falling tributary; do
    for np in 1 2; do
        prepare "$case$np" "$case" 1
        go "$case$np" "$np"
        if [ "$case" != tributary ]; then
            prepare "dry$case$np" "$case" 0
            go "dry$case$np" "$np"
        fi
        "check_$case" "$case$np" "dry$case$np"
        rm -rf "$case$np.out" && mkdir "$case$np.out"
        cp "$case$np"/{irr_sw.stat,routed.txt,qd.stat,sb1.stat} "$case$np.out/"
    done
    expect_same_outputs "${case}1.out" "${case}2.out" 4
done
finish
