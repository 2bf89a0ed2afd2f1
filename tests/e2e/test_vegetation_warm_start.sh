#!/bin/bash
# A warm start continues the vegetation coupling exactly. The small soil
# catchment of tests/soil/data with an ice lens in layer 2 of every column
# (which melts every step) and a vegetation season from day 1 to day 2: the
# season's core runs at the first step of 2 January and leaves the growing
# periods ("AVPGP"), the inundation scaling ("AVINSCAL"), the mineralised
# nitrogen per period and in total ("AVNMIN", "AVNMINTOT") until the next
# season. The run from 1 January, hour 1, to 2 January, hour 6, in one go
# (straight) and split after hour 3 of 2 January, the second part from the
# state the first wrote on 1 and 3 instances: every dated row of either part
# and every grid and stack at the end must be the straight run's, byte for
# byte (tests/e2e/compare_warm_start.py). The core's results were once left
# out of the state, and the second part wrote them as 0.
# A state written before they were kept still starts the second part: the
# four start at 0, each with an INFO line.
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/warm_start_lib.sh"
source "$SRC/tests/soil/soil_lib.sh"

COUNTERS="avpgp.asc avinscal.stack avnmin.stack avnmintot.asc"
STATE="theta.stack hh.stack hgeo.stack gw.asc gwlevel.asc gwtheta.asc baseflow.asc pond.asc temper.stack
       ice.stack avinhlp.stack avgdd.asc avinmax.asc avtdavg.asc avindavg.asc avsnowfree.asc avson.asc
       biomass.asc retrans.asc storage.txt_0 $COUNTERS"

# setup <dir> <start day> <start hour> <end day> <end hour> <read control>:
# the start state of tests/soil/test_soil_excess_ice.sh, a temperature of 5
# degC from 1 January, hour 1 to 2 January, hour 24 (6 degC on the second
# day), grids as doubles and the soil model's state written at the end; the
# vegetation layer's biomass and retranslocation are grids of their own,
# read and written at the end. The soil is of the coupling's kind.
setup() {
    rm -rf "$1" && mkdir "$1"
    start_state "$1" 0.3 3
    grid "$1/gwlevel.asc" 3
    stack "$1/theta.stack" "(l == 2 ? 0.5436 : 0.3)"
    stack "$1/hgeo.stack" "e - $THICKNESS * l - (l >= 2 ? 0.1 : 0)"
    stack "$1/hh.stack" "e - $THICKNESS * l - (l >= 2 ? 0.1 : 0)"
    stack "$1/ice.stack" "(l == 2 ? 91.8 : -9999)"
    LAYERS=8 stack "$1/avinhlp.stack" 2.5
    local v=1 f
    for f in avgdd.asc avinmax.asc avtdavg.asc avindavg.asc avsnowfree.asc avson.asc; do
        grid "$1/$f" "$((v * 10)).5"
        v=$((v + 1))
    done
    grid "$1/biomass.asc" 100
    grid "$1/retrans.asc" 0.5
    grid "$1/tlb.asc" 4
    {
        printf 'temperature\nYY MM DD HH 100 100\nX X X X 0 8000\nY Y Y Y 0 2000\n-\n'
        for d in 1 2; do
            for h in $(seq 1 24); do printf '2000 1 %d %d %d %d\n' "$d" "$h" $((4 + d)) $((4 + d)); done
        done
    } >"$1/step_stations.txt"
    sed -e "s/@READGRID@/$6/" -e "s/^1     start day/$2     start day/" -e "s/^1     start hour/$3     start hour/" \
        -e "s/^1     end day/$4     end day/" -e "s/^2     end hour/$5     end hour/" \
        -e 's/^60       minutes to the end of the interval/&\nWriteAsciiGrids = 0\nWriteDoubleGrids = 1/' \
        -e 's/^\(1 loam { .*\)$/\1 isArcVegType = 1;/' \
        -e 's/^14$/17/' -e '/^soil_lakes.asc lake_codes/d' -e 's/^1        lakes on/0        lakes off/' \
        -e 's/^prec.asc precipitation.*/&\nsoil_ones.asc ArcVeg_Fraction_1 0\nbiomass.asc ArcVeg_Biomass_1 fillcode = 0 readcode = 1 defaultValue = 0 writecode = 3\nretrans.asc ArcVeg_Retrans_1 fillcode = 0 readcode = 1 defaultValue = 0 writecode = 3\ntlb.asc T_Lower_Boundary_Condition 0/' \
        "$SOILDATA/soil_start.txt" >"$1/short.txt"
    awk 'skip { print 3; skip = 0; next }
         /^(theta|hgeo|hh|temper)\.stack\t?$/ || /^(qi|qd|baseflow|gw|gwlevel|gwtheta|pond)\.asc\t?$/ { skip = 1 }
         { print }' "$1/short.txt" >"$1/short.tmp" && mv "$1/short.tmp" "$1/short.txt"
    arcveg_sections 1 2 >>"$1/short.txt"
    cp "$1/short.txt" "$1/plain.txt"
}

# go <dir> <instances>: one thread per instance, a normal end.
go() {
    (cd "$1" && OMP_NUM_THREADS=1 run "$2" short.txt)
    grep -qF "reached end of simulation sucessfully" "$1/out.txt" && ! grep -qF "FATAL" "$1/out.txt" ||
        { fail "$1 ended abnormally: $(tail -n 5 "$1/out.txt" | tr '\n' ' ')"; return 1; }
}

# second <dir> <instances> <files left out>: the second part from the
# first's state.
second() {
    setup "$1" 2 4 2 6 1
    local f
    for f in $STATE; do
        if [ -s "first/$f" ]; then cp "first/$f" "$1/$f"; else fail "the first part wrote no $f"; fi
    done
    for f in $3; do rm -f "$1/$f"; done
    go "$1" "$2"
}

setup straight 1 1 2 6 3 && go straight 1
setup first 1 1 2 3 3 && go first 1
# The split lies after the core: its results are there to be carried.
/usr/bin/python3 - first/avpgp.asc first/avnmintot.asc <<'EOF' || fail "the core left no growing periods or nitrogen"
import struct, sys
found = True
for path in sys.argv[1:]:
    b = open(path, "rb").read()
    found = found and any(x not in (0.0, -9999.0) for x in struct.unpack(f"<{len(b) // 8}d", b)[12:])
sys.exit(0 if found else 1)
EOF
grep -qF "ArcVeg Core runs now" straight/out.txt || fail "the straight run ran no core"
for np in 1 3; do
    second "second$np" "$np" "" && compare_warm_start straight first "second$np" --without-routing ||
        fail "second$np: see the lines above"
done

# A state without the core's results: the second part starts, the four at 0.
second old 3 "$COUNTERS"
for name in AVPGP AVINSCAL AVNMIN AVNMINTOT; do
    grep -qF "(soil model) no stored $name in " old/out.txt || fail "old state: no INFO line on $name"
done

finish
