#!/bin/bash
# The couplings of the soil model in every combination that matters, through
# whole runs of the program on the groundwater catchment: the groundwater
# model, river links crossing the strip borders (surface-water interaction
# 2), heat transfer, the layered snow pack with its ten outputs and a tracer.
# Each case runs on 1, 2 and 3 instances; a case that runs must end normally
# and write the same bytes on every split, one that is refused must stop
# with its message on every split.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/groundwater_run_lib.sh"

SNOW_OUTPUTS="swes.stack swel.stack tsnow.stack thsnow.stack hhsnow.stack hgsnow.stack qusnow.stack dzsnow.stack rhosnow.stack upper.asc"

# configure <gw> <rivers> <heat> <snow> <tracer>: switches the parts of the
# prepared run/run.txt on (1) or off (0).
configure() {
    local gw=$1 rivers=$2 heat=$3 snow=$4 tracer=$5
    [ "$gw" = 1 ] || sed -i 's/^1 flow control parameter for$/0 flow control parameter for/' run/run.txt
    # The links start in row 2: with links from row 1 the split into three
    # strips is refused ("to much strips to be stored in a grid row"). They
    # still cross the strip borders of two and three instances.
    if [ "$rivers" = 1 ]; then
        grid run/river.asc 'c == 4 && r > 1 ? 1 : (c == 5 && r > 1 ? 2 : -9999)'
    else
        grid run/river.asc -9999
    fi
    [ "$heat" = 1 ] || sed -i '/^\[heat_transfer\]$/{n;s/^1 /0 /}' run/run.txt
    if [ "$snow" = 1 ]; then
        {
            printf '[LayeredSnowModel]\n1 switch\n2 method\n0.55 max density\n7.5 item four\n'
            printf -- '-1.5 fresh snow offset\n0 drainage density\n0.1 holding capacity\n1 se effectiveness\n'
            printf '1 se effectiveness soil\n'
            for name in $SNOW_OUTPUTS; do printf '%s file\n3 code\n' "$name"; done
            printf '[LayeredSnowProperties]\n1 snow types\n'
            printf '1 snow { method = MultipleHorizons; layers = 4; thickness = 0.1; ksat = 1e-4; theta_sat = 0.95; '
            printf 'theta_res = 0.02; alpha = 3.5; Par_n = 2.5; DryDensity = 250; DryHeatCapacity = 2090; '
            printf 'DryThermalConduct = 0.3; }\n'
        } >>run/run.txt
    fi
    if [ "$tracer" = 1 ]; then
        # A chloride-like tracer in the rain; its grids written at the end.
        local t="Cl non_radioactive evaporating min_conc = 0 max_conc = 100 mg/l soilini = 2 gwini = 3 statcode = 2001 gridcode = 3 path = ./ statext = stat gridext = asc"
        awk -v t="$t" '
            tracers { print "1"; print t; tracers = 0; next }
            grids { print $1 + 1; print "cin.asc concflux_tracer_1_input fillcode = 0 readcode = 0 defaultValue = 4"
                    grids = 0; next }
            { print }
            /^\[substance_transport\]$/ { tracers = 1 }
            /^\[standard_grids\]$/ { grids = 1 }' run/run.txt >run/run.tmp && mv run/run.tmp run/run.txt
        # Text grids: there the soil model's tracer stack showed its cell
        # outside the zones as 0 on one instance and nodata on two.
        sed -i -e 's/^WriteAsciiGrids = 0$/WriteAsciiGrids = 1/' -e 's/^WriteDoubleGrids = 1$/WriteDoubleGrids = 0/' \
            run/run.txt
        # The aquifer reads its start concentrations with its start heads.
        grid run/cl_1grou.asc 2
        grid run/cl_2grou.asc 3
    fi
}

# Every file of the run directory but the console output and the files
# of one instance each (logs, its strip, its state section, its lower
# boundary).
# Copied in one go: a copy and a folder made per file cost more than the
# runs themselves on a small machine.
outputs_of() {
    local to
    mkdir -p "$2" && to=$(cd "$2" && pwd) || return
    (cd "$1" && find . -type f ! -name out.txt ! -name '*_[0-9]' ! -name '*_[0-9][0-9][0-9]' ! -name '*.log' \
        ! -name 'Quorv_Diag_*' -exec cp --parents -t "$to" {} +)
}

# Under the sanitizers each run costs several times as much: one and three
# instances there (three strips hold every kind of border).
splits="1 2 3"
[ -z "${QUORV_SANITIZE:-}" ] || splits="1 3"

# gw rivers heat snow tracer | status | text that must appear
while IFS='|' read -r switches expected text; do
    # shellcheck disable=SC2086
    set -- $switches
    for np in $splits; do
        what="case gw=$1 rivers=$2 heat=$3 snow=$4 tracer=$5 on $np instance(s)"
        prepare
        configure "$@"
        (cd run && OMP_NUM_THREADS=2 timeout 300 "$MPIRUN" --oversubscribe --bind-to none -x OMP_NUM_THREADS \
            -np "$np" "$PROGRAM" run.txt >out.txt 2>&1 </dev/null)
        status=$?
        mv run/out.txt out.txt
        expect_status "$expected" "$what"
        expect_text "$text" "$what"
        [ "$expected" -eq 0 ] || continue
        if [ "$4" = 1 ]; then
            for name in $SNOW_OUTPUTS; do [ -s "run/$name" ] || fail "$what: no $name"; done
        fi
        [ "$5" = 1 ] && { [ -s run/cl_unsat.asc ] || fail "$what: no tracer grid of the soil model"; }
        cp out.txt "out-$np.txt"
        rm -rf "cmp-$np" && outputs_of run "cmp-$np"
    done
    [ "$expected" -eq 0 ] || continue
    for np in $splits; do [ "$np" = 1 ] || expect_same_outputs cmp-1 "cmp-$np" 20; done
done <<'CASES'
1 1 1 1 0|0|reached end of simulation sucessfully
1 1 0 1 0|17|when using [LayeredSnowModel], [heat_transfer] must be used as well.
1 0 1 1 1|0|reached end of simulation sucessfully
1 0 0 0 1|0|reached end of simulation sucessfully
0 0 1 1 1|0|reached end of simulation sucessfully
0 1 0 0 1|0|reached end of simulation sucessfully
1 1 0 0 1|126|prepareMPIReinfiltration() doesn't allow tracers yet
1 1 1 1 1|126|prepareMPIReinfiltration() doesn't allow tracers yet
CASES

finish
