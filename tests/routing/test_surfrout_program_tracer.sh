#!/bin/bash
# A tracer through the whole program with the surface routing between the
# soil model and the channel routing: the run ends normally, the surface
# routing writes the tracer's concentration in its total runoff, and the
# outputs are the same bytes on 1 and 2 instances and on 1 and 4 threads,
# for a per-cell method (1) and the level scheme (6).
# Then the tracer balance of every method on a plane, at the channel
# routing of one subbasin and at the outlet of three (below).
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
# plane_tracers <dir> [k]: k mg/l more in every row down (0 by default).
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
      awk -v k="${2:-0}" 'NR > 6 { for (c = 1; c <= NF; c++) $c = 50 + 10 * c + k * (NR - 6); print }' "$d/zones.asc"; } >"$d/cin.asc"
}

# The same plane cut into three subbasins of two rows, whose river cells
# feed channels 1 -> 2 -> 3: the load at the outlet of subbasin 3 (the
# channel routing's routed discharge times its tracer statistic) plus the
# load still in the channels (the water the surface routing delivered that
# has not left the outlet, at the concentration it delivered in the last
# hour; a few hundredths of a mm while the ground of method 6 still drains)
# plus the ground and the soil equals the rain's load to 1e-4. The rain's
# concentration also rises by 40 mg/l a row, so that the subbasins deliver
# different concentrations and the channels' mixing counts. Once the
# overland flow reached the river without its tracer, the outlet saw only
# the rain of the river cells: 1/21 of the load.

# column <table> <n>: field n of a statistics table's data rows.
column() { awk -v n="$2" 'NR > 3 && $1 ~ /^[0-9]/ { print $n }' "$1"; }
# The sums below read their files in one program each: a pipe of two or
# three per value cost more than the runs on a small machine.
# sum <table> <n>
sum() { awk -v n="$2" 'NR > 3 && $1 ~ /^[0-9]/ { s += $n } END { printf "%.10g", s }' "$1"; }
# load <table> <tracer table> <n>: the sum of water times concentration in
# field n, row by row.
load() {
    awk -v n="$3" 'FNR > 3 && $1 ~ /^[0-9]/ { if (FNR == NR) w[++i] = $n; else s += w[++j] * $n }
        END { printf "%.10g", s }' "$1" "$2"
}
# mean_of <grid> [<grid of concentrations>]: the mean of the cells with
# data, or of their values times the concentrations.
mean_of() {
    awk 'FNR > 6 { for (c = 1; c <= NF; c++) if (FNR == NR) { k++; v[k] = $c + 0 } else { m++; if (v[m] != -9999) { s += v[m] * $c; n++ } } }
         END { if (m == 0) for (i = 1; i <= k; i++) if (v[i] != -9999) { s += v[i]; n++ }; print s / n }' "$@"
}

# in_channels <dir> <tracer>: the water (mm over the plane) in the channels
# of the three subbasins and its load. Subbasin 1 has no channel of its own:
# channel 1 holds what left its outlet and has not reached the outlet of
# subbasin 2 beside the runoff of subbasin 2; channel 2 likewise. Each
# holds the water of the last hour its upper outlet passed water, at that
# hour's concentration.
in_channels() {
    paste <(column "$1/routed.txt" 5) <(column "$1/routed.txt" 6) <(column "$1/routed.txt" 7) \
          <(column "$1/qgsr.stat" 6) <(column "$1/qgsr.stat" 7) \
          <(column "$1/${2}_routi.sta" 5) <(column "$1/${2}_routi.sta" 6) |
        awk '{ s1 += $1 - 2 * $2 + $4; s2 += 2 * $2 - 3 * $3 + $5
               if ($1 > 0) c1 = $6
               if ($2 > 0) c2 = $7 }
             END { printf "%.10g %.10g\n", (s1 + s2) / 3, (s1 * c1 + s2 * c2) / 3 }'
}

# <subbasins> <k of plane_tracers> <where the load is taken>
cases="1 0 at the channel routing
3 40 at the outlet"
while read -r subbasins rows where <&3; do
    total=$((5 + subbasins)) outlet=$((4 + subbasins))
    for method in 1 2 3 4 5 6; do
        for np in 1 2; do
            what="tracer balance of method $method on $np instance(s), $subbasins subbasin(s) $where"
            dir="plane$subbasins-$method-$np"
            plane_run "$dir" "$method" 0.02 25 20 2 12 60 6 20
            plane_tracers "$dir" "$rows"
            [ "$subbasins" = 3 ] && three_subbasins "$dir"
            run_to_end "$dir" "$np"
            expect_no_text "FATAL" "$what"
            rain=$(sum "$dir/precipitation.stat" "$total")
            delivered=$(sum "$dir/qgsr.stat" "$total")
            outflow=$delivered
            [ "$subbasins" = 3 ] && outflow=$(sum "$dir/routed.txt" "$outlet")
            ground=$(mean_of "$dir/sss.asc")
            mean=$(mean_of "$dir/cin.asc")
            for tracer in cl br; do
                if [ "$subbasins" = 3 ]; then
                    arrived=$(load "$dir/routed.txt" "$dir/${tracer}_routi.sta" "$outlet")
                    read -r water channelled <<<"$(in_channels "$dir" "$tracer")"
                else
                    arrived=$(load "$dir/qgsr.stat" "$dir/${tracer}_Surfa.sta" "$total")
                    channelled=0
                fi
                left=$(mean_of "$dir/sss.asc" "$dir/${tracer}_Surfa.asc")
                awk -v p="$rain" -v i="$delivered" -v q="$outflow" -v g="$ground" -v c="$mean" \
                    -v l="$arrived" -v s="$left" -v ch="$channelled" 'BEGIN {
                        kept = (p - i - g) * c; channels = ch; d = l + channels + s + kept - p * c
                        printf "%s: rain %.6g, arrived %.6g, in the channels %.4g (%.3g mm), on the ground %.6g, in the soil %.3g (%.2g mm): off by %.2g\n",
                            "'"$what, $tracer"'", p * c, l, channels, i - q, s, kept, p - i - g, d / (p * c)
                        exit !(p > 0 && l > 0.5 * p * c && d < 1e-4 * p * c && d > -1e-4 * p * c &&
                               p - i - g < 0.003 && i - q > -1e-4 && i - q < 0.002 * p) }' ||
                    fail "$what, $tracer: the tracer's load is not kept"
            done
            rm -rf "$dir-cmp" && mkdir "$dir-cmp"
            cp "$dir"/qgsr.stat "$dir"/*_Surfa.sta "$dir"/*_Surfa.asc "$dir"/sss.asc "$dir-cmp/"
            [ "$subbasins" = 3 ] && cp "$dir"/routed.txt "$dir"/*_routi.sta "$dir-cmp/"
        done
        expect_same_outputs "plane$subbasins-$method-1-cmp" "plane$subbasins-$method-2-cmp" $((subbasins == 3 ? 9 : 6))
    done
done 3<<<"$cases"
finish
