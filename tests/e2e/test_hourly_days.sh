#!/bin/bash
# The shipped hourly examples group each day's steps stamped 01:00 to 24:00:
# their series stamp the hour that ends the step, and their control files
# say so ("0 minutes to the end of the interval"). With 60 there, the step
# stamped 24:00 went into the next day and the day named 21 July held the
# steps stamped 0:00 (the day before's 24:00) to 23:00.
#
# examples/small/irrigation.txt from 1 to 3 July with the temperature's daily
# mean written (write code 83, and the grid of the last step): the mean of
# each day at every zone cell is the mean of the station series over that
# day's stamps 1 to 24, less the cell's constant offset (the two stations
# differ by 0.5 degrees, so inverse distance weighting gives every cell the
# first station's value less a fixed share of 0.5), which the grid of the last
# step gives. 1 July is whole: its first step begins at midnight. The same
# on 2 instances, byte for byte. And examples/small/assimilation.txt, hourly
# too, holds the same line.
source "$(dirname "$0")/e2e_lib.sh"

for f in irrigation assimilation; do
    grep -qE '^0 +minutes to the end of the interval' "$SRC/examples/small/$f.txt" ||
        fail "examples/small/$f.txt does not read its hours as the ends of the steps"
done

for np in 1 2; do
    d=days$np
    rm -rf "$d" && mkdir "$d"
    /usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" irrigation "$d" >/dev/null || fail "$d: inputs not written"
    sed -e 's/^31    end day$/3     end day/' \
        -e '/^\[temperature\]/,/^\[/s/^0       write code$/83      write code/' \
        -e 's/^[0-9]* *minutes to the end of the interval.*$/&\nWriteAsciiGrids = 1/' \
        "$SRC/examples/small/irrigation.txt" >"$d/run.txt"
    [ "$(diff "$SRC/examples/small/irrigation.txt" "$d/run.txt" | grep -c '^>')" -eq 3 ] ||
        fail "$d: edits did not take"
    run_to_end "$d" "$np"
done

for day in 01 02 03; do
    [ -s "days1/temperature_000007.${day}m" ] || fail "no daily mean of $day July"
    cmp -s "days1/temperature_000007.${day}m" "days2/temperature_000007.${day}m" ||
        fail "the daily mean of $day July differs on 2 instances"
done
[ -e days1/temperature_000007.04m ] && fail "a mean of 4 July, which the run does not reach"

/usr/bin/python3 - days1 <<'EOF' || fail "daily means do not follow the stamps 1 to 24 (see above)"
import sys
d = sys.argv[1]
t = {}
for line in open(d + "/step_stations.txt").read().splitlines()[5:]:
    y, m, day, h, a, b = line.split()
    t[(int(day), int(h))] = float(a)
def cells(name):
    rows = open(d + "/" + name).read().splitlines()[6:]
    return [float(v) for r in rows for v in r.split()]
last = cells("temperature.asc")
bad = 0
for day in (1, 2, 3):
    mean = cells("temperature_000007.%02dm" % day)
    expected_station = sum(t[(day, h)] for h in range(1, 25)) / 24
    shifted = sum(t[(day - 1, 24)] if h == 0 else t[(day, h)] for h in range(0, 24)) / 24 if day > 1 else None
    for k, (v, end) in enumerate(zip(mean, last)):
        if v == -9999:
            continue
        offset = t[(3, 24)] - end
        want = expected_station - offset
        if abs(v - want) > 2e-3:
            bad += 1
            print("cell %d, %d July: daily mean %.4f, stamps 1-24 give %.4f%s" %
                  (k, day, v, want, "" if shifted is None else ", stamps 0-23 %.4f" % (shifted - offset)))
    print("%d July, first cell: %.4f (stamps 1-24: %.4f)" % (day, mean[0], expected_station - (t[(3, 24)] - last[0])))
sys.exit(1 if bad else 0)
EOF

finish
