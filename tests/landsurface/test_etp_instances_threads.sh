#!/bin/bash
# The evapotranspiration loop is the one threaded loop of its module and the
# interception walks the instance's rows: the example catchment's five days
# around the turn of 2001/2002 give the same evapotranspiration and
# interception files byte for byte on 1 and 2 instances with 1 and 4
# threads each.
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
                s/^31    end day/2     end day/
                s/^12    end month/1     end month/
            }' "$EXAMPLE/upper_sure.txt" >"$1/short.txt"
    # The grids of the two modules are written (each step's overwrites the
    # last).
    sed -i -e '/^\[evapotranspiration\]/,/^\[/{s/^0        not written/1        every step/; s/^23       write code.*/1        every step/}' \
        -e '/^\[interception_model\]/,/^\[/{s/^0        not written/1        every step/; s/^63       write code.*/1        every step/}' \
        "$1/short.txt"
    echo 1 >"$1/MpiSpeedFactor.dat"
}

for np in 1 2; do
    for threads in 1 4; do
        dir="run_${np}x${threads}"
        prepare "$dir"
        (
            cd "$dir" || exit 1
            export OMP_NUM_THREADS=$threads
            run "$np" short.txt
            expect_status 0 "$np instances x $threads threads"
            expect_no_text "FATAL" "$np instances x $threads threads"
            exit "$failures"
        ) || fail "run $dir (see $dir/out.txt)"
        mkdir -p "$dir.out"
        for f in "$dir"/*.stat "$dir"/*_Layer_1*.asc "$dir"/pot_*.asc "$dir"/throughfall*.asc \
                 "$dir"/interception_*.asc "$dir"/real_*.asc; do
            [ -e "$f" ] && cp "$f" "$dir.out/"
        done
    done
done
for f in throughfall.asc interception_storage_Layer_1.asc pot_transpiration.asc real_evapotranspiration.asc; do
    [ -s "run_1x1.out/$f" ] || fail "$f not written"
done
for other in run_1x4 run_2x1 run_2x4; do
    expect_same_outputs run_1x1.out "$other.out" 30
done
finish
