#!/bin/bash
# Random cases of a fixed set of seeds (tests/casegen/casegen.py, grids of
# 5-14 cells a side): each runs to its end on one instance, closes its water
# balance in every subbasin and step to the rounding of the tables, writes
# the same bytes on 2 or 3 instances with two threads, a warm start at a
# random step continues the run in one go byte for byte, end state included,
# and a tracer at one concentration everywhere keeps it in every table.
# The seeds are spread over the modules and methods the generator draws;
# seeds whose case finds a fault the program still has are left out of this
# set (the shrunk case is handed on as a fixture of its own).
# Before the cases: the checks themselves find a fault put into a copy of a
# passing run (a runoff, store or rain row off by 0.01 mm, a grid byte, a
# row or the storage content file of a warm start).
source "$(dirname "$0")/../e2e/e2e_lib.sh"
GEN="$SRC/tests/casegen/casegen.py"
WORK="$PWD/casegen_work"
rm -rf "$WORK"

# seed | what it draws (hourly/daily, modules on beyond soil and meteo)
SEEDS="
1    | hourly, Wendling ET, heat, reservoir, surface routing 5, elevation regression and distance weighting
4    | hourly, 4 subbasins, Hamon ET, interception (potential interception evaporation), heat, surface routing 5, exposure correction
7    | hourly, no ET model, tracer, irrigation by a table of days from the river, ponding, reservoir, surface routing 6, corrected precipitation
15   | daily, Penman-Monteith ET, irrigation by a schedule text from the river, ponding, surface routing 6
5037 | daily, 4 subbasins and outlets, Wendling ET, interception, snow 1, heat, ponding, irrigation by the evapotranspiration ratio from groundwater
5038 | daily, 4 subbasins, Haude ET, interception with snow in the canopy, snow 2, heat, tracer, corrected precipitation
5062 | daily, Hamon ET, heat, ponding, tracer, irrigation by a schedule text from the river, corrected precipitation
5073 | hourly, Wendling ET, heat, snow 1, reservoir, tracer, irrigation by the evapotranspiration ratio from groundwater, both corrections
"

# The self-test needs one passing run kept.
first=$(echo "$SEEDS" | awk 'NF { print $1; exit }')
/usr/bin/python3 "$GEN" --seed "$first" --count 1 --small --program "$PROGRAM" --work "$WORK" --keep >gen.txt 2>&1 ||
    fail "seed $first: $(tail -3 gen.txt | tr '\n' ' ')"
/usr/bin/python3 "$GEN" --self-test "$WORK/seed$first/one" >self.txt 2>&1 || fail "self-test: $(tr '\n' ' ' <self.txt)"
rm -rf "$WORK"

while IFS='|' read -r seed what; do
    seed=${seed// /}
    [ -n "$seed" ] && [ "$seed" != "$first" ] || continue
    if ! /usr/bin/python3 "$GEN" --seed "$seed" --count 1 --small --program "$PROGRAM" --work "$WORK" >gen.txt 2>&1; then
        fail "seed $seed ($what): $(grep -A2 FAILED gen.txt | tr '\n' ' ')"
    fi
done <<<"$SEEDS"
finish
