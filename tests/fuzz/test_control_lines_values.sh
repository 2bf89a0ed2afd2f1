#!/bin/bash
# Numbers of a control file read whole and in their physical range: a
# damaged value stops naming the control file the user wrote and the line
# to mend, on one and on two instances, instead of running with a value
# read by its prefix (a rule table of 1e308 rows read as 1 row), a
# reservoir that never releases water (a dTmin longer than the routing
# step), a statistic switched off without a word or an unused
# evapotranspiration factor that is no number. The small assimilation
# example (a reservoir with its rule table, an hourly routing step) and the
# example catchment (the evapotranspiration with its monthly factors).
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/example_setups_lib.sh"
# Every stop comes at the start-up; a run that does not stop must not run
# on for long.
export RUN_TIMEOUT=120 OMP_NUM_THREADS=1

# --- the rule table of a reservoir: its row count is one whole number.
A=assimilation.txt
RULE='rule table of reservoir 1 ([abstraction_rule_reservoir_1], control file@PLACE@)'
FOLLOWED=1 case_ assimilation "rule row count 1e308" 29 "sed -i '/^\[abstraction_rule_reservoir_1\]/{n;s/^2\$/1e308/}' $A" \
    '^1e308$' "$RULE: the row count: value \"1e308\" is not an integer, in the line:" '1e308'
FOLLOWED=1 case_ assimilation "rule row count 2.5" 29 "sed -i '/^\[abstraction_rule_reservoir_1\]/{n;s/^2\$/2.5/}' $A" \
    '^2\.5$' "$RULE: the row count: value \"2.5\" is not an integer, in the line:" '2.5'
# dTmin: finite, above 0, at most a day, and not longer than the routing
# step (the outflow is computed in steps of dTmin within it; none would
# fit, and the reservoir would never release water).
DTMIN='for reservoir 1: dTmin = '
IN_ENTRY=', in routing description 2 (TG 2), control file@PLACE@'
case_ assimilation "dTmin 1e308" 35 "sed -i 's/dTmin = 6)/dTmin = 1e308)/' $A" 'dTmin = 1e308\)' \
    "${DTMIN}1e+308 is out of range (above 0 ... 86400: seconds of the internal step of a reservoir, at most a day)$IN_ENTRY"
case_ assimilation "dTmin longer than the routing step" 35 "sed -i 's/dTmin = 6)/dTmin = 7200)/' $A" 'dTmin = 7200\)' \
    "${DTMIN}7200 s is longer than the routing step of 60 minutes$IN_ENTRY"
# A statistic code below 0 switched the table off without a word.
case_ assimilation "statistic code -1" 17 "sed -i 's/^temperature_stat.txt 0\$/temperature_stat.txt -1/' $A" \
    '^temperature_stat\.txt -1$' \
    'error in control file@PLACE@, name of the statistic result file in ; temperature: -1 is out of range (0 ... 99999: a statistic kind times 1000 plus its period)!'
# The values after the first of [output_interval] stop as the first does,
# and a value of 100000 characters is quoted cut.
case_ assimilation "third value of [output_interval] a word" 17 \
    "sed -i 's/^0        third switch\$/zero     third switch/' $A" '^zero     third switch$' \
    'error in control file, third switch in [output_interval]; not found! (control file@PLACE@)'
NINES=$(printf '9%.0s' $(seq 79))
case_ assimilation "second value of [output_interval] 100000 digits" 17 \
    "awk 'NR == 14 { printf \"1\"; for (i = 0; i < 100000; i++) printf \"9\"; print \"\"; next } 1' $A >x && mv x $A" \
    '^19999999999' \
    "error in control file@PLACE@, search radius warning in [output_interval]; defaults: value \"1$NINES...\" does not fit an integer!"
# Land use: the wet-soil limit is a share; the days of the year ascend.
LANDUSE='landuse table code 1: some values could not be read (control file@PLACE@)'
DETAIL="LimitReduWet = -1 is out of range (0 ... 1: the share of the transpiration left in a saturated soil)" \
FOLLOWED=1 case_ assimilation "LimitReduWet -1" 29 "sed -i 's/LimitReduWet = 0.5;/LimitReduWet = -1;/' $A" 'LimitReduWet = -1' \
    "$LANDUSE" "1 grassland { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; LimitReduWet = -1; IntercepCap = 0.2;"
DETAIL="Error in Landuse Table (Code: 1): JulDays value 4 (-1) is no day of the year 1 ... 366" \
FOLLOWED=1 case_ assimilation "last JulDays value -1" 29 "sed -i 's/JulDays = 110 140 250 280;/JulDays = 110 140 250 -1;/' $A" \
    '^1 grassland' "$LANDUSE" "1 grassland { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; LimitReduWet = 0.5; IntercepCap = 0.2;"
DETAIL="Error in Landuse Table (Code: 1): JulDays value 3 (140) lies before value 2 (250): the days must ascend" \
FOLLOWED=1 case_ assimilation "JulDays falling" 29 "sed -i 's/JulDays = 110 140 250 280;/JulDays = 110 250 140 280;/' $A" \
    '^1 grassland' "$LANDUSE" "1 grassland { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; LimitReduWet = 0.5; IntercepCap = 0.2;"
case_ assimilation "dTModKmin 99999999999" 17 "sed -i '/^\[heat_transfer\]/,/^\[/s/^1e-10\$/99999999999/' $A" \
    '^99999999999$' \
    'error in control file@PLACE@,  dTModKmin ; unsatzon_model: 1e+11 is out of range (0 ... 1: m/s, the conductivity of a frozen soil)!'
[ "$cases" -eq 11 ] || fail "$cases cases run, 11 expected"
finish
