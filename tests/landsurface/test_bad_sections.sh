#!/bin/bash
# Faulty evapotranspiration and interception sections stop the whole program
# with their code, and the exit status is the code's low byte, or 125 when
# that byte is 0 or above 128 (1161 -> 137 would read as a killed process to
# a shell): the code itself stands in the message.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
EXAMPLE="$SRC/examples"

prepare() {
    rm -rf "$1"
    mkdir "$1"
    cp -r "$EXAMPLE/grids" "$1/"
    cp "$EXAMPLE"/state/* "$1/"
    sed -e "s|^\$set \$meteo = .*|\$set \$meteo = $EXAMPLE/meteo/|" \
        -e '/^\[model_time\]/,/^\[/{
                s/^1     start day/29    start day/
                s/^1     start month/12    start month/
                s/^31    end day/30    end day/
                s/^12    end month/12    end month/
                s/^2002  end year/2001  end year/
            }' "$EXAMPLE/upper_sure.txt" >"$1/short.txt"
    echo 1 >"$1/MpiSpeedFactor.dat"
}

# name | sed edit of the control file | code | text
cases=(
    "interception_method|/^\[interception_model\]/,/^\[/s/^1        method:.*/5        method/|1161|(mpi-rank  0) FATAL: method 5 is not supported in interception model"
    "energy_balance_without_snow|/^\[interception_model\]/,/^\[/s/^1        method:.*/31        method/|17|name sub-canopy temperature grid for ; interception_model: the section ends before this value"
    "hamon_comment|/^\[evapotranspiration\]/,/^\[/s/^\(0.20 0.20 0.21 .*\)$/\1 PEC/|45|fh-parameter for"
    "diffuse_share|/^\[evapotranspiration\]/,/^\[/s/^0.23 0.52 0.25 0.0 /0.6 0.15 0.25 0.0 /|116|fraction of diffuse radiation is too large: 0.6"
    "height_scale|/^\[evapotranspiration\]/,/^\[/s/^1500   /-5     /|17|height scale"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name edit code text <<<"$entry"
    prepare "$name"
    sed -i -e "$edit" "$name/short.txt"
    grep -q -e "^5        method" -e "^31        method" -e " PEC$" -e "^0.6 0.15 " -e "^-5     " "$name/short.txt" ||
        fail "$name: the edit did not take"
    (
        cd "$name" || exit 1
        failures=0
        export OMP_NUM_THREADS=1
        run 1 short.txt
        expect_status "$(exit_status_of "$code")" "$name"
        expect_text "$text" "$name"
        expect_text "Program aborted with exit code $code" "$name"
        exit "$failures"
    ) || fail "$name (see $name/out.txt)"
done
finish
