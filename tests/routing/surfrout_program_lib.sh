# Shared set-up of the surface routing's program tests on the small
# catchment of tests/soil/data (4 x 8 cells of 1 km); sourced after
# tests/e2e/e2e_lib.sh. The control file is tests/routing/data/
# surfrout_program.txt.
FIX="$SRC/tests/routing/data"
SOILDATA="$SRC/tests/soil/data"

# grid <file> <awk expression of c (column)>: a grid of the catchment's shape.
grid() {
    awk 'NR <= 6 { print; next } { for (c = 1; c <= NF; c++) $c = ($c == -9999 ? -9999 : '"$2"'); print }' \
        "$SOILDATA/soil_zones.asc" >"$1"
}

# surfrout_inputs <dir>: the catchment's grids, two temperature stations with
# a day of hourly values, river cells in the first and fifth column and
# equal instance speeds.
surfrout_inputs() {
    cp "$SOILDATA"/soil_zones.asc "$SOILDATA"/soil_dem.asc "$SOILDATA"/soil_ones.asc "$1/"
    { printf 'temperature\nYY MM DD HH 100 100\nX X X X 0 8000\nY Y Y Y 0 2000\n-\n'
      for h in $(seq 1 24); do echo "2000 1 1 $h $((h % 7 + 5)) $((h % 5 + 8))"; done; } >"$1/step_stations.txt"
    grid "$1/sr_river_depth.asc" '(c == 1 || c == 5) ? 1 : -9999'
    grid "$1/sr_river_width.asc" '(c == 1 || c == 5) ? 5 : -9999'
    grid "$1/sr_river_links.asc" 0
    echo 1 >"$1/MpiSpeedFactor.dat"
}

# The plane of tests/e2e/plane_lib.sh on tests/routing/data/
# surfrout_balance.txt, made ready for hydrographs and tracer balances.
# plane_run <dir> <method> <slope> <cell size> <rain mm/h> <rain hours>
#           <end hour> <longest sub time step s> <rows> <land columns>
# The rain falls in the first hours only (two stations of equal values); the
# soil is saturated and holds a few thousandths of a mm more at most, so that
# all the rain runs off; no baseflow; grids are written as text.
plane_run() {
    local d=$1 rain=$5 hours=$6
    rm -rf "$d" && mkdir "$d"
    plane_inputs "$d" "$9" "${10}" "$4" "$3"
    sed -e "s/^@ENDHOUR@ /$7 /; s/@KSAT@/1e-15/; s/^@KELSQD@ /0.001 /; s/^@METHOD@ /$2 /; s/^@MAXSTEP@ /$8 /" \
        -e "s/@RAIN@/0/; s/theta_sat = 0.45/theta_sat = 0.06001/; s/^2        ini_gw_level/5        ini_gw_level/" \
        -e "s/^0.1      QB-Red.Faktor/0        QB-Red.Faktor/" \
        -e "/^60       minutes to the end of the interval/a WriteAsciiGrids = 1" \
        "$FIX/surfrout_balance.txt" >"$d/run.txt"
    { printf 'precipitation\nYY MM DD HH 100 100\nX X X X 0 50\nY Y Y Y 0 20\n-\n'
      for h in $(seq 1 24); do
          local r=0
          [ "$h" -le "$hours" ] && r=$rain
          echo "2000 1 1 $h $r $r"
      done; } >"$d/rain_stations.txt"
    awk '/^\[meteo_data_count\]/ { print; getline; print "2"; next }
         /^\[meteo_names\]/ { print; getline; print; print "precipitation"; next }
         /^\[standard_grids\]/ { print; getline; print $1 - 1; next }
         /^prec.asc precipitation/ { next }
         { print }
         END { print "[precipitation]\n1 inverse distance\nrain_stations.txt\nnone.txt\nprecipitation.asc\n0"
               print "1.0\nprecipitation.stat 2001\n9998\n2\n0\n100000\n0\n1\n0\n1000\n0\n1000\n0" }' \
        "$d/run.txt" >"$d/run.tmp" && mv "$d/run.tmp" "$d/run.txt"
}

# three_subbasins <dir>: the plane of plane_run cut into three subbasins of
# equal rows (first rows subbasin 1), each with its share of the river
# column, routed through short channels 1 -> 2 -> 3 to the outlet of
# subbasin 3 (channel recession of 0.2 h, so that they hold little once the
# ground drains slowly). The soil and land-use grids stay one zone.
three_subbasins() {
    local d=$1 rows area
    rows=$(awk '$1 == "nrows" { print $2 }' "$d/zones.asc")
    area=$(awk '$1 == "ncols" { n = $2 } $1 == "cellsize" { s = $2 }
        END { printf "%.10g", n * s * s * '"$rows"' / 3 / 1e6 }' "$d/zones.asc")
    awk -v r="$rows" 'NR <= 6 { print; next } { for (c = 1; c <= NF; c++) $c = int((NR - 7) * 3 / r) + 1; print }' \
        "$d/zones.asc" >"$d/subbasins.asc"
    local channel="(kh=0.2, kv=0.2, Bm=2, Bv=20, Tm=0.5, Mm=25, Mv=10, I=0.02, L=150"
    awk -v ch="$channel" -v a="$area" '
        /^\[zone_grid\]/ { print; getline; print "subbasins.asc"; next }
        /^zones.asc zonegrid_soilmodel/ { sub(/^zones.asc/, "subbasins.asc") }
        / subbasin codes$/ { print "1 3      subbasin codes"; for (i = 0; i < 6; i++) { getline; print $1, $0 }; next }
        /^\[routing_model\]/ {
            print; getline; getline
            print "1\n60\n0.1 100000 20 2     smallest and largest specific discharge (l/s/km2), intervals, sub-intervals"
            print "routed.txt 2001     routed-discharge table, every subbasin\nnone\n0\n0"
            print "TG 1 (AE=" a ", AErel=1.0)"
            print "TG 2 (AE=" 2 * a ", AErel=1.0) OL 1 " ch ", AE=" a ")"
            print "TG 3 (AE=" 3 * a ", AErel=1.0) OL 2 " ch ", AE=" 2 * a ")"
            next }
        { print }' "$d/run.txt" >"$d/run.tmp" && mv "$d/run.tmp" "$d/run.txt"
}
