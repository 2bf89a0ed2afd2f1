#!/bin/bash
# More checks of damaged control files that stop naming the control file
# the user wrote and the line to mend: the re-infiltration parameter the
# decomposition looks up in [unsatzon_model], the keys of a standard grid's
# line, the parameters line of the GIF mapping and of the lapse rate in an
# interpolation's section, the glacier table of the snow model and the
# silting-up model's rain-pause table. Each case damages one line
# of an example's control file and runs it on one and on two instances: the
# status is that of the code, the old text stays, and instance 0's FATAL
# message, on its console and in Quorv_Diag_0.xml, names the user's file and
# line. The line expected is found in the damaged file by its text, never
# taken from the program.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/example_setups_lib.sh"
# Every stop comes at the start-up; a run that does not stop must not run
# on for long.
export RUN_TIMEOUT=120 OMP_NUM_THREADS=1

# The glacier example with its table form (Glacier-Method 101): the codes
# line of the two subbasins, then the 16 parameter rows, one value per
# subbasin, the rows it gives as one value taken twice.
setup_glacier_tables() {
    setup_glacier "$1" || return
    awk '/^1 +Glacier-Method$/ { print "101      Glacier-Method: per subbasin"; print "1 2      subbasin codes"; on = 1; next }
         on { printf "%s %s  %s\n", $1, $1, substr($0, index($0, $2)) }
         on && /initial Qsnow_els$/ { print "3000 3000  firn_base"; print "0 0  deltafirnper100m"; on = 0; next }
         !on' "$SRC/examples/small/glacier.txt" >"$1/glacier.txt"
}
control_glacier_tables=glacier.txt


# --- the re-infiltration parameter, the fourth integer of [unsatzon_model],
# read before the grids are cut into strips: the line of the word that is
# no integer, or, for a header taken twice, the second header the reading
# met (the example catchment's working copy has other line numbers than its
# file: variables and comments).
NOT_FOUND='error in control file, looking for re-infiltration parameter in [unsatzon_model]; not found! (control file@PLACE@)'
case_ irrigation "time interval a word" 17 \
    "sed -i '/^\[unsatzon_model\]/,/^\[/s/^60       time interval\$/sixty    time interval/' irrigation.txt" \
    '^sixty    time interval$' "$NOT_FOUND"
NTH=2 case_ example "[unsatzon_model] twice" 17 "sed -i '/^\[unsatzon_model\]\$/p' upper_sure.txt" \
    '^\[unsatzon_model\]$' "$NOT_FOUND"

# --- a standard grid's key mistyped: the grid's own line.
KEYS='the keys are fillcode, readcode, defaultValue, writecode, outname, statfile, statcode, periodicity and persistent'
case_ assimilation "grid key mistyped" 17 "sed -i '/^re.asc real_evaporation /s/ readcode = / raedcode = /' assimilation.txt" \
    '^re\.asc real_evaporation .*raedcode' \
    "unknown key \"raedcode\" in the definition of standard grid 10 (real_evaporation) in [standard_grids]; $KEYS (control file@PLACE@)"

# --- the parameters line of the interpolation methods that read one: the
# GIF mapping's five (method 9) and the lapse rate of method 12, whose line
# is missing here, so that the reading meets the result grid's line.
case_ irrigation "GIF mapping parameter missing" 49 \
    "sed -i '/^\[temperature\]/,/^\[/{s/^1       inverse distance\$/9       grids of a list/;s/^none\.txt\$/1 1 127 1/}' irrigation.txt" \
    '^1 1 127 1$' \
    'error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5), x1 (0.0767528404), threshold (127), f2 (default=6.00e-006), x2 (0.098) for interpolation of temperature (control file@PLACE@)'
case_ example "lapse rate line missing" 49 \
    "sed -i '/^\[temperature\]/,/^\[/{s/^11 .*/12       Thiessen with elevation gradient/;/^600 1000 100 0 20 -0.0065\$/d}' upper_sure.txt" \
    '^temperature\.asc +result grid' \
    'error reading the required parameter "lapse rate" and/or optional parameters inversion_hight and fix upper lapse rate for interpolation of temperature (control file@PLACE@)'

# --- the glacier table: the line read when a code or a row stops it.
EXPLANATION="possible error by using the same parameters"
G=glacier.txt
case_ glacier_tables "glacier code a word" 10 "sed -i 's/^1 2      subbasin codes\$/1 two    subbasin codes/' $G" \
    '^1 two ' 'error reading code[1] for snow_model (control file@PLACE@)' "$EXPLANATION"
case_ glacier_tables "glacier code beyond the subbasins" 10 "sed -i 's/^1 2      subbasin codes\$/1 3      subbasin codes/' $G" \
    '^1 3 ' 'error! there is no code 3 (from glacier.txt) for a subbasin in snow_model (control file@PLACE@)' \
    "$EXPLANATION"
case_ glacier_tables "glacier row one value short" 10 "sed -i 's/^120 120  kice_els\$/120  kice_els/' $G" \
    '^120  kice_els$' 'error reading kelsqd[2] for snow_model (control file@PLACE@)' "$EXPLANATION"
# A row deleted: the rows move up and the last one reads the line below the
# table, a file name.
case_ glacier_tables "glacier row deleted" 10 "sed -i '/^6 6  DDFfirn\$/d' $G" \
    '^firnmelt\.asc$' 'error reading kelsqd[1] for snow_model (control file@PLACE@)' "$EXPLANATION"

# --- the silting-up model's minimum rain pause per subbasin: the codes
# line, then the values' line.
S=silting.txt
RAIN_PAUSE="possible error by using the same parameters"
case_ silting "rain-pause code beyond the subbasins" 10 "sed -i 's/^2 3        minimum rain pause/2 4        minimum rain pause/' $S" \
    '^2 4 +minimum rain pause' \
    'error! there is no code 4 (from silting.txt) for a subbasin in SiltingUpModel (control file@PLACE@)' \
    "$RAIN_PAUSE"
case_ silting "rain pause nan" 10 "sed -i 's/^10 0       days\$/10 nan     days/' $S" '^10 nan +days$' \
    'error reading RainPause[3] for SiltingUpModel (minimum rainpause) (control file@PLACE@)' "$RAIN_PAUSE"

[ "$cases" -eq 11 ] || fail "$cases cases run, 11 expected"
finish
