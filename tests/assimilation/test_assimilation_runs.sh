#!/bin/bash
# The data assimilation inside the whole program: a snow grid rule runs
# through a short winter run, and faulty rules stop the program with their
# code (exit status the code's low byte, the full code in the message).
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
                s/^31    end day/31    end day/
                s/^12    end month/12    end month/
                s/^2002  end year/2001  end year/
            }' "$EXAMPLE/upper_sure.txt" >"$1/short.txt"
    echo 1 >"$1/MpiSpeedFactor.dat"
    # An observed snow cover of 50 mm on every cell of the zone grid.
    awk 'NR <= 6 { print; next } { for (i = 1; i <= NF; i++) $i = ($i == -9999 ? -9999 : 50); print }' \
        "$1/grids/zones.asc" >"$1/snow_obs.asc"
    printf 'observed snow cover\nw w w w 1\nw w w w 2\nw w w w 3\nw w w w w\n2001 12 30 24 snow_obs.asc\n' \
        >"$1/snow_list.txt"
}

section() {
    printf '[data_assimilation]\n1        flow control\n1440     time interval\n1        number of rules\n%s' "$1"
}

split='options { split-into-liquid-and-solid = true; weighing-by-glacierized-fraction = false; default-liquid-percentage = 10; };'

# name | rule block | code | text
cases=(
    "good|grid {\n  grid-ID = snow_storage_total; listfilename = snow_list.txt;\n  $split\n}\n|0|"
    "unknown_grid|grid {\n  grid-ID = snowpack; listfilename = snow_list.txt;\n}\n|1210|entity snowpack not available as grid in the actual model configuration"
    "list_missing|grid {\n  grid-ID = snow_storage_total; listfilename = none.txt;\n}\n|1200|error opening input list file none.txt for grid-type data assimilation in entity snow_storage_total"
    "reservoir_without_lakes|reservoir {\n  lake-ID = 5; AverageWaterTable = 0; listfilename = snow_list.txt;\n}\n|1220|reservoir 5 as defined for data assimilation is not a lake (lake model off)"
    "block_left_open|grid {\n  grid-ID = snow_storage_total; listfilename = snow_list.txt;\n|17|is not closed before the end of the file"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name rule code text <<<"$entry"
    prepare "$name"
    section "$(printf "$rule")
" >>"$name/short.txt"
    (
        cd "$name" || exit 1
        failures=0
        export OMP_NUM_THREADS=1
        run 1 short.txt
        expect_status "$(exit_status_of "$code")" "$name"
        if [ "$code" -eq 0 ]; then
            expect_no_text "FATAL" "$name"
            expect_count 1 "reading snow_obs.asc for data_assimilation" "$name"
        else
            expect_text "$text" "$name"
            expect_text "Program aborted with exit code $code" "$name"
        fi
        exit "$failures"
    ) || fail "$name (see $name/out.txt)"
done

# The observed snow on 1 and 2 instances: the same statistics byte for byte.
for np in 1 2; do
    dir="good_$np"
    prepare "$dir"
    section "$(printf "grid {\n  grid-ID = snow_storage_total; listfilename = snow_list.txt;\n  $split\n}\n")
" >>"$dir/short.txt"
    (
        cd "$dir" || exit 1
        failures=0
        export OMP_NUM_THREADS=2
        run "$np" short.txt
        expect_status 0 "$np instances"
        exit "$failures"
    ) || fail "$dir (see $dir/out.txt)"
    mkdir -p "$dir.out"
    cp "$dir"/*.stat "$dir.out/" 2>/dev/null
done
expect_same_outputs good_1.out good_2.out 5
finish
