#!/bin/bash
# A tracer through the whole program with the surface routing between the
# soil model and the channel routing: the run ends normally, the surface
# routing writes the tracer's concentration in its total runoff, and the
# outputs are the same bytes on 1 and 2 instances and on 1 and 4 threads,
# for a per-cell method (1) and the level scheme (6).
# Then the tracer balance of every method on a plane (below).
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$SRC/tests/e2e/plane_lib.sh"
source "$SRC/tests/routing/surfrout_program_lib.sh"

# prepare <dir> <method>
prepare() {
    rm -rf "$1" && mkdir "$1"
    # One tracer, brought in by the rain at 4 (the soil model's input grid).
    local surface="sss.asc SurfStorSiltingUp fillcode = 0 readcode = 0 defaultValue = 0 writecode = 3"
    local tracer="Cl non_radioactive evaporating min_conc = 0 max_conc = 100 mg/l soilini = 2 gwini = 3 statcode = 2001 gridcode = 0 path = ./ statext = stat gridext = asc"
    sed -e "s/^@METHOD@ /$2 /; s/^@STARTHOUR@ /1 /; s/^@ENDHOUR@ /12 /; s/^@READ@ /0 /; s/^@SURFACE@\$/$surface/" \
        "$FIX/surfrout_program.txt" |
        awk -v t="$tracer" '
            tracers { print "1"; print t; tracers = 0; next }
            grids { print $1 + 1; print "cin.asc concflux_tracer_1_input fillcode = 0 readcode = 0 defaultValue = 4"
                    grids = 0; next }
            { print }
            /^\[substance_transport\]/ { tracers = 1 }
            /^\[standard_grids\]/ { grids = 1 }' >"$1/run.txt"
    surfrout_inputs "$1"
}

# go <dir> <instances> <threads>
go() {
    cd "$1" || return
    OMP_NUM_THREADS=$3 timeout 300 "$MPIRUN" --oversubscribe -np "$2" -x OMP_NUM_THREADS "$PROGRAM" run.txt \
        >out.txt 2>&1 </dev/null
    status=$?
    cd ..
}

