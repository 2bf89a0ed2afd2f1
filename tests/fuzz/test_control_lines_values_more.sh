#!/bin/bash
# Numbers of a control file read whole and in their physical range, the
# second share of the table of tests/fuzz/test_control_lines_values.sh (kept
# apart to keep each file short): the evapotranspiration factors of the
# example catchment, read whole and finite though its method does not use
# them, a fill code of a standard grid's positional form and a grid file too
# large to hold. Each case on one and on two instances, its code and the
# user's file and line checked.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/example_setups_lib.sh"
# Every stop comes at the start-up; a run that does not stop must not run
# on for long.
export RUN_TIMEOUT=120 OMP_NUM_THREADS=1

A=assimilation.txt
# The monthly factors of the empirical evapotranspiration methods, read
# though the example's method does not use them, and the open-water factor.
E=upper_sure.txt
case_ example "HAMON factor nan" 17 "sed -i 's/^0.20 0.20 0.21 0.29 /nan 0.20 0.21 0.29 /' $E" '^nan 0\.20 0\.21' \
    'error in control file@PLACE@, PEC-parameter of the HAMON-evaporation, month 1; evapotranspiration: value "nan" is not a number!'
case_ example "HAUDE factor negative" 17 "sed -i 's/ 0.22 0.22 0.22\$/ 0.22 0.22 -0.22/' $E" ' 0\.22 0\.22 -0\.22$' \
    'error in control file@PLACE@, fh-parameter of the HAUDE-evaporation, month 12; evapotranspiration: -0.22 is out of range (0 ... 100: a monthly factor of the HAUDE evaporation)!'
case_ example "open-water factor 1.0x" 17 "sed -i 's/^HamonCorrectionOpenWater = 1.0\$/HamonCorrectionOpenWater = 1.0x/' $E" \
    '^HamonCorrectionOpenWater = 1\.0x$' \
    'error in control file@PLACE@, HamonCorrectionOpenWater; evapotranspiration: value "1.0x" is not a number!'

# --- a standard grid's fill code in the positional form: a damaged number
# is named with its own line (the reading stood on the next one already).
case_ assimilation "positional fill code nan" 17 "sed -i 's/^soil_lakes.asc lake_codes 0\$/soil_lakes.asc lake_codes nan/' $A" \
    '^soil_lakes\.asc lake_codes nan$' \
    'error in control file@PLACE@, [standard_grids] grid 13 (lake_codes), fillcode: value "nan" is not a number!'

# --- a grid file whose raster is too large to hold: the stop names the file
# (it named only the module that asked for the grid). A GIF declares its
# size in its first bytes; this one 65000 x 65000 cells and no data.
big_gif() {
    /usr/bin/python3 -c 'import struct, sys
w = h = 65000
sys.stdout.buffer.write(b"GIF89a" + struct.pack("<HH", w, h) + b"\0\0\0," + struct.pack("<HHHH", 0, 0, w, h)
                        + b"\0\2\2\x44\1\0;")' >"$1"
}
case_ assimilation "land-use grid too large" 1 "big_gif big.gif && sed -i 's/^soil_ones.asc landuse 0\$/big.gif landuse 0/' $A" \
    '^big\.gif landuse 0$' \
    'too large matrix: the grid big.gif declares 65000 rows of 65000 columns, beyond 2147483647 bytes'

[ "$cases" -eq 5 ] || fail "$cases cases run, 5 expected"
finish
