#!/bin/bash
# Shrunk cases the generator found (tests/casegen/found/<name>/recipe.json),
# replayed through the program with all their checks (balance, 1 against
# 2-3 instances, the warm start at the case's own step byte for byte
# against the run in one go, end state included). Each failed before the
# mend named beside it.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
GEN="$SRC/tests/casegen/casegen.py"
FOUND="$SRC/tests/casegen/found"
WORK="$PWD/casegen_found_work"

# case | what it shows
CASES="
warm_tracer_on_leaves_and_snow | daily, Wendling ET, interception, snow 1, heat, ponding, tracer; split after step 3 of 4: the interception's and the snow's tracer storages must be read back with their water (they restarted clean: the interception table's concentration 0 instead of 16.66 on the first day after the split)
warm_hour24_stamp_at_step_start | hourly, Wendling ET, interception, heat; stamps at the start of the step (60 min to the end of the interval), start hour 24 (the first hour of the next day), split after step 2: the run in one go must start from the curves of the start day (their end-of-day step is behind it), as the warm start within the next day does; one ulp of vegetation cover apart in every cell before
canopy_snow_without_snow_model | daily, interception with snow held in the canopy (method 21) and no snow model, irrigation by the text schedule from the river at -3 °C: the leaves took the irrigation as snow that nothing received (throughfall 0, the 0.08 mm of the step missing from the balance); without a snow model the input stays liquid
canopy_snow_balance_daily | daily, interception with snow held in the canopy (method 22) and snow model 2, Wendling ET; 4 steps: the snow the canopy holds is a store and what sublimates from it leaves the cell, and the balance counts both from their tables (the load and the sublimation were in no table it read: 1.14 mm missing on the cold day)
canopy_snow_balance_hourly | hourly, interception with snow held in the canopy (method 21) and snow model 1, ET 4; 2 steps: the balance counts the canopy's snow load and its sublimation (0.32 mm missing before), and the split after step 1 needs the stack of the day's temperatures carried
level_scheme_tracer_first_pass | daily, surface routing by water levels, precipitation correction, tracer; 2 steps, the warm check left out (skip: the water left on the ground is not carried by a warm start, its tracer is rebuilt a few 1e-13 apart): the surface routing's concentration must stay the rain's and the soil's one (7.24 for 7.19 before: the first pass of each step moved the tracer over the longer step the Courant rule then set, the water over the step it was solved with)
level_scheme_tracer_dry_cells | daily, ET method 4, surface routing by water levels, tracer; 8 steps, the warm check left out (as above): cells that start a step dry pass on water that came in during it, and the tracer must go with it (the surface routing's concentration was 1e+151 on day 5, then missing: 12.63 for 21.18 on the shrunk case of 5 columns; widened to 10 so that 2 instances can run it)
warm_channel_tracer_retention | daily, channel routing and tracer only, 4 subbasins; split after step 1 of 2: the concentrations held by the channels' retention reservoirs must be stored and read back with their water (they restarted from the set-up's: the routing's tracer table 19.6499 instead of 19.6514 in the tributary's subbasin on the first day after the split)
warm_canopy_temperature_stack | hourly, Hamon ET, interception with snow held in the canopy (method 21), no snow model; split after step 1 of 2: the stack of the last day's hourly temperatures, whose mean sets the temperature below the canopy, must be read back from the storage content file (it restarted empty: the sub-canopy temperature table 7.25 instead of 7.28 on the first hour after the split)
warm_irrigation_tracer_from_groundwater | hourly, soil and channel routing, irrigation by table from groundwater, tracer; split after step 1 of 2: the continued run must mix the pumped water with the soil concentration the run in one go holds at that step (its top layer's, as every step's end leaves it); the set-up put the groundwater layer's there (1.27951 against 1.28 in the irrigation's tracer table on the first hour after the split)
warm_irrigation_by_et_ratio | daily, ET 4, irrigation by the transpiration ratio from the river, heat, ponding; split after step 1 of 2: the continued run must irrigate on its first day as the run in one go does, from the ratio, the root zone content and the running rate the first part left (it took the ratio 1 and irrigated nothing: 0.10 mm against 0.00)
"

while IFS='|' read -r name what; do
    name=${name// /}
    [ -n "$name" ] || continue
    rm -rf "$WORK"
    if ! /usr/bin/python3 "$GEN" --replay "$FOUND/$name" --program "$PROGRAM" --work "$WORK" >gen.txt 2>&1; then
        fail "$name ($what): $(tr '\n' ' ' <gen.txt)"
    fi
done <<<"$CASES"
rm -rf "$WORK"
finish
