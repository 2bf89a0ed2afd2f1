#!/bin/bash
# The soil model over two aquifer layers in whole runs of the program on the
# small catchment: rain recharges the upper layer, the water leaves through
# river cells (two links that run across the rows, so with two instances
# each crosses the strip border and goes to its owner), a fixed head and a
# prescribed inflow into the lower layer; the start heads come from files.
# The grids, stacks, statistics and the control-point file must not depend
# on the number of instances or threads, every free cell's groundwater
# balance must close, the subbasins' baseflow must be the water their river
# cells exfiltrated, and the control-point file holds its header and one
# row per sub-step.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
SOILDATA="$SRC/tests/soil/data"

NROWS=4
NCOLS=8
HOURS=4
SUBSTEPS=2

# grid <file> <awk expression of the value>: a grid of the catchment's
# cells (-9999 outside), r and c 1-based, e the elevation.
grid() {
    awk -v expr="$2" 'NR == FNR { if (FNR > 6) for (i = 1; i <= NF; i++) dem[FNR - 6, i] = $i; next }
         FNR <= 6 { print; next }
         { r = FNR - 6; for (c = 1; c <= NF; c++) { if ($c == -9999) continue; $c = value(r, c, dem[r, c]) } print }
         function value(r, c, e) { return '"$2"' }' "$SOILDATA/soil_dem.asc" "$SOILDATA/soil_zones.asc" >"$1"
}

prepare() {
    rm -rf run && mkdir run
    # Interaction 2 with the aquifer; no lakes; grids written as doubles;
    # the aquifer's input grids join the standard grids.
    sed -e 's/@READGRID@/0/' \
        -e 's/^0        surface water interaction/2        surface water interaction/' \
        -e "s/^2     end hour/$HOURS     end hour/" \
        -e 's/^60       minutes to the end of the interval/&\nWriteAsciiGrids = 0\nWriteDoubleGrids = 1/' \
        -e 's/^prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 0/prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 8/' \
        -e '/^soil_lakes.asc lake_codes/d' -e 's/^1        lakes on/0        lakes off/' \
        -e 's/^qb.stat 0/qb.stat 2001/' -e 's/^gwin.stat 0/gwin.stat 2001/' -e 's/^gwex.stat 0/gwex.stat 2001/' \
        -e 's/^gwn.stat 0/gwn.stat 2001/' \
        "$SOILDATA/soil_start.txt" >run/run.txt
    awk 'BEGIN { code["gw.asc"] = 3; code["theta.stack"] = 3; code["gwex.asc"] = 13; code["gwin.asc"] = 13 }
         skip { print code[name]; skip = 0; next }
         ($0 in code) { name = $0; skip = 1 }
         { print }' run/run.txt >run/run.tmp && mv run/run.tmp run/run.txt
    local extra="river.asc river_links 0
rd.asc river_depth fillcode = 0 readcode = 0 defaultValue = 1.5
rw.asc river_width fillcode = 0 readcode = 0 defaultValue = 6
kol.asc kolmation fillcode = 0 readcode = 0 defaultValue = 1e-6
at1.asc aquifer_thickness_1 fillcode = 0 readcode = 0 defaultValue = 2
at2.asc aquifer_thickness_2 fillcode = 0 readcode = 0 defaultValue = 20
kx1.asc gw_k_x_1 fillcode = 0 readcode = 0 defaultValue = 1e-4
ky1.asc gw_k_y_1 fillcode = 0 readcode = 0 defaultValue = 5e-5
kx2.asc gw_k_x_2 fillcode = 0 readcode = 0 defaultValue = 2e-5
ky2.asc gw_k_y_2 fillcode = 0 readcode = 0 defaultValue = 2e-5
s1.asc gw_storage_coeff_1 fillcode = 0 readcode = 0 defaultValue = 0.1
s2.asc gw_storage_coeff_2 fillcode = 0 readcode = 0 defaultValue = 1e-3
fixh1.asc gw_boundary_fix_h_1 0
fixh2.asc gw_boundary_fix_h_2 fillcode = 0 readcode = 0 defaultValue = -9999
fixq1.asc gw_boundary_fix_q_1 fillcode = 0 readcode = 0 defaultValue = -9999
fixq2.asc gw_boundary_fix_q_2 0
gk1.asc gw_kolmation_1 fillcode = 0 readcode = 0 defaultValue = 1e-6"
    awk -v extra="$extra" '/^\[standard_grids\]$/ { print; getline; print $0 + 17 - 1; next }
         { print } /^prec.asc precipitation/ { print extra }' run/run.txt >run/run.tmp && mv run/run.tmp run/run.txt
    local gw="[groundwater_flow]
1 flow control parameter for
60 time interval for
1 method in
200 maxiter in
1e-10 maxerror_allowed in
1.0 alpha in
0 sor-parameter in
1 grid read parameter in
2 number of layers in
2 3 control_row/column for control point fluxes in
gwcontrol.txt name of the control point file
1 use ponds"
    for l in 1 2; do gw="$gw
heads$l.asc
3
flowx$l.asc
3
flowy$l.asc
3
balance$l.asc
13"; done
    awk -v gw="$gw" '/^\[groundwater_flow\]$/ { print gw; getline; getline; next } { print }' run/run.txt >run/run.tmp &&
        mv run/run.tmp run/run.txt
    printf '[soil_surface_groundwater_substeps]\n%d\n' "$SUBSTEPS" >>run/run.txt
    cp "$SOILDATA"/soil_*.asc "$DATA/step_stations.txt" run/
    echo 1 >run/MpiSpeedFactor.dat
    # Link 1 down column 4, link 2 down column 5 (subbasin codes).
    grid run/river.asc 'c == 4 ? 1 : (c == 5 ? 2 : -9999)'
    grid run/fixh1.asc 'r == 1 && c == 1 ? e - 1.5 : -9999'
    grid run/fixq2.asc 'r == 2 && c == 7 ? 2e-7 : -9999'
    # Start heads: the upper layer near the soil's table, the lower one a
    # little below it, the previous step's heads the same.
    grid run/heads1.asc 'e - 1.2'
    grid run/heads2.asc 'e - 1.5 - 0.05 * c'
    cp run/heads1.asc run/heads1_old.asc
    cp run/heads2.asc run/heads2_old.asc
}

