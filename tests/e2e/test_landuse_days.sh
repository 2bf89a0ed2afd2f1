#!/bin/bash
# Six daily steps across the turn of January to February with a land-use
# table: the leaf area index of a meadow follows its day curve, that of a crop
# its degree-day sum of the interpolated temperature until the sum reaches the
# threshold of its fixpoint and then the days after that crossing; the land
# use is re-read from its dated file on 1 February; the leaf area index
# written every step feeds its zone means; one and two instances write the
# same files.
source "$(dirname "$0")/e2e_lib.sh"

DATES=(20000129 20000130 20000131 20000201 20000202 20000203)
DAYS=(29 30 31 32 33 34)   # day of the year of each step

prepare() {
    rm -rf run && mkdir run
    cp "$DATA"/landuse_days* run/
    echo 1 >run/MpiSpeedFactor.dat
}

# cell <grid file> <row> <column>: a value of an ASCII grid (row 1 at the top).
cell() { awk -v r="$2" -v c="$3" 'NR == 6 + r { print $c }' "$1"; }

# near <value> <expected> <what>: equal to 1e-4 (the grids hold six digits).
near() {
    awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; exit !(a != "" && d < 1e-4 && d > -1e-4) }' ||
        fail "$3: $1, expected $2"
}

for np in 1 2; do
    prepare
    cd run
    run "$np" landuse_days.txt
    cd ..
    mv run/out.txt out.txt
    expect_status 0 "$np instances"
    expect_text "reached end of simulation sucessfully" "$np instances"
    expect_no_text "FATAL" "$np instances"
    expect_count 1 "reading landuse_days_landuse.asc_2000020124" "re-read of the land use, $np instances"
    cp out.txt "out_$np.txt"

    sumA=0 sumB=0 crossA=0
    # The crop at station A (cell 1,1) and at station B (cell 4,6); base
    # temperature 2, threshold 30 between leaf areas 0.5 and 3, then 3 towards
    # 5 on day 200.
    hand_tA=(6 10 1 12 14 5) hand_tB=(3 4 2 5 6 4)
    hand_laiA=(0.833333 1.5 1.5 2.333333 3 3.011976) hand_laiB=(0.583333 0.75 0.75 1 1.333333 1.5)
    for i in "${!DATES[@]}"; do
        date=${DATES[$i]} D=${DAYS[$i]}
        t=run/temperature_$date.2400 lai=run/lai_$date.2400 forcing=run/forcing_$date.2400
        for f in "$t" "$lai" "$forcing"; do [ -s "$f" ] || fail "$f not written, $np instances"; done
        what="$date, $np instances"
        # The meadow's day curve between day 1 (1) and day 60 (3), across
        # the month boundary.
        meadow=$(awk -v d="$D" 'BEGIN { printf "%.6f", 1 + 2 * (d - 1) / 59 }')
        near "$(cell "$lai" 3 3)" "$meadow" "meadow leaf area $what"
        # Cell (2,2) is an orchard (constant 2) from the re-read on.
        if [ "$date" -lt 20000201 ]; then orchard=$meadow; else orchard=2; fi
        near "$(cell "$lai" 2 2)" "$orchard" "leaf area of the re-read cell $what"

        # The interpolated temperature at the stations is theirs; the
        # degree-day sum follows the temperature grid.
        tA=$(cell "$t" 1 1) tB=$(cell "$t" 4 6)
        near "$tA" "${hand_tA[$i]}" "temperature at station A $what"
        near "$tB" "${hand_tB[$i]}" "temperature at station B $what"
        sumA=$(awk -v s="$sumA" -v t="$tA" 'BEGIN { print s + (t > 2 ? t - 2 : 0) }')
        sumB=$(awk -v s="$sumB" -v t="$tB" 'BEGIN { print s + (t > 2 ? t - 2 : 0) }')
        near "$(cell "$forcing" 1 1)" "$sumA" "degree-day sum at A $what"
        near "$(cell "$forcing" 4 6)" "$sumB" "degree-day sum at B $what"
        [ "$(cell "$forcing" 3 3)" = "-9999" ] || fail "degree-day sum of the meadow $what"
        if [ "$crossA" -eq 0 ] && awk -v s="$sumA" 'BEGIN { exit !(s >= 30) }'; then crossA=$D; fi
        if [ "$crossA" -eq 0 ]; then
            laiA=$(awk -v s="$sumA" 'BEGIN { printf "%.6f", 0.5 + 2.5 * s / 30 }')
        else
            laiA=$(awk -v d="$D" -v c="$crossA" 'BEGIN { printf "%.6f", 3 + 2 * (d - c) / (200 - c) }')
        fi
        laiB=$(awk -v s="$sumB" 'BEGIN { printf "%.6f", 0.5 + 2.5 * s / 30 }')
        near "$(cell "$lai" 1 1)" "$laiA" "crop leaf area at A $what"
        near "$(cell "$lai" 4 6)" "$laiB" "crop leaf area at B $what"
        near "$(cell "$lai" 1 1)" "${hand_laiA[$i]}" "crop leaf area at A by hand $what"
        near "$(cell "$lai" 4 6)" "${hand_laiB[$i]}" "crop leaf area at B by hand $what"

        # The zone means of the step (zone 1: columns 1-3, zone 2: 4-6) are
        # those of the grid written.
        means=$(awk 'NR > 6 { for (c = 1; c <= NF; c++) { z = c <= 3 ? 1 : 2; s[z] += $c; n[z]++ } }
                     END { printf "%.5f %.5f", s[1] / n[1], s[2] / n[2] }' "$lai")
        y=${date:0:4} m=$((10#${date:4:2})) d=$((10#${date:6:2}))
        row=$(awk -F'\t' -v y="$y" -v m="$m" -v d="$d" '$1 == y && $2 + 0 == m && $3 + 0 == d && $4 + 0 == 24 {
                  printf "%.5f %.5f", $5, $6 }' run/lai_stat.txt)
        [ -n "$row" ] || fail "no statistics row $what"
        near "${row% *}" "${means% *}" "zone 1 mean $what"
        near "${row#* }" "${means#* }" "zone 2 mean $what"
    done
    [ "$crossA" -eq 33 ] || fail "the crop at A reached its threshold on day $crossA, expected 33, $np instances"
    [ "$(tail -n +4 run/lai_stat.txt | wc -l)" -eq 6 ] || fail "statistics rows, $np instances"

    # Diagnostics and the map of the instances differ by nature.
    rm -f run/Quorv_Diag_*.xml run/MPIRegions_*
    rm -rf "np$np" && mv run "np$np"
done

# Every output file the same on one and two instances, byte for byte.
expect_same_outputs np1 np2 25

finish
