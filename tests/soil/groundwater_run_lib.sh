# The groundwater run of the small catchment, shared by the shell tests of
# the soil folder (sourced after e2e_lib.sh): two aquifer layers, two river
# links that run across the rows (so with two or three instances each
# crosses a strip border and goes to its owner), a fixed head, a prescribed
# inflow into the lower layer and start heads from files; heat transfer on.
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
