#!/bin/bash
# A routing-only run repeats the channel routing of the run whose runoff
# table it reads: the example catchment, two days from a cold start with
# its channels on, then routing-only from that run's total-runoff table
# (the surface routing's, which the channels route in the example), on one
# and two instances. Every subbasin's routed discharge agrees from the first
# hour on within the rounding of the tables (five decimals). Before, a
# routing-only run started its channels filled with the table's first row,
# a full run with empty ones: the outlet carried 0.136 mm at the first hour
# instead of 0.024, and the two met only after about 40 hours.
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/warm_start_lib.sh"
EXAMPLE="$SRC/examples"

prepare() {
    rm -rf "$1"
    mkdir "$1"
    cp -r "$EXAMPLE/grids" "$1/"
    sed -e "s|^\$set \$meteo = .*|\$set \$meteo = $EXAMPLE/meteo/|" \
        -e 's/^\$set \$routing = .*/$set $routing = 1/' \
        -e '/^\[model_time\]/,/^\[/{
                s/^1     start day/29    start day/
                s/^1     start month/12    start month/
                s/^31    end day/30    end day/
                s/^2002  end year/2001  end year/
            }' "$EXAMPLE/upper_sure.txt" >"$1/short.txt"
    cold_start_switches "$1/short.txt" || fail "$1: cold start not set"
    echo 1 >"$1/MpiSpeedFactor.dat"
}

prepare full
grep -q '^2001  end year' full/short.txt || fail "the period was not shortened"
cd full
run 1 short.txt
cd ..
mv full/out.txt out.txt
expect_status 0 "full run"
[ -s full/qgsr.stat ] || fail "the full run wrote no total-runoff table of the surface routing"

for np in 1 2; do
    dir=routing$np
    prepare "$dir"
    # The table the 21st line of [unsatzon_model] names.
    cp full/qgsr.stat "$dir/qg.stat"
    cd "$dir"
    run "$np" short.txt -mode:routing
    cd ..
    mv "$dir/out.txt" out.txt
    expect_status 0 "routing-only on $np instances"
    # Every hour and subbasin: the largest difference, in mm.
    diff=$(paste <(awk -F'\t' 'NR > 3 && $1 ~ /^200/' full/routed.stat) \
                 <(awk -F'\t' 'NR > 3 && $1 ~ /^200/' "$dir/routed.stat") |
        awk -F'\t' '{ n++; h = NF / 2; for (c = 5; c <= h; c++) { d = $c - $(c + h); if (d < 0) d = -d; if (d > m) m = d } }
                    END { if (n != 48) print "rows " n; else printf "%.5f\n", m }')
    [ "$diff" = "0.00000" ] || [ "$diff" = "0.00001" ] ||
        fail "routing-only on $np instances differs from the full run by $diff mm"
done

finish
