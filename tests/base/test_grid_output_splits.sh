#!/bin/bash
# A grid read from a file that holds values beyond the zone grid, written
# with a write code, gives the same bytes on 1, 2 and 3 instances: nodata
# outside the zones, the file's values on the zone cells. One instance used
# to write the file's values there, a split nodata. Text and binary grids,
# on the small glacier example over three days.
source "$(dirname "$0")/../e2e/e2e_lib.sh"

# prepare <dir> <WriteAsciiGrids>
prepare() {
    local d=$1
    rm -rf "$d" && mkdir "$d"
    /usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" glacier "$d" || fail "$d: inputs not written"
    # The zone grid has no data in row 4, columns 1 and 6; this grid has
    # a value in every cell.
    printf 'ncols 6\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n%s\n%s\n%s\n%s\n' \
        "1 2 3 4 5 6" "7 8 9 10 11 12" "13 14 15 16 17 18" "19 20 21 22 23 24" >"$d/values.asc"
    sed -e 's/^WriteAsciiGrids = 1$/WriteAsciiGrids = '"$2"'/' \
        -e '/^\[standard_grids\]$/{n;s/^4$/5/}' \
        -e 's/^glacier.asc ice_firn 0$/&\nvalues.asc test_values fillcode = 0 readcode = 1 writecode = 1 outname = values_out.asc/' \
        -e '/^\[model_time\]$/,/^\[/{s/^30    end day/3     end day/;s/^9     end month/5     end month/}' \
        "$SRC/examples/small/glacier.txt" >"$d/run.txt"
    grep -q "^values.asc test_values" "$d/run.txt" || fail "$d: grid line not added"
}

# The written grid as text rows, whichever form the file has.
as_rows() {
    /usr/bin/python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
if data[:5] == b"ncols":
    for line in data.decode().splitlines()[6:]:
        print(" ".join("%g" % float(v) for v in line.split()))
else:
    v = struct.unpack("<%df" % (len(data) // 4), data)
    n, m = int(v[0]), int(v[1])
    for r in range(m):
        print(" ".join("%g" % x for x in v[12 + r * n:12 + (r + 1) * n]))
EOF
}

expected="1 2 3 4 5 6
7 8 9 10 11 12
13 14 15 16 17 18
-9999 20 21 22 23 -9999"

for ascii in 1 0; do
    for np in 1 2 3; do
        d=ascii${ascii}_np$np
        prepare "$d" "$ascii"
        run_to_end "$d" "$np"
        [ -s "$d/values_out.asc" ] || { fail "$d: values_out.asc not written"; continue; }
        [ "$(as_rows "$d/values_out.asc")" = "$expected" ] ||
            fail "$d: written values $(as_rows "$d/values_out.asc" | tr '\n' '|')"
        if [ "$np" -gt 1 ]; then
            cmp -s "ascii${ascii}_np1/values_out.asc" "$d/values_out.asc" ||
                fail "$d: values_out.asc differs from one instance"
            # Every grid and table of the run, not only this one.
            for f in $(cd "ascii${ascii}_np1" && ls *.asc *.stat *.max 2>/dev/null); do
                cmp -s "ascii${ascii}_np1/$f" "$d/$f" || fail "$d: $f differs from one instance"
            done
        fi
    done
done
finish