for method in 1 6; do
    what="method $method with a tracer"
    prepare "ref$method" "$method"
    go "ref$method" 1 1
    mv "ref$method/out.txt" out.txt
    expect_status 0 "$what"
    expect_text "reached end of simulation sucessfully" "$what"
    expect_no_text "FATAL" "$what"
    # The surface routing's tracer statistic: 12 rows, a concentration in
    # every subbasin (the soil model's tracer reaches the total runoff).
    stat="ref$method/cl_Surfa.sta"
    [ "$(awk 'NR > 3' "$stat" | wc -l)" -eq 12 ] || fail "$what: 12 rows of the tracer's total runoff expected"
    awk 'NR > 3 && !($5 > 0 && $6 > 0) { bad = 1 } END { exit bad }' "$stat" ||
        fail "$what: no tracer in the total runoff"
    keep() {
        rm -rf "$2" && mkdir "$2"
        cp "$1"/*.stat "$1"/*.sta "$1"/routed.txt "$1"/sss.asc "$2/"
    }
    keep "ref$method" "cmp$method-1-1"
    for setting in "1 4" "2 1" "2 4"; do
        set -- $setting
        prepare "run$method-$1-$2" "$method"
        go "run$method-$1-$2" "$1" "$2"
        expect_status 0 "$what on $1 instances, $2 threads"
        keep "run$method-$1-$2" "cmp$method-$1-$2"
        expect_same_outputs "cmp$method-1-1" "cmp$method-$1-$2" 12
    done
done

# The tracer of the overland flow is kept, for every method: a plane of
# 6 x 20 cells of 25 m at 2 % draining east into a river column, 20 mm/h for
# 2 h on a saturated soil, 12 hourly steps. Two tracers in the rain, one
# that evaporates (the soil model hands on concentrations) and one that
# does not (amounts), at 50 + 10 c mg/l in column c: the load that reached
# the channel routing (the surface routing's total runoff times its
# concentration) plus the load left on the ground (the surface storage
# times its concentration, cell by cell) plus the load the soil took (the
# water it kept, at the rain's mean concentration; a few thousandths of a
# mm) equals the rain's load to 1e-4, on 1 and 2 instances with the same
# bytes. Overland flow once reached the river without its tracer, and the
# water left on the ground was handed back to the soil without it: of the
# tracer that does not evaporate 5 % arrived; the other one, stamped with
# the concentration of the cell it was handed back on, came out 6 % heavier.
plane_tracers() {
    local d=$1 t1 t2
    t1="Cl non_radioactive evaporating min_conc = 0 max_conc = 1000 mg/l soilini = 0 gwini = 0 statcode = 2001 gridcode = 3 path = ./ statext = stat gridext = asc"
    t2="Br non_radioactive non_evaporating min_conc = 0 max_conc = 1000 mg/l soilini = 0 gwini = 0 statcode = 2001 gridcode = 3 path = ./ statext = stat gridext = asc"
    awk -v t1="$t1" -v t2="$t2" '
        tracers { print "2"; print t1; print t2; tracers = 0; next }
        grids { print $1 + 2
                print "cin.asc concflux_tracer_1_input fillcode = 0 readcode = 1"
                print "cin.asc concflux_tracer_2_input fillcode = 0 readcode = 1"
                grids = 0; next }
        { print }
        /^\[substance_transport\]/ { tracers = 1 }
        /^\[standard_grids\]/ { grids = 1 }' "$d/run.txt" >"$d/run.tmp" && mv "$d/run.tmp" "$d/run.txt"
    { head -6 "$d/zones.asc"
      awk 'NR > 6 { for (c = 1; c <= NF; c++) $c = 50 + 10 * c; print }' "$d/zones.asc"; } >"$d/cin.asc"
}

# cells <grid>: the values of a text grid, one a line.
cells() { awk 'NR > 6 { for (c = 1; c <= NF; c++) print $c }' "$1"; }
column() { awk -v n="$2" 'NR > 3 { print $n }' "$1"; }

for method in 1 2 3 4 5 6; do
    for np in 1 2; do
        what="tracer balance of method $method on $np instance(s)"
        dir="plane$method-$np"
        plane_run "$dir" "$method" 0.02 25 20 2 12 60 6 20
        plane_tracers "$dir"
        run_to_end "$dir" "$np"
        expect_no_text "FATAL" "$what"
        rain=$(column "$dir/precipitation.stat" 6 | awk '{ s += $1 } END { print s }')
        outflow=$(column "$dir/qgsr.stat" 6 | awk '{ s += $1 } END { print s }')
        ground=$(cells "$dir/sss.asc" | awk '$1 != -9999 { s += $1; n++ } END { print s / n }')
        mean=$(cells "$dir/cin.asc" | awk '{ s += $1; n++ } END { print s / n }')
        for tracer in cl br; do
            load=$(paste <(column "$dir/qgsr.stat" 6) <(column "$dir/${tracer}_Surfa.sta" 6) |
                awk '{ s += $1 * $2 } END { print s }')
            left=$(paste <(cells "$dir/sss.asc") <(cells "$dir/${tracer}_Surfa.asc") |
                awk '$1 != -9999 { s += $1 * $2; n++ } END { print s / n }')
            awk -v p="$rain" -v q="$outflow" -v g="$ground" -v c="$mean" -v l="$load" -v s="$left" 'BEGIN {
                    kept = (p - q - g) * c; d = l + s + kept - p * c
                    printf "%s: rain %.6g, reached the river %.6g, on the ground %.6g, in the soil %.3g: off by %.2g\n",
                        "'"$what, $tracer"'", p * c, l, s, kept, d / (p * c)
                    exit !(p > 0 && l > 0.5 * p * c && d < 1e-4 * p * c && d > -1e-4 * p * c) }' ||
                fail "$what, $tracer: the tracer's load is not kept"
        done
        rm -rf "$dir-cmp" && mkdir "$dir-cmp"
        cp "$dir"/qgsr.stat "$dir"/*_Surfa.sta "$dir"/*_Surfa.asc "$dir"/sss.asc "$dir-cmp/"
    done
    expect_same_outputs "plane$method-1-cmp" "plane$method-2-cmp" 6
done
finish
