#!/bin/bash
# The water of static glaciers reaches the subbasin runoff once. Seven
# hours of rain (3 mm an hour) on the small catchment with the soil model
# and the snow model (degree-day method, Glacier-Method 1), three glacier
# cells in subbasin 1 (ice) and two in subbasin 2 (firn). On a glacier cell
# the rain runs through the snow of the cell's glacier-free part (its snow
# outflow is the rain) and through the glacier's own snow, whose outflow
# feeds the glacier's snow reservoir. The glacier-free part of a fully
# glacierized cell has no area: the soil model does not take that cell's
# snow outflow, so the rain leaves it by the glacier runoff alone.
# - each glacier cell's soil column holds its start water; every other
#   column gained the rain less its runoff;
# - the glacier cells' snow outflow was the rain;
# - every hour the total runoff of a subbasin is the soil's direct flow,
#   interflow and baseflow plus the glacier runoff (tables' precision);
# - the same bytes on 1, 2 and 3 instances.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/../snow/snow_lib.sh"
source "$(dirname "$0")/soil_lib.sh"

prepare() {
    rm -rf run && mkdir run
    start_state run 0.3 0
    cat >run/ice.asc <<EOF
ncols 8
nrows 4
xllcorner 0
yllcorner 0
cellsize 1000
nodata_value -9999
1 1 0 0 2 0 0 0
1 0 0 0 2 0 0 0
0 0 0 0 0 0 0 0
0 -9999 0 0 0 0 0 0
EOF
    {
        snow_section 1 | sed -e 's/^1440     time interval/60       time interval/'
        static_glacier_section 0
    } >run/snow.part
    # Seven hours from the stored start, no lakes, rain instead of no
    # precipitation, the glacier grid in place of the lakes' grid; the
    # runoff tables on, text grids, the soil water written at the end.
    sed -e 's/@READGRID@/3/' -e 's/^2     end hour/7     end hour/' \
        -e 's/^60       minutes to the end of the interval/&\nWriteAsciiGrids = 1/' \
        -e 's/^1        lakes on/0        lakes off/' -e 's/^soil_lakes.asc lake_codes 0$/ice.asc ice_firn 0/' \
        -e 's/^prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 0$/prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 3/' \
        -e 's/^\(q[dibg]\)\.stat 0$/\1.stat 2001/' \
        "$SOILDATA/soil_start.txt" |
        awk 'skip { print 3; skip = 0; next } $0 == "theta.stack" { skip = 1 } { print }' |
        awk 'FNR == NR { s = s $0 "\n"; next } /^\[snow_model\]$/ { printf "%s", s; getline; getline; next } { print }' \
            run/snow.part - >run/run.txt
    rm run/snow.part
    grep -q "^ice.asc ice_firn 0$" run/run.txt && grep -q "defaultValue = 3$" run/run.txt &&
        grep -q "^qg.stat 2001$" run/run.txt || fail "control file not set"
}

check() {
    # Soil water of the five layers (0.4 m each) at the end against the
    # start's 0.3, in mm; the outflow grid of the last hour.
    awk -v L="$LAYERS" -v C="$NCOLS" '
        FILENAME == ARGV[1] { if (FNR > 6) for (i = 1; i <= NF; i++) ice[FNR - 6, i] = $i; next }
        FILENAME == ARGV[2] { if (FNR > 6) for (i = 1; i <= NF; i++) out[FNR - 6, i] = $i; next }
        FNR <= 12 { next }
        { k = FNR - 13; cell = int(k / (L + 1)); level = k % (L + 1)
          if (level == 0) next
          r = int(cell / C) + 1; c = cell % C + 1
          if ($1 == -9999) next
          gain[r, c] += ($1 - 0.3) * 400 }
        END {
          for (key in gain) {
              split(key, rc, SUBSEP)
              if (ice[key] > 0) {
                  n++
                  if (gain[key] ^ 2 > 1e-6) { print "glacier cell " rc[1] "," rc[2] " gained " gain[key]; bad++ }
                  if ((out[key] - 3) ^ 2 > 1e-8) { print "glacier cell " rc[1] "," rc[2] " snow outflow " out[key]; bad++ }
              } else if (!(gain[key] > 15 && gain[key] < 21)) { print "cell " rc[1] "," rc[2] " gained " gain[key]; bad++ }
          }
          exit bad || n != 5 }' run/ice.asc run/outflow_20000101.0700 run/theta.stack ||
        fail "$what: soil water of the glacier cells and the others"
    # Total runoff = direct flow + interflow + baseflow + glacier runoff,
    # each table rounded to 6 (soil) or 5 (glacier) decimals.
    paste run/qd.stat run/qi.stat run/qb.stat run/qglac.stat run/qg.stat |
        awk -F'\t' '$1 + 0 > 1000 { rows++
            for (k = 5; k <= 6; k++) {
                sum = $k + $(k + 7) + $(k + 14) + $(k + 21); if ($(k + 21) > 0) glacier++
                if ((sum - $(k + 28)) ^ 2 > 1.2e-5 ^ 2) { print "row " rows " subbasin " k - 4 ": " sum " against " $(k + 28); bad++ } } }
            END { exit bad || rows != 7 || glacier != 14 }' ||
        fail "$what: total runoff against soil and glacier runoff"
}

each_split check 6 qd.stat qi.stat qb.stat qg.stat qglac.stat theta.stack

finish
