#!/bin/bash
# The snow section and its neighbours as the program reads them, case by
# case: each case edits the section of a degree-day run (method 1) or of a
# degree-day run with slides (method 8, which reads the further items), runs
# the program and expects its exit status (the low byte of the error code)
# and its message, or a run that goes on.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/snow_lib.sh"

slide_grids=("sf1.asc slidefraction1 fillcode = 0 readcode = 0 defaultValue = 0.25"
    "sf2.asc slidefraction2 fillcode = 0 readcode = 0 defaultValue = 0.25"
    "sf3.asc slidefraction3 fillcode = 0 readcode = 0 defaultValue = 0.25"
    "sf4.asc slidefraction4 fillcode = 0 readcode = 0 defaultValue = 0.25")
permafrost_grids=("thaw.asc ThawCoeffPermaFrost fillcode = 0 readcode = 0 defaultValue = 0.08"
    "thawdepth.asc PermafrostThawDepth fillcode = 0 readcode = 0 defaultValue = 0")

# case <what> <method> <grids: slides|permafrost|none|no-fraction> <sed script> <status> <text>
check() {
    local what=$1 method=$2 grids=$3 script=$4 want=$5 text=$6
    case $grids in
    slides) prepare c "$method" "${slide_grids[@]}" ;;
    no-fraction) prepare c "$method" "${slide_grids[@]:1}" ;;
    permafrost) prepare c "$method" "${permafrost_grids[@]}" ;;
    *) prepare c "$method" ;;
    esac
    # Edits apply to the snow and permafrost sections only (they follow the
    # routing section at the end of the file).
    sed -i "/^\[routing_model\]/,\$ { $script }" c/run.txt
    cd c
    OMP_NUM_THREADS=1 run 1 run.txt
    cd ..
    mv c/out.txt out.txt
    expect_status "$(exit_status_of "$want")" "$what"
    [ -n "$text" ] && expect_text "$text" "$what"
    cp out.txt "out_${what// /_}.txt"
    return 0
}

bounds="not within parameter bounds of"
check "empty line for item 42" 8 slides 's/^snowtemp.asc$//' 148 \
    "cannot read additional parameters for snow model methods 5 to 11 from run.txt"
check "one-letter line for item 42" 8 slides 's/^snowtemp.asc$/s/' 148 "methods 5 to 11 from run.txt"
check "two-letter name for item 42" 8 slides 's/^snowtemp.asc$/st/' 0 ""
check "maxDepositionSlope 90.5" 8 slides 's/^60 .*maximum slope for deposition$/90.5/' 149 \
    "maxDepositionSlope $bounds [0...90] Here: 90.5"
check "maxDepositionFactor 0" 8 slides 's/^40 .*maximum deposition factor$/0/' 150 \
    "maxDepositionFactor $bounds (0...inf). Here: 0"
check "minSlideSlope 90.5" 8 slides 's/^30 .*minimum slope for slides$/90.5/' 151 \
    "minSlideSlope $bounds [0...90]. Here: 90.5"
check "slideMassFrac 0" 8 slides 's/^0.2 .*slide mass fraction$/0/' 152 \
    "slideMassFrac $bounds (0...1.0]. Here: 0"
check "LWINcorr 3.01" 8 slides 's/^1 .*LWINcorr$/3.01/' 152 \
    "incoming long wave radiation correction factor LWINcorr $bounds (0...3.0]. Here: 3.01"
check "LWOUTcorr 0" 8 slides 's/^1 .*LWOUTcorr$/0/' 152 \
    "outgoing long wave radiation correction factor LWOUTcorr $bounds (0...3.0]. Here: 0"
check "bounds themselves accepted" 8 slides \
    's/^60 .*maximum slope for deposition$/90/; s/^30 .*minimum slope for slides$/0/; s/^0.2 .*slide mass fraction$/1/; s/^1 .*LWINcorr$/3/' \
    0 ""
