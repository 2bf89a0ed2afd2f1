# Grids of a plane of one subbasin that drains east into a river column,
# for the program tests of the soil and the surface routing on
# tests/routing/data/surfrout_balance.txt (sourced after e2e_lib.sh).

# plane_inputs <dir> <rows> <land columns> <cell size> <slope>: the ground
# falls by <slope> toward the river column east of the land columns; two
# temperature stations with a day of hourly values and equal instance speeds.
plane_inputs() {
    local d=$1 rows=$2 cols=$(($3 + 1)) size=$4 slope=$5
    # each <awk expression of c (column), n (columns), s (size), k (slope)>
    each() {
        printf 'ncols %d\nnrows %d\nxllcorner 0\nyllcorner 0\ncellsize %s\nnodata_value -9999\n' "$cols" "$rows" "$size"
        awk -v r="$rows" -v n="$cols" -v s="$size" -v k="$slope" 'BEGIN { for (i = 1; i <= r; i++) {
            line = ""; for (c = 1; c <= n; c++) line = line (c > 1 ? " " : "") ('"$1"'); print line } }'
    }
    each 1 >"$d/zones.asc"
    each '(c < n ? k * s * (n - c) : 0)' >"$d/dem.asc"
    each '(c == n ? 1 : -9999)' >"$d/sr_river_depth.asc"
    each '(c == n ? 5 : -9999)' >"$d/sr_river_width.asc"
    each 0 >"$d/sr_river_links.asc"
    { printf 'temperature\nYY MM DD HH 100 100\nX X X X 0 50\nY Y Y Y 0 20\n-\n'
      for h in $(seq 1 24); do echo "2000 1 1 $h $((h % 7 + 5)) $((h % 5 + 8))"; done; } >"$d/step_stations.txt"
    echo 1 >"$d/MpiSpeedFactor.dat"
}
