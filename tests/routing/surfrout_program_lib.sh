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
