#!/bin/bash
# A grid cell without a value in the steps of a period has none in the
# period's sum or mean: a standard grid read with a hole (-9999) in a zone
# cell, summed and averaged over the run and per day, on the small glacier
# example over three days (1 to 3 May), on 1 and 2 instances. The sum there
# was -9999 times the steps (-29997 here), the mean -9999. Every other zone
# cell holds three times its value in the sums, its value in the means.
source "$(dirname "$0")/../e2e/e2e_lib.sh"

# The zone grid has no data in row 4, columns 1 and 6; the hole is row 2,
# column 3, inside zone 1.
values() {
    printf 'ncols 6\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n%s\n%s\n%s\n%s\n' \
        "1 2 3 4 5 6" "7 8 -9999 10 11 12" "13 14 15 16 17 18" "19 20 21 22 23 24"
}

for np in 1 2; do
    d=np$np
    rm -rf "$d" && mkdir "$d"
    /usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" glacier "$d" >/dev/null || fail "$d: inputs not written"
    values >"$d/values.asc"
    values >"$d/daily.asc"
    sed -e '/^\[standard_grids\]$/{n;s/^4$/6/}' \
        -e 's/^glacier.asc ice_firn 0$/&\nvalues.asc test_values fillcode = 0 readcode = 1 writecode = 10\ndaily.asc test_daily fillcode = 0 readcode = 1 writecode = 80/' \
        -e '/^\[model_time\]$/,/^\[/{s/^30    end day/3     end day/;s/^9     end month/5     end month/}' \
        "$SRC/examples/small/glacier.txt" >"$d/run.txt"
    grep -q "^values.asc test_values" "$d/run.txt" && grep -q "^3     end day" "$d/run.txt" || fail "$d: edits did not take"
    grep -q "^WriteAsciiGrids = 1$" "$d/run.txt" || fail "$d: the example no longer writes ASCII grids"
    run_to_end "$d" "$np"
done

# rows <file>: the grid's values, a row per line, as numbers.
rows() {
    awk 'NR > 6 { line = ""; for (i = 1; i <= NF; i++) line = line (i > 1 ? " " : "") ($i + 0); print line }' "$1"
}
# expected <factor>: the zone cells' values times the factor, the hole and
# the cells outside the zones nodata.
expected() {
    values | awk -v f="$1" 'NR > 6 { line = ""; for (i = 1; i <= NF; i++) {
            v = $i; if (v != -9999 && !(NR == 10 && (i == 1 || i == 6))) v = v * f; else v = -9999
            line = line (i > 1 ? " " : "") v }; print line }'
}

for np in 1 2; do
    d=np$np
    [ -s "$d/values.sum" ] || { fail "$d: values.sum not written"; continue; }
    [ "$(rows "$d/values.sum")" = "$(expected 3)" ] || fail "$d: values.sum: $(rows "$d/values.sum" | tr '\n' '|')"
    for day in 01 02 03; do
        f="$d/daily_000105.${day}m"
        [ -s "$f" ] || { fail "$d: $f not written"; continue; }
        [ "$(rows "$f")" = "$(expected 1)" ] || fail "$d: $f: $(rows "$f" | tr '\n' '|')"
    done
done
cmp -s np1/values.sum np2/values.sum || fail "values.sum differs on 2 instances"

finish
