# Shared helpers of the soil model's program tests on the small catchment of
# tests/soil/data (4 x 8 cells, five layers of 0.4 m); sourced after
# tests/e2e/e2e_lib.sh.
SOILDATA="$SRC/tests/soil/data"
NROWS=4
NCOLS=8
LAYERS=5
THICKNESS=0.4

# grid <file> <value>: an ASCII grid of the catchment's shape holding value
# (nodata where the catchment has none).
grid() {
    awk -v v="$2" 'NR <= 6 { print; next } { for (i = 1; i <= NF; i++) $i = ($i == -9999 ? -9999 : v); print }' \
        "$SOILDATA/soil_zones.asc" >"$1"
}

# stack <file> <awk expression of e (elevation) and l (level)>: an ASCII stack
# of LAYERS levels over the catchment.
stack() {
    printf 'stack_ncols\t%d\nnrows\t%d\nxll\t0\nyll\t0\ncs\t1000\nnodata\t-9999\ncnt\t0\nmin\t0\nmax\t0\nsum\t0\naverage\t0\nnumlevels\t%d\n' \
        "$NCOLS" "$NROWS" "$LAYERS" >"$1"
    awk -v L="$LAYERS" 'NR > 6 { for (i = 1; i <= NF; i++) for (l = 0; l <= L; l++) {
            e = $i; if (e == -9999) { print -9999; continue }
            print '"$2"' } }' "$SOILDATA/soil_dem.asc" >>"$1"
}

# start_state <dir> <theta> <temperature expression of l>: the data files and
# a stored start state (read control 3) in <dir>: the table 1.2 m deep in
# layer 4, no pond, no baseflow, water content <theta> in every layer.
start_state() {
    cp "$SOILDATA"/soil_*.asc "$DATA/step_stations.txt" "$1/"
    echo 1 >"$1/MpiSpeedFactor.dat"
    grid "$1/gw.asc" -1.2
    grid "$1/pond.asc" 0
    grid "$1/gwlevel.asc" 4
    grid "$1/gwtheta.asc" "$2"
    grid "$1/baseflow.asc" 0
    stack "$1/theta.stack" "$2"
    stack "$1/hgeo.stack" "e - $THICKNESS * l"
    stack "$1/hh.stack" "e - $THICKNESS * l"
    stack "$1/temper.stack" "$3"
}

# hourly_control <file> <output names...>: the control file of one hourly
# step from the stored start state (read control 3), grids written as
# doubles, no lakes; the named outputs are written at the step's end.
hourly_control() {
    local file=$1
    shift
    sed -e 's/@READGRID@/3/' -e 's/^2     end hour/1     end hour/' \
        -e 's/^60       minutes to the end of the interval/&\nWriteAsciiGrids = 0\nWriteDoubleGrids = 1/' \
        -e 's/^14$/13/' -e '/^soil_lakes.asc lake_codes/d' -e 's/^1        lakes on/0        lakes off/' \
        "$SOILDATA/soil_start.txt" >"$file"
    awk -v names="$*" 'BEGIN { n = split(names, list, " "); for (i = 1; i <= n; i++) written[list[i]] = 1 }
        skip { print 3; skip = 0; next } ($0 in written) { skip = 1 } { print }' "$file" >"$file.tmp" &&
        mv "$file.tmp" "$file"
}

# tracer_control <hours> <tracer line> <input concentration> [sed options...]:
# run/run.txt of <hours> hourly steps from the stored start state (read
# control 3) with the one tracer, carried in by the rain at the input
# concentration (its grid where the lake codes were; lakes off), and the
# interflow and baseflow tables written; the sed options change more.
tracer_control() {
    local hours=$1 tracer=$2 input=$3
    shift 3
    sed -e 's/@READGRID@/3/' -e "s/^2     end hour/$hours     end hour/" \
        -e "s/^soil_lakes.asc lake_codes 0/cin.asc concflux_tracer_1_input fillcode = 0 readcode = 0 defaultValue = $input/" \
        -e 's/^1        lakes on/0        lakes off/' \
        -e 's/^qi.stat 0/qi.stat 2001/' -e 's/^qb.stat 0/qb.stat 2001/' "$@" \
        "$SOILDATA/soil_start.txt" |
        awk -v t="$tracer" 'tracers { print "1"; print t; tracers = 0; next }
                            { print }
                            /^\[substance_transport\]/ { tracers = 1 }' >run/run.txt
}

# run_case <dir> <instances> <what>: runs <dir>/run.txt in <dir> and expects
# a normal end; the console output lands in ./out.txt.
run_case() {
    cd "$1" || return
    run "$2" run.txt
    cd - >/dev/null || return
    mv "$1/out.txt" out.txt
    expect_status 0 "$3"
    expect_text "reached end of simulation sucessfully" "$3"
}

# each_split <check> <min files> <file patterns...>: the run prepared by the
# test's prepare() on 1, 2 and 3 instances, each ending successfully; then
# <check> (with $what naming the split) on its run directory "run"; the
# files matching the patterns (in run/) are kept in cmp-<n> and must hold
# the same bytes on every split, at least <min files> of them. Each run
# directory is kept as run-<n>.
each_split() {
    local check=$1 min=$2 np
    shift 2
    for np in 1 2 3; do
        what="$np instance(s)"
        prepare
        run_case run "$np" "$what"
        "$check"
        mkdir -p "cmp-$np"
        (cd run && cp $* "../cmp-$np/")
        rm -rf "run-$np" && mv run "run-$np"
    done
    expect_same_outputs cmp-1 cmp-2 "$min"
    expect_same_outputs cmp-1 cmp-3 "$min"
}

# arcveg_sections <season start day> <season end day>: the one-layer tundra
# of the multilayer land-use table and the vegetation coupling's section
# (climate zone 1 of one, mineralisation 0.01 in each of five growing
# periods, the top two layers changing thickness) with every grid and stack
# written at the end, named as the runs read them back.
arcveg_sections() {
    cat <<EOF2
[multilayer_landuse]
1
1 tundra { Landuse_Layers = 1; ArcVeg_Initial_Fractions = 1; ArcVeg_Initial_Biomass = 100; ArcVeg_Initial_Retrans = 0; }
[ArcVegIntegration]
1 switch
$1
$2
0
1 5
0.01 0.01 0.01 0.01 0.01
1
1
2
500
EOF2
    for f in ice.stack avgdd.asc avinmax.asc avinhlp.stack avtdavg.asc avindavg.asc avsnowfree.asc avpgp.asc \
        avinscal.stack avnmin.stack avnmintot.asc avson.asc; do
        printf '%s\n3\n' "$f"
    done
}
