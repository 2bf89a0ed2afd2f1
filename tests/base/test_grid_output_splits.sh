#!/bin/bash
# A grid read from a file that holds values beyond the zone grid, written
# with a write code, gives the same bytes on 1, 2 and 3 instances: nodata
# outside the zones, the file's values on the zone cells. One instance used
# to write the file's values there, a split nodata. Text and binary grids,
# on the small glacier example over three days. The same for a stack: the
# soil moisture stack of the small irrigation example, started from a state
# whose cell outside the zones holds values, written every step (the binary
# form, which every instance writes its block of, wrote them on any split).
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

# --- a stack --------------------------------------------------------------------
# The irrigation example's first two hours; the zone grid has no data in
# row 4, column 2. The start state comes from a run of it (written as text),
# its soil moisture stack with 0.3 at every level of that cell.
# irrigation <dir> <key line of the output form> <sed arguments...>
irrigation() {
    /usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" irrigation "$1" >/dev/null ||
        fail "$1: inputs not written"
    sed -e 's/^31    end day$/1     end day/' -e 's/^24    end hour$/2     end hour/' \
        -e "s/^[0-9]* *minutes to the end of the interval.*\$/&\n$2/" "${@:3}" \
        "$SRC/examples/small/irrigation.txt" >"$1/run.txt"
}
rm -rf state
irrigation state "WriteAsciiGrids = 1" -e '/^\(theta\|hh\|hgeo\|temper\).stack$/{n;s/^0$/3/}' \
    -e '/^\(gw\|gwtheta\|gwlevel\|baseflow\|pond\).asc$/{n;s/^0$/3/}'
run_to_end state 1
awk 'NR > 12 + 25 * 6 && NR <= 12 + 26 * 6 { print 0.3; next } { print }' state/theta.stack >state/theta.in
[ "$(sed -n 163,168p state/theta.in | tr '\n' ' ')" = "0.3 0.3 0.3 0.3 0.3 0.3 " ] ||
    fail "state: the cell outside the zones not set"

# The last written stack as one line of its six levels per cell, row by
# row, whichever form the file has (a netCDF file holds a record per level
# and step, each column by column).
stack_cells() {
    /usr/bin/python3 - "$1" <<'EOF'
import re, struct, subprocess, sys
name, levels = sys.argv[1], 6
if name.endswith(".nc"):
    text = subprocess.run(["ncdump", "-v", "theta", name], capture_output=True, text=True).stdout
    data = text[text.index("theta =") + 7:text.rindex(";")]
    values = [-9999.0 if v == "_" else float(v) for v in re.split(r"[\s,]+", data.strip())]
    records = [values[k:k + 32] for k in range(len(values) - 32 * levels, len(values), 32)]
    values = [records[l][(c * 4) + r] for r in range(4) for c in range(8) for l in range(levels)]
else:
    data = open(name, "rb").read()
    if data[:5] == b"stack":
        values = [float(v) for v in data.decode().split()[24:]]
    else:
        values = struct.unpack("<%df" % (len(data) // 4), data)[12:]
for k in range(0, len(values), levels):
    print(" ".join("%g" % v for v in values[k:k + levels]))
EOF
}

# Each form: its key line and the file it writes.
while read -r form key file; do
    for np in 1 2 3; do
        d=stack_${form}_np$np
        rm -rf "$d"
        irrigation "$d" "$key" -e '/^theta.stack$/{n;s/^0$/1/}' -e 's/^2        read control:/1        read control:/'
        cp state/hh.stack state/hgeo.stack state/temper.stack state/gw.asc state/gwtheta.asc state/gwlevel.asc \
            state/baseflow.asc state/pond.asc state/storage.txt_0 "$d"/
        cp state/theta.in "$d/theta.stack"
        run_to_end "$d" "$np"
        [ -s "$d/$file" ] || { fail "$d: $file not written"; continue; }
        cells=$(stack_cells "$d/$file")
        [ "$(echo "$cells" | wc -l)" -eq 32 ] || { fail "$d: $file holds $(echo "$cells" | wc -l) cells"; continue; }
        [ "$(echo "$cells" | sed -n 26p)" = "-9999 -9999 -9999 -9999 -9999 -9999" ] ||
            fail "$d: the cell outside the zones holds $(echo "$cells" | sed -n 26p)"
        # Zone cells: moisture between the loam's residual 0.06 and its
        # saturation 0.45 at every level.
        echo "$cells" | sed 26d | awk '{ for (k = 1; k <= NF; k++) if ($k <= 0.06 || $k > 0.45) bad = 1 }
            END { exit bad }' || fail "$d: a zone cell out of the loam's range"
        if [ "$np" -gt 1 ]; then
            cmp -s "stack_${form}_np1/$file" "$d/$file" || fail "$d: $file differs from one instance"
        fi
    done
done <<'END'
text WriteAsciiGrids=1 theta.stack
binary WriteAsciiGrids=0 theta.stack
netcdf WriteNetcdfGrids=1 theta.stack.nc
END
finish
