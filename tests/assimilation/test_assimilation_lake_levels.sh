#!/bin/bash
# Observed lake levels outside the lake's level/volume table (510 to 515 m),
# through the program: the lake example over eight hours with levels of
# 505 m at 04:00 (below the bottom) and 520 m at 06:00 (above the top).
# Below: one WARNING naming the lake, the date and that the lake takes the
# table's lowest level (volume 0), so the lake table shows it just above
# 510 m at the end of that hour. It once emptied the lake without a word.
# Above: one WARNING with the volume extrapolated from the two highest
# levels. The same lake table on 1 and 2 instances.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
EXAMPLE="$SRC/examples/small/assimilation.txt"

rm -rf inputs && mkdir inputs
/usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" assimilation inputs >/dev/null || fail "inputs not written"
printf 'observed lake level\nw w w w 1\nw w w w 2\nw w w w 3\nw w w w w\n2000 1 1 4 505\n2000 1 1 6 520\n' \
    >inputs/level.txt

for np in 1 2; do
    d=levels_np$np
    rm -rf "$d" && cp -r inputs "$d"
    sed -e "/^\[model_time\]/,/^\[/{s/^24    end hour/8     end hour/
                                    s/^3     end day/1     end day/}" "$EXAMPLE" >"$d/run.txt"
    run_to_end "$d" "$np"
    expect_count 1 "data assimilation of lake 1 at 2000-01-01 04:00: the observed level 505.000 m lies below the lake's level/volume table (510.000 to 515.000 m); the lake is set to the table's lowest level, volume 0 m3" "$np instances"
    expect_count 1 "data assimilation of lake 1 at 2000-01-01 06:00: the observed level 520.000 m lies above the lake's level/volume table (510.000 to 515.000 m); the volume is extrapolated from the table's two highest levels:" "$np instances"
    # At the end of 04:00 the lake holds the step's inflow above 510 m.
    awk -F'\t' '$1 ~ /2000/ && $4 + 0 == 4 { found = 1; exit !($5 >= 510 && $5 < 510.1 && $7 < 1e5) } END { exit !found }' \
        "$d/res1.txt" || fail "$d: the lake at 04:00: $(awk -F'\t' '$4 + 0 == 4' "$d/res1.txt" | cut -f1-7)"
done
cmp -s levels_np1/res1.txt levels_np2/res1.txt || fail "the lake table differs between 1 and 2 instances"
finish
