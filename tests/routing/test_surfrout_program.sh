#!/bin/bash
# The surface routing inside the whole program: soil model, surface routing
# and channel routing (which routes the surface routing's total runoff) on a
# small catchment under steady heavy rain, for a per-cell method (1) and the
# level scheme (6). The runs end normally; the water leaving the surface
# routing equals what the soil model handed it minus what it still holds;
# the outputs are the same bytes on 1 and 2 instances and on 1 and 4
# threads; a run of 2N hours equals a run of N hours followed by a run of N
# hours warm-started from the storage content file, within its six digits.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$SRC/tests/routing/surfrout_program_lib.sh"

# prepare <dir> <method> <start hour> <end hour> <read control>
prepare() {
    rm -rf "$1" && mkdir "$1"
    # A cold start makes the surface water 0; a warm start reads the surface
    # water that the run before left.
    local surface="sss.asc SurfStorSiltingUp fillcode = 0 readcode = 0 defaultValue = 0 writecode = 3"
    [ "$5" -eq 1 ] && surface="sss.asc SurfStorSiltingUp 0 writecode = 3"
    sed -e "s/^@METHOD@ /$2 /; s/^@STARTHOUR@ /$3 /; s/^@ENDHOUR@ /$4 /; s/^@READ@ /$5 /; s/^@SURFACE@\$/$surface/" \
        "$FIX/surfrout_program.txt" >"$1/run.txt"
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

# column <file> <n>: column n of the rows of a table (3 header lines).
column() { awk -v n="$2" 'NR > 3 { print $n }' "$1"; }

# The files that must not depend on the instance or thread count.
keep_outputs() {
    rm -rf "$2" && mkdir "$2"
    cp "$1"/*.stat "$1"/routed.txt "$1"/storage.txt_0 "$1"/theta.stack "$1"/sss.asc "$1"/pond.asc \
        "$1"/qbottom.txt "$1"/theta.txt "$1"/interflow.txt "$2/"
}

# Recession of the direct-runoff storage of both subbasins: 2 h in 1 h steps.
E=$(awk 'BEGIN { printf "%.17g", exp(-60 / 120) }')

for method in 1 6; do
    what="method $method"
    prepare "ref$method" "$method" 1 12 0
    go "ref$method" 1 1
    mv "ref$method/out.txt" out.txt
    expect_status 0 "$what"
    expect_text "reached end of simulation sucessfully" "$what"
    expect_no_text "FATAL" "$what"
    ref="ref$method"
    [ "$(column "$ref/qgsr.stat" 5 | wc -l)" -eq 12 ] || fail "$what: 12 rows of total runoff expected"
    grep -qF "flow time distribution will not be calculated (no flow time grid provided)" "$ref/modell_0.log" ||
        fail "$what: flow-time report missing from the model log"
    # The rain must have run off, or the checks below would compare zeros.
    column "$ref/qdsr.stat" 7 | tail -1 | awk '{ exit !($1 > 1) }' || fail "$what: no direct runoff at the end"

    # Total runoff = direct runoff + interflow + baseflow, row by row and
    # subbasin by subbasin (to the printed digits).
    paste "$ref/qgsr.stat" "$ref/qdsr.stat" "$ref/qisr.stat" "$ref/qbsr.stat" | awk -F'\t' 'NR > 3 {
        for (i = 5; i <= 7; i++) { d = $i - $(i + 7) - $(i + 14) - $(i + 21); if (d < -3e-5 || d > 3e-5) exit 1 } }' ||
        fail "$what: total runoff is not the sum of its parts"

    # Mass: the water the soil model hands over in a step (its direct runoff
    # with the surface routing on) either stays on the surface or enters the
    # direct-runoff storage, whose inflow follows from its outflow Q:
    # in = (Q - e Q_before) / (1 - e). Catchment means, to the printed digits.
    paste <(column "$ref/qd.stat" 7) <(column "$ref/surface_storage.stat" 7) <(column "$ref/qdsr.stat" 7) |
        awk -v e="$E" '{ inflow = ($3 - e * q) / (1 - e); q = $3; d = $1 - $2 - inflow
            if (d < -1e-4 || d > 1e-4) { print NR ": " $0 " off by " d; bad = 1 } } END { exit bad }' >mass.txt ||
        fail "$what: the surface routing loses or makes water: $(head -3 mass.txt)"

    # The channel routing routes the surface routing's total runoff: the
    # headwater subbasin 2 leaves with its own runoff.
    paste <(column "$ref/qgsr.stat" 6) <(column "$ref/routed.txt" 6) |
        awk '{ d = $1 - $2; if (d < -1e-5 || d > 1e-5) exit 1 } END { if (NR != 12) exit 1 }' ||
        fail "$what: the channel routing does not take the surface routing's runoff"

    # The same bytes on 1 and 2 instances and 1 and 4 threads.
    keep_outputs "$ref" "cmp$method-1-1"
    for setting in "1 4" "2 1" "2 4"; do
        set -- $setting
        prepare "run$method-$1-$2" "$method" 1 12 0
        go "run$method-$1-$2" "$1" "$2"
        expect_status 0 "$what on $1 instances, $2 threads"
        keep_outputs "run$method-$1-$2" "cmp$method-$1-$2"
        expect_same_outputs "cmp$method-1-1" "cmp$method-$1-$2" 13
    done

    # Warm start: hours 1-6, then 7-12 read from the storage content file
    # and the end state of the first part, equal the straight run within the
    # six digits the state is written with.
    for np in 1 2; do
        prepare "first$method-$np" "$method" 1 6 0
        go "first$method-$np" "$np" 2
        expect_status 0 "$what, first half on $np instances"
        prepare "second$method-$np" "$method" 7 12 1
        for f in storage.txt_* theta.stack hh.stack hgeo.stack temper.stack gw.asc gwtheta.asc gwlevel.asc \
            baseflow.asc pond.asc sss.asc; do
            cp "first$method-$np"/$f "second$method-$np/" || fail "$what: $f of the first half missing"
        done
        go "second$method-$np" "$np" 2
        expect_status 0 "$what, second half on $np instances"
        for t in qgsr.stat qdsr.stat qd.stat surface_storage.stat routed.txt; do
            paste <(awk 'NR > 3 && $4 >= 7' "$ref/$t") <(awk 'NR > 3' "second$method-$np/$t") | awk -F'\t' '{
                n = NF / 2; for (i = 5; i <= n; i++) { d = $i - $(i + n); if (d < 0) d = -d
                    a = $i < 0 ? -$i : $i; if (d > 2e-5 * a + 2e-5) exit 1 } } END { if (NR != 6) exit 1 }' ||
                fail "$what: warm start on $np instances differs in $t"
        done
    done
done

# Without the stored state the second half starts dry on the surface and
# differs: the comparison above can see a lost state.
prepare cold 1 7 12 0
go cold 1 1
expect_status 0 "cold second half"
paste <(awk 'NR > 3 && $4 >= 7' ref1/qgsr.stat) <(awk 'NR > 3' cold/qgsr.stat) |
    awk -F'\t' '{ d = $5 - $12; if (d < -1e-3 || d > 1e-3) differ = 1 } END { exit !differ }' ||
    fail "a cold second half runs off as the warm one"

finish