expect_no_text "WARNING: " "bounds themselves accepted"
check "item 63 missing" 8 slides '/EnBalScaling$/d' 0 \
    "Could not read the optional parameter EnBalScaling (double),"
expect_text "for snow melt methods with energy baöance that will be used for scaling the energy balance (i.e. affect melt rates)" \
    "item 63 missing"
expect_text "Setting default values of 1.0" "item 63 missing"
grep -q 'level="2" description= "[^"]*Could not read the optional parameter EnBalScaling' c/Quorv_Diag_*.xml ||
    fail "item 63 missing: not a warning entry"

# T0R below T0: corrected to T0, so 0.5 deg C on day 5 is a quarter snow
# (T0R 0 with the half width 1) instead of rain.
check "T0R below T0" 1 none 's/^1 .*T0R$/-1/' 0 \
    "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)  "
expect_text "because these thresholds are contradicting each other, T0R was set to T0!" "T0R below T0"
# Reported at the error level, corrected, and the run goes on.
grep -q 'level="1" description= "[^"]*T0R was set to T0!' c/Quorv_Diag_*.xml || fail "T0R below T0: not an error entry"
near "$(row c/snow.stat 5 | cut -d' ' -f3)" 1.5 0.0011 "snow on day 5 after the correction"

check "permafrost method 2" 1 permafrost 's/^1 .*permafrost method$/2/' 80 \
    "method for permafrost melt must be 1 (alpha*sqrt(time))"
check "permafrost section missing" 1 permafrost '/^\[permafrost\]$/,$ d' 17 "error in control file, [permafrost];"
check "permafrost value missing" 1 permafrost '/^5 .*snow-free cell (mm)$/,$ d' 17 \
    "error in control file, Max_SWE_SnowFree for ; snow_modelnot found!"
check "no permafrost without both grids" 1 none '/^\[permafrost\]$/,$ d' 0 ""

check "slide grid missing" 8 no-fraction '' 33 "slidefraction1"
check "method 15" 1 none 's/^1 *method$/15/' 17 "error in control file, method for ; snow_modelnot found!"
check "method 0" 1 none 's/^1 *method$/0/' 17 "error in control file, method for ; snow_modelnot found!"
check "monthly line without a number" 1 none 's/^3 .*DDF: one value for the whole year$/none given/' 17 \
    "error in control file, DDF for ; snow_modelnot found!"
# Twelve numbers and a comment: the numbers count, the comment does not.
check "twelve monthly values and text" 1 none \
    's/^3 .*DDF: one value for the whole year$/3 3 3 3 3 3 3 3 3 3 3 3 7 mm per degree and day/' 0 ""
near "$(row c/storage.stat 3 | cut -d' ' -f3)" 22 0.0011 "storage on day 3 with twelve monthly values"
# A daily step splits into a night and a day call: without the night
# temperature of the radiation correction (which provides it for steps
# longer than 720 minutes) the construction stops.
prepare c 1
sed -i '/^\[radiation_correction\]/,/^\[/ s/^1440  time interval$/60    time interval/' c/run.txt
grep -A2 '^\[radiation_correction\]' c/run.txt | grep -q '^60    time interval' || fail "night temperature case not set up"
cd c
OMP_NUM_THREADS=1 run 1 run.txt
cd ..
mv c/out.txt out.txt
expect_status 33 "daily step without night temperature"
expect_text "temperature_night" "daily step without night temperature"

prepare c 1 "ice.asc ice_firn fillcode = 0 readcode = 0 defaultValue = 0"
cd c
OMP_NUM_THREADS=1 run 1 run.txt
cd ..
mv c/out.txt out.txt
[ "$status" -ne 0 ] || fail "a run with a glacier grid went on"
# A glacier grid asks for the glacier settings.
expect_status 17 "a glacier grid without [ice_firn]"
expect_text 'error in control file, [ice_firn]' "a glacier grid without [ice_firn]"

finish
