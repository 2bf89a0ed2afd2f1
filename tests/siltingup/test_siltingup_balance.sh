#!/bin/bash
# Silting-up inside the water balance, through the program: the lake example
# (two subbasins, a lake of 3 x 3 cells kept as the ponding on its cells,
# hourly soil model and channel routing) on bare sand tilled on 1 January,
# with 20 mm of rain every hour over twelve hours. The silting soil lets
# only part of it in; the rest runs off through the soil model.
#   - the precipitation table shows what fell (20 mm every hour in both
#     subbasins; it showed 14.51338 mm while silting-up lowered the grid);
#   - silting-up's runoff is in its own table and is not zero;
#   - examples/tools/water_balance.py --check closes both subbasins and the
#     catchment to the rounding of the tables (it found -456.78 mm in
#     subbasin 1), on 1 and 2 instances, with the same tables.
# The data assimilation example itself closes as well.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
EXAMPLE="$SRC/examples/small/assimilation.txt"
TOOL="$SRC/examples/tools/water_balance.py"

rm -rf inputs && mkdir inputs
/usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" assimilation inputs >/dev/null || fail "inputs not written"
cat >inputs/silting_section.txt <<'SECTION'
1          flow control
60         time interval
1          method: built-in parameters
disposition.stat 0
silting_runoff.stat 2001
disposition.asc
0
pause.asc
0
energy.asc
0
tillage.asc
0
silting_runoff.asc
0
1 2        minimum rain pause of both subbasins
1 1        days
0          read control parameter for storage grids
SECTION

# prepare <dir> <silting: 0|1>
prepare() {
    rm -rf "$1" && cp -r inputs "$1"
    if [ "$2" -eq 1 ]; then
        sed -e "/^\[model_time\]/,/^\[/{s/^24    end hour/12    end hour/
                                        s/^3     end day/1     end day/}" \
            -e 's/VCF = 0.8 0.95 0.95 0.8;/VCF = 0 0 0 0; SoilTillage = 1 250; SR_ResidCovrg = 0 0 0 0;/' \
            -e 's/Par_n = 1.4; }/Par_n = 1.4; GrainSizeDist = 1 0 0 0 0 0 0; }/' \
            -e 's/^prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 0.5/prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 20/' \
            -e '/^\[SiltingUpModel\]/,/^\[/{/^0$/d;/^60$/d}' \
            -e "/^\\[SiltingUpModel\\]/r $1/silting_section.txt" \
            -e '/^\[variable_grids\]/{n;s/^0$/1\nstore.asc SurfStorSiltingUp 0 0\n0\n0/}' \
            "$EXAMPLE" >"$1/run.txt"
        grep -q 'SoilTillage = 1 250' "$1/run.txt" && grep -q 'GrainSizeDist' "$1/run.txt" &&
            grep -q 'defaultValue = 20 statfile' "$1/run.txt" ||
            { fail "$1: the control file's edits did not take"; return 1; }
    else
        cp "$EXAMPLE" "$1/run.txt"
    fi
}

# check <dir>: the balance tool closes the run's tables.
check() {
    /usr/bin/python3 "$TOOL" --check 1e-9 "$1" >"$1/check.txt" 2>&1 ||
        fail "$1: the balance does not close: $(cat "$1/check.txt")"
}

prepare example 0
run_to_end example 1
check example

for np in 1 2; do
    d=silting_np$np
    prepare "$d" 1 || continue
    run_to_end "$d" "$np"
    check "$d"
    awk -F'\t' '$1 == 2000 { n++; if ($5 != 20 || $6 != 20) bad++ } END { exit bad > 0 || n != 12 }' \
        "$d/precipitation.stat" || fail "$d: precipitation table: $(cat "$d/precipitation.stat")"
    awk -F'\t' '$1 == 2000 { s += $5 } END { exit !(s > 1) }' "$d/silting_runoff.stat" ||
        fail "$d: no silting-up runoff: $(cat "$d/silting_runoff.stat")"
    mkdir -p "out$np" && cp "$d"/*.stat "out$np/"
done
expect_same_outputs out1 out2 8
finish
