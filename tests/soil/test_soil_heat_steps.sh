#!/bin/bash
# The number of heat steps through the program. It is counted over the whole
# model step (here one hour), at least one step per dTModLongestStep, and
# every sub-step runs that many steps of its own length. A column at a
# uniform 75 degC under air and a lower boundary of 75 degC moves no heat, so
# only the longest step sets the count; 75 degC lies above the plausible
# range, so -dumpmode writes a dump file for every water step of every cell,
# and the file ends with the water steps g, the water step (s), the heat
# steps f and the heat steps per water step. By hand (f over 3600 s, then
# aligned with the one water step of method 2: f > 2 g gives f = (f div g +
# 1) g heat steps in one water step, otherwise f = g = max(f, g)):
#   sub-steps | longest | f | g | per water step | water step
#   1         | 1800    | 2 | 2 | 1              | 1800 s
#   2         | 1800    | 2 | 2 | 1              | 900 s   (two of 900 s per sub-step)
#   2         | 600     | 7 | 1 | 7              | 1800 s
# The temperatures stay 75 degC; dumps and temperatures are the same on 1, 2
# and 3 instances.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/soil_lib.sh"

# prepare <sub-steps> <longest step>
prepare() {
    rm -rf run && mkdir run
    start_state run 0.3 75
    grid run/tlower.asc 75
    {
        printf 'temperature\nYY MM DD HH 100 100\nX X X X 0 8000\nY Y Y Y 0 2000\n-\n'
        printf '2000 1 1 1 75 75\n'
    } >run/step_stations.txt
    hourly_control run/run.txt temper.stack
    # The lower boundary joins the standard grids; the longest heat step.
    awk -v longest="$2" '/^\[standard_grids\]$/ { print; getline; print $0 + 1; next }
         /^\[heat_transfer\]$/ { heat = 1 }
         heat && $0 == "1800" { print longest; heat = 0; next }
         { print } /^prec.asc precipitation/ { print "tlower.asc T_Lower_Boundary_Condition 0" }' \
        run/run.txt >run/run.tmp && mv run/run.tmp run/run.txt
    printf '[soil_surface_groundwater_substeps]\n%d\n' "$1" >>run/run.txt
}

# tails <dir>: per dump file (named without its instance) g, water step,
# heat steps and heat steps per water step, one line each, sorted.
tails() {
    /usr/bin/python3 - "$1" <<'PY'
import glob, os, re, struct, sys
lines = []
for path in glob.glob(f"{sys.argv[1]}/*.dmp"):
    b = open(path, "rb").read()
    g, delta = struct.unpack("<2d", b[-48:-32])
    f, = struct.unpack("<d", b[-28:-20])
    per, = struct.unpack("<i", b[-20:-16])
    name = re.sub(r"^MPI_[0-9]+_", "", os.path.basename(path))
    lines.append(f"{name} {g:g} {delta:g} {f:g} {per}")
print("\n".join(sorted(lines)))
PY
}

cases="1 1800 2 1800 1
2 1800 2 900 1
2 600 1 1800 7"
while read -r substeps longest g delta per; do
    f=$((g * per))
    for np in 1 2 3; do
        what="$substeps sub-step(s), longest $longest s, $np instance(s)"
        prepare "$substeps" "$longest"
        cd run && run "$np" run.txt -dumpmode && cd ..
        mv run/out.txt out.txt
        expect_status 0 "$what"
        expect_text "reached end of simulation sucessfully" "$what"
        tails run >dumps.txt
        # Every cell, every water step of the last sub-step (the names of
        # earlier sub-steps of the same hour are written over).
        n=$(wc -l <dumps.txt)
        [ "$n" -eq $((31 * g)) ] || fail "$what: $n dump files, expected $((31 * g))"
        bad=$(awk -v g="$g" -v d="$delta" -v f="$f" -v p="$per" '$2 != g || $3 != d || $4 != f || $5 != p' dumps.txt)
        [ -z "$bad" ] || fail "$what: expected g $g, water step $delta s, f $f, $per per water step: $(echo "$bad" | head -3)"
        /usr/bin/python3 - run/temper.stack <<'PY' || fail "$what: the temperatures moved"
import struct, sys
b = open(sys.argv[1], "rb").read()
values = struct.unpack(f"<{len(b) // 8}d", b)[12:]
sys.exit(any(v != -9999 and v != 75 for v in values))
PY
        rm -rf "cmp-$np" && mkdir "cmp-$np"
        cp dumps.txt run/temper.stack "cmp-$np/"
    done
    expect_same_outputs cmp-1 cmp-2 2
    expect_same_outputs cmp-1 cmp-3 2
done <<<"$cases"

finish