# gw_balance <run dir>: the free cells' balance sums (mm over the run) of
# both layers; prints the cells checked and those that do not close.
gw_balance() {
    /usr/bin/python3 - "$1" "$NROWS" "$NCOLS" <<'EOF'
import struct, sys
d, R, C = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def grid(name):
    b = open(f"{d}/{name}", "rb").read()
    v = struct.unpack(f"<{len(b) // 8}d", b)
    assert int(v[0]) == C and int(v[1]) == R, name
    return [v[12 + r * C:12 + (r + 1) * C] for r in range(R)]
zones = [l.split() for l in open(f"{d}/soil_zones.asc").read().splitlines()[6:]]
cells = bad = 0
for l in (1, 2):
    b = grid(f"balance{l}.sum")
    for r in range(R):
        for c in range(C):
            if zones[r][c] == "-9999" or (l == 1 and (r, c) == (0, 0)):
                continue
            cells += 1
            if not abs(b[r][c]) < 1e-6:
                bad += 1
                print(f"layer {l} cell {r + 1},{c + 1}: residual {b[r][c]} mm", file=sys.stderr)
print(cells, bad)
EOF
}

for np in 1 2; do
    for threads in 1 4; do
        what="$np instance(s) x $threads thread(s)"
        prepare
        cd run
        OMP_NUM_THREADS=$threads timeout 300 "$MPIRUN" --oversubscribe --bind-to none -x OMP_NUM_THREADS \
            -np "$np" "$PROGRAM" run.txt >out.txt 2>&1 </dev/null
        status=$?
        cd ..
        mv run/out.txt out.txt
        expect_status 0 "$what"
        expect_text "reached end of simulation sucessfully" "$what"
        read -r cells bad < <(gw_balance run) || true
        [ "${cells:-0}" -eq 61 ] || fail "$what: balance read ${cells:-no} cells"
        [ "${bad:-1}" -eq 0 ] || fail "$what: $bad cell balance(s) of the aquifer do not close"
        # Header lines, then one row per sub-step: date and six values per
        # layer.
        if [ -f run/gwcontrol.txt ]; then
            rows=$(awk -F'\t' 'NF == 4 + 12' run/gwcontrol.txt | wc -l)
            [ "$rows" -eq $((HOURS * SUBSTEPS)) ] || fail "$what: $rows control-point rows, expected $((HOURS * SUBSTEPS))"
        else
            fail "$what: no control-point file"
        fi
        # The rivers took groundwater.
        awk 'NR > 3 { s += $5 + $6 } END { exit !(s > 0) }' run/gwex.stat || fail "$what: no exfiltration"
        # and what the subbasins hand on as baseflow is that water spread
        # over the whole subbasin, not over its river cells alone.
        paste run/qb.stat run/gwex.stat |
            awk -F'\t' 'NR > 3 { n = NF / 2; for (i = 5; i <= n; i++) { d = $i - $(i + n); if (d > 1e-6 || d < -1e-6) bad++ } }
                        END { exit bad > 0 }' || fail "$what: the subbasins' baseflow is not their rivers' exfiltration"
        mkdir -p "cmp-$np-$threads"
        cp run/*.stat run/gwcontrol.txt run/heads?.asc run/flow[xy]?.asc run/balance?.sum run/gw.asc \
            run/theta.stack run/gwex.sum run/gwin.sum "cmp-$np-$threads/"
        rm -rf "run-$np-$threads" && mv run "run-$np-$threads"
    done
done
for other in 1-4 2-1 2-4; do expect_same_outputs cmp-1-1 "cmp-$other" 15; done

# The start heads come from the files: lower ones in the lower layer give
# other heads at the end, and a missing file of the previous step's heads
# stops the run before it starts.
prepare
grid run/heads2.asc 'e - 3'
cp run/heads2.asc run/heads2_old.asc
(cd run && OMP_NUM_THREADS=1 timeout 300 "$MPIRUN" --oversubscribe -np 1 "$PROGRAM" run.txt >out.txt 2>&1 </dev/null)
status=$?
mv run/out.txt out.txt
expect_status 0 "lower start heads"
cmp -s run/heads2.asc cmp-1-1/heads2.asc && fail "lower start heads: the same heads at the end"
cmp -s run/heads1.asc cmp-1-1/heads1.asc && fail "lower start heads: the same upper heads at the end"
prepare
rm run/heads2_old.asc
(cd run && timeout 300 "$MPIRUN" --oversubscribe -np 1 "$PROGRAM" run.txt >out.txt 2>&1 </dev/null)
status=$?
mv run/out.txt out.txt
expect_status 21 "missing start heads"
expect_text "still error opening heads2_old.asc" "missing start heads"

finish
