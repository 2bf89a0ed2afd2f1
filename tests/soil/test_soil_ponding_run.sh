#!/bin/bash
# A heavy shower on one cell through the program: 120 mm in an hourly step
# on a dry sandy loam (18 layers of 0.1 m, theta 0.2) with the dynamic water
# step, no pond, no evapotranspiration, flat ground. The rule takes one
# water step for the hour; what the soil does not take is direct runoff,
# which must be rain minus the infiltration of the same column at 60 s
# water steps (84.25 mm, tests/soil/test_soil_column.sh through the column
# kernels; one hourly step let in 27 mm before ponded steps were solved
# again), and the cell's water must balance.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
SOILDATA="$SRC/tests/soil/data"

LAYERS=18
RAIN=120

one() { printf 'ncols 1\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1000\nnodata_value -9999\n%s\n' "$2" >"$1"; }
stack() {
    printf 'stack_ncols\t1\nnrows\t1\nxll\t0\nyll\t0\ncs\t1000\nnodata\t-9999\ncnt\t0\nmin\t0\nmax\t0\nsum\t0\naverage\t0\nnumlevels\t%d\n' \
        "$LAYERS" >"$1"
    awk -v L="$LAYERS" "BEGIN { for (l = 0; l <= L; l++) print $2 }" >>"$1"
}

rm -rf run && mkdir run
sed -e 's/@READGRID@/3/' \
    -e 's/^2        methode$/3        methode/' \
    -e 's/^2     end hour/1     end hour/' \
    -e 's/^60       minutes to the end of the interval/&\nWriteAsciiGrids = 0\nWriteDoubleGrids = 1/' \
    -e 's/^1 loam { method = MultipleHorizons; layers = 5; thickness = 0.4; ksat = 2e-6;$/1 sand { method = MultipleHorizons; layers = 18; thickness = 0.1; ksat = 1.2e-5;/' \
    -e 's/^  theta_sat = 0.45; theta_res = 0.06; alpha = 1.2; Par_n = 1.4; }$/  theta_sat = 0.41; theta_res = 0.05; alpha = 2.7; Par_n = 1.6; }/' \
    -e "s/^prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 0/prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = $RAIN/" \
    -e 's/^maxpond.asc max_ponding_storage fillcode = 0 readcode = 0 defaultValue = 0.05/maxpond.asc max_ponding_storage fillcode = 0 readcode = 0 defaultValue = 0/' \
    -e 's/^14$/13/' -e '/^soil_lakes.asc lake_codes/d' \
    -e 's/^1        lakes on/0        lakes off/' \
    -e 's/^1 8      control point/1 1      control point/' \
    -e 's/^storage.txt$/storage.txt\n60       minimum water step (s)\nsubsteps.stat 0\nsubsteps.asc\n0/' \
    "$SOILDATA/soil_start.txt" >run/run.txt
# Heat transfer off; the written sums of the hour under their names.
awk 'BEGIN { code["qd.asc"] = 13; code["qi.asc"] = 13; code["baseflow.asc"] = 13; code["infex.asc"] = 13;
             code["theta.stack"] = 3; code["hgeo.stack"] = 3; code["substeps.asc"] = 13 }
     /^\[heat_transfer\]/ { print; getline; print "0        switch"; next }
     skip { print code[name]; skip = 0; next }
     ($0 in code) { name = $0; skip = 1 }
     { print }' run/run.txt >run/run.tmp && mv run/run.tmp run/run.txt
grep -q "^1 sand { " run/run.txt || fail "soil table not replaced"
one run/soil_zones.asc 1
one run/soil_ones.asc 1
one run/soil_dem.asc 500
one run/gw.asc -1.75
one run/pond.asc 0
one run/gwlevel.asc 18
one run/gwtheta.asc 0.2
one run/baseflow.asc 0
stack run/theta.stack 0.2
stack run/hgeo.stack "500 - 0.1 * l"
stack run/hh.stack "500 - 0.1 * l"
stack run/temper.stack 0
cp "$DATA/step_stations.txt" run/
echo 1 >run/MpiSpeedFactor.dat
(cd run && OMP_NUM_THREADS=1 timeout 300 "$MPIRUN" --oversubscribe -np 1 "$PROGRAM" run.txt >out.txt 2>&1 </dev/null)
status=$?
mv run/out.txt out.txt
expect_status 0 "one-cell shower"
expect_text "reached end of simulation sucessfully" "one-cell shower"

read -r direct excess steps water < <(/usr/bin/python3 - run "$LAYERS" <<'PY'
import struct, sys
d, L = sys.argv[1], int(sys.argv[2])
def values(name):
    b = open(f"{d}/{name}", "rb").read()
    return struct.unpack(f"<{len(b) // 8}d", b)[12:]
theta, hgeo = values("theta.stack"), values("hgeo.stack")
water = sum(theta[k] * (hgeo[k - 1] - hgeo[k]) for k in range(1, L + 1)) * 1000
print(values("qd.sum")[0], values("infex.sum")[0], values("substeps.sum")[0], water)
PY
) || fail "results not read"
echo "direct runoff ${direct:-?} mm, infiltration excess ${excess:-?} mm, water steps ${steps:-?}, soil water ${water:-?} mm"
near() {
    awk -v v="$1" -v e="$2" -v t="$3" 'BEGIN { d = v - e; if (d < 0) d = -d; exit !(d <= t) }' ||
        fail "$4: $1, expected $2 +- $3"
}
near "${steps:-0}" 1 0 "water steps of the hour"
# Rain minus the 60 s infiltration, within 5 % of the infiltration.
near "${direct:-0}" "$(awk -v r="$RAIN" 'BEGIN { print r - 84.25 }')" 4.2 "direct runoff"
near "${direct:-0}" "${excess:-0}" 1e-9 "direct runoff is the infiltration excess"
# The soil holds the rest (360 mm at the start; baseflow and interflow of
# the hour below 0.5 mm).
near "$(awk -v w="${water:-0}" -v q="${direct:-0}" -v r="$RAIN" 'BEGIN { print w - 360 + q - r }')" 0 0.5 "soil water"
finish
