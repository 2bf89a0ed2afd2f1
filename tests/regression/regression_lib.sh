# The reference run of the regression test and of scripts/refresh_regression.sh
# (sourced after tests/e2e/e2e_lib.sh, which gives SRC, PROGRAM and run).
#
# The example catchment of examples/upper_sure.txt, shortened to January and
# February 2001: the control file is the example's own with the end date
# moved, so the reference follows every change of the example.

REFERENCE_DIR="$SRC/tests/regression/upper_sure"
# The stored outputs: the zone statistics tables of the meteorology, of the
# evapotranspiration, interception and snow cover, of the soil model and of
# the surface routing, the routed discharge, the balance of the lake above
# the dam, and a few grids of the last day and the last month.
REFERENCE_FILES="temperature.stat precipitation.stat air_humidity.stat wind_speed.stat
                 global_radiation.stat sunshine_duration.stat ground_elevation.stat
                 cloudiness.stat corrected_radiation.stat pot_evaporation.stat
                 pot_transpiration.stat real_evapotranspiration.stat pot_interception.stat
                 interception_evaporation.stat interception_storage.stat throughfall.stat
                 snow_storage.stat snow_outflow.stat snow_melt.stat snow_evaporation.stat
                 sb1.stat sb2.stat gwstand.stat qd.stat qi.stat qb.stat qg.stat
                 qdsr.stat qisr.stat qbsr.stat qgsr.stat surface_storage.stat routed.stat
                 upper_sure_lake.txt
                 temperature.asc precipitation.asc leaf_area_index_200102.mit"
REFRESH_SCRIPT="scripts/refresh_regression.sh"

# prepare_reference_run <dir> [<start day> <start month> <end day> <end
# month>]: a fresh run directory with a copy of the grids (the start-up
# writes its derived grids next to them), the example's start state
# (examples/state/, read from the run directory) and its control file with
# the period moved into 2001 (by default 1 January to 28 February); fails
# when the edits did not take (a failed edit would run the whole two years).
prepare_reference_run() {
    local dir=$1 sd=${2:-1} sm=${3:-1} ed=${4:-28} em=${5:-2} example="$SRC/examples"
    rm -rf "$dir"
    mkdir -p "$dir"
    cp -r "$example/grids" "$example/meteo" "$dir/"
    cp "$example"/state/* "$dir/"
    # The station files by a relative name: their names stand in the
    # tables' headers, which must not depend on where the checkout lies.
    sed -e "s|^\$set \$meteo = .*|\$set \$meteo = meteo/|" \
        -e "/^\[model_time\]/,/^\[/{
                s/^1     start day/$(printf '%-6s' "$sd")start day/
                s/^1     start month/$(printf '%-6s' "$sm")start month/
                s/^31    end day/$(printf '%-6s' "$ed")end day/
                s/^12    end month/$(printf '%-6s' "$em")end month/
                s/^2002  end year/2001  end year/
            }" "$example/upper_sure.txt" >"$dir/short.txt"
    # Equal instance speeds spare the run the speed measurement.
    echo 1 >"$dir/MpiSpeedFactor.dat"
    local period
    period=$(awk '/^\[model_time\]/{f=1; next} f && /^\[/{f=0} f && $1 ~ /^[0-9]+$/ {print $1}' "$dir/short.txt")
    if [ "$(echo $period)" != "24 $sd $sm 2001 24 $ed $em 2001" ]; then
        echo "reference run: period not shortened: $(echo $period)"
        return 1
    fi
    grep -q "^\$set \$meteo = meteo/$" "$dir/short.txt" || {
        echo "reference run: station directory not replaced"
        return 1
    }
}

# run_reference <dir> <instances> <threads>: the run in <dir> (prepared);
# output in <dir>/out.txt; status 0 when it ended normally.
run_reference() {
    local dir=$1 np=$2 threads=$3
    (
        cd "$dir" || exit 1
        export OMP_NUM_THREADS=$threads
        RUN_TIMEOUT=1200 run "$np" short.txt
        [ "$status" -eq 0 ]
    ) && reference_run_finished "$dir"
}

# The reference runs on 1 instance x 1 thread and on 2 x 2 are made once
# per test pass by tests/regression/reference_run.sh (ctest fixtures, see
# tests/CMakeLists.txt) and read by every test that needs them: two months
# of the example cost minutes, more under the sanitizers.
#
# shared_reference_run <instances> <threads>: prints the directory of that
# run; status 1 when it did not end normally. Under ctest
# (QUORV_SHARED_REFERENCE set) it is the fixture's run; a test started by
# hand makes its own in ./run_np<instances>, so it never reads a run of an
# older build.
shared_reference_run() {
    local np=$1 threads=$2 dir
    if [ -n "${QUORV_SHARED_REFERENCE:-}" ]; then
        dir="$BUILD/tests/work/regression_reference_run_np$np/run_np$np"
    else
        dir="$PWD/run_np$np"
        prepare_reference_run "$dir" >&2 && run_reference "$dir" "$np" "$threads"
    fi
    echo "$dir"
    reference_run_finished "$dir"
}

# reference_run_finished <dir>: the run in dir ended normally.
reference_run_finished() {
    [ -f "$1/out.txt" ] && grep -qF "reached end of simulation sucessfully" "$1/out.txt" &&
        ! grep -qF "FATAL" "$1/out.txt"
}
