#!/bin/bash
# The precipitation correction section in a whole run: switched on, it needs
# a precipitation grid; its values are read with their labels.
source "$(dirname "$0")/e2e_lib.sh"

# The grids of the control file; equal instance speeds keep runs short.
cp "$DATA"/inactive_zones.asc "$DATA"/inactive_elevation.asc .
echo 1 >MpiSpeedFactor.dat

sed -e '/^\[precipitation_correction\]/{n;s/^0 do it/1 do it/}' "$DATA/inactive.txt" >on.txt
sed -e '/^\[precipitation_correction\]/{n;n;s/^0 threshold/x threshold/}' "$DATA/inactive.txt" >bad.txt
for np in 1 2; do
    run $np on.txt
    expect_status 33 "correction without precipitation, $np instances"
    expect_text "precipitation not found in memory" "correction without precipitation"
    expect_text "These data are needed within precipitation_correction" "correction without precipitation"
    expect_text "Program aborted with exit code 33" "correction without precipitation"

    run $np bad.txt
    expect_status 17 "unreadable threshold, $np instances"
    expect_text "Grenztemperatur fuer ; precipitation_correction" "unreadable threshold"
done
finish
