#!/bin/bash
# The hydrograph of the per-cell methods does not depend on the longest sub
# time step allowed: 5 m cells at 1 %, 200 mm/h for one hour on a saturated
# soil, hourly steps. For methods 1-5 the water reaching the river in the
# first hour and within 12 hours stays within 1 % over longest sub time
# steps of 60, 600 and 3600 s (each against the 60 s run); all of the rain
# arrives within 12 hours. The cells' outflow bound once divided by the
# longest step allowed rather than the step taken: method 2 then passed
# 99.8 / 36 / 14 % of the rain in the first hour; and the last direction's
# bound alone throttled a cell's whole outflow, holding 50 mm on the
# plane's border cells with method 3.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$SRC/tests/e2e/plane_lib.sh"
source "$SRC/tests/routing/surfrout_program_lib.sh"

column() { awk -v n="$2" 'NR > 3 { print $n }' "$1"; }

for method in 1 2 3 4 5; do
    for step in 60 600 3600; do
        dir="m$method-$step"
        plane_run "$dir" "$method" 0.01 5 200 1 12 "$step" 3 10
        run_to_end "$dir" 1
        expect_no_text "FATAL" "method $method, steps up to $step s"
        first=$(column "$dir/qdsr.stat" 6 | head -1)
        total=$(column "$dir/qdsr.stat" 6 | awk '{ s += $1 } END { print s }')
        echo "method $method, steps up to $step s: $first mm in the first hour, $total mm in 12 hours"
        [ "$step" = 60 ] && { ref1=$first; ref12=$total; }
        awk -v a="$first" -v b="$ref1" 'BEGIN { exit !(a > 0.99 * b && a < 1.01 * b) }' ||
            fail "method $method, steps up to $step s: $first mm in the first hour, $ref1 mm with 60 s"
        awk -v a="$total" -v b="$ref12" 'BEGIN { exit !(a > 0.99 * b && a < 1.01 * b) }' ||
            fail "method $method, steps up to $step s: $total mm in 12 hours, $ref12 mm with 60 s"
        # Of the 200 mm of rain all but what the soil took and the ground
        # still holds has reached the river.
        awk -v a="$total" 'BEGIN { exit !(a > 198) }' ||
            fail "method $method, steps up to $step s: only $total of 200 mm reached the river"
    done
done
finish
