#!/bin/bash
# Dynamic glaciers (Glacier-Method 11, 12 and 13) through a year of daily steps
# on a 12 x 20 grid of two subbasins, with temperature and precipitation
# interpolated from two stations each (colder and wetter in the north):
# - glacier 1 in subbasin 1 and glacier 2 in subbasin 2, firn above 2900 m;
# - on 30 September the deepest snow packs turn into new glacier cells and
#   the glaciers change their extent;
# - every output (grids, the firn stack, all statistics) is the same, byte
#   for byte, on 1 and 2 instances and with 1 and 4 threads.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/snow_lib.sh"

NR=12 NC=20

# grid <file> <awk expression of r and c>
grid() {
    awk -v nr=$NR -v nc=$NC "BEGIN {
        printf \"ncols %d\\nnrows %d\\nxllcorner 0\\nyllcorner 0\\ncellsize 100\\nnodata_value -9999\\n\", nc, nr
        for (r = 1; r <= nr; r++) { for (c = 1; c <= nc; c++) printf \"%s%s\", (c > 1 ? \" \" : \"\"), $2; printf \"\\n\" }
    }" >"$1"
}

# stations <file> <what> <awk expression of the day's base value t for station 1> <... for station 2>
stations() {
    awk -v what="$2" "BEGIN {
        print what \" of two stations\"
        print \"YY MM DD HH 701 702\"; print \"X X X X 1000 1000\"; print \"Y Y Y Y 1200 0\"; print \"-\"
        split(\"31 28 31 30 31 30 31 31 30 31 30 31\", len, \" \")
        print \"2000 12 31 24 0.0 0.0\"
        d = 0
        for (m = 1; m <= 12; m++) for (day = 1; day <= len[m]; day++) {
            d++; t = -4 + 10 * sin(2 * 3.141592653 * (d - 105) / 365)
            printf \"2001 %d %d 24 %.3f %.3f\\n\", m, day, $3, $4
        }
        print \"2002 1 1 24 0.0 0.0\"
    }" >"$1"
}

setup() {
    local dir=$1 method=$2
    prepare "$dir" 1 "share.asc GlacierizedCells 0" "codes.asc GlacierCodes 0" "radiation.asc global_radiation 0"
    grid "$dir"/snow_zones.asc '(r == 12 && c == 1) ? -9999 : (c <= 10 ? 1 : 2)'
    grid "$dir"/snow_elevation.asc '3200 - 100 * (r - 1)'
    grid "$dir"/snow_landuse.asc '11'
    grid "$dir"/radiation.asc '150'
    grid "$dir"/share.asc '(r <= 5 && c >= 3 && c <= 8 && !(r == 1 && (c == 3 || c == 8))) ? ((r == 5 || c == 3 || c == 8) ? 0.6 : 1) : ((r <= 3 && c >= 13 && c <= 17) ? 1 : 0)'
    grid "$dir"/codes.asc '(r <= 5 && c >= 3 && c <= 8 && !(r == 1 && (c == 3 || c == 8))) ? 1 : ((r <= 3 && c >= 13 && c <= 17) ? 2 : -9999)'
    stations "$dir"/snow_stations.txt temperature 't - 6' 't + 2'
    stations "$dir"/snow_precipitation.txt precipitation '(d % 3 ? 9 : 0)' '(d % 3 ? 3 : 0)'
    # The whole year; grids at the end of each month, the region grid of
    # this raster.
    awk -v nr=$NR -v nc=$NC '
        /^\[model_time\]/ { print; getline; print; getline; print; getline; print; getline; print
                            print "24    end hour"; print "31    end day"; print "12    end month"; print "2001  end year"
                            getline; getline; getline; getline; next }
        /^ncols 6$/ { skip = 1
                      printf "ncols %d\nnrows %d\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n", nc, nr
                      for (r = 1; r <= nr; r++) { for (c = 1; c <= nc; c++) printf "%s%d", (c > 1 ? " " : ""), (c <= 10 ? 1 : 2); printf "\n" }
                      next }
        skip && /^\[/ { skip = 0 }
        skip { next }
        /^2       write code: every step/ { print "6       write code: at the end of each month"; next }
        { print }' "$dir"/run.txt | sed '/\.asc$/{n;s/^2$/6/}' >"$dir"/run.tmp && mv "$dir"/run.tmp "$dir"/run.txt
    cat >>"$dir"/run.txt <<EOF
[ice_firn]
$method      Glacier-Method
8        DDFice
6        DDFfirn
4        DDFsnow
2        MF
0.002    Aice_min
0.004    Aice_max
0.001    Asnow_min
0.002    Asnow_max
240      kice_els
120      kfirn_els
48       ksnow_els
0        initial Qice_els
0        initial Qfirn_els
0        initial Qsnow_els
firnmelt.asc
6
qfirn.stat 2001
icemelt.asc
6
qice.stat 2001
qglac.stat 2001
qsgl.stat 2001
0        read grid parameter
3 2900 1.8
30 9
28.5 1.36 4 1
firnstack.asc
3
firn.stat 2001
gmb.asc
6
gmbold.asc
6
gmb1.stat 2001
gmb2.stat 2001
1.0      global debris scaling
noglac.stat 2001
gsolid.asc
6
gliquid.asc
6
gtotal.asc
6
gsnowmelt.asc
6
gsurftemp.asc
0
gsnowtemp.asc
0
gsnowevap.asc
6
600 0.25
EOF
}

for method in 11 12 13; do
    runs=()
    for setup in "1 1" "2 1" "1 4"; do
        set -- $setup
        dir="dynamic_${method}_$1_$2"
        setup "$dir" "$method"
        run_in "$dir" "$1" "$2"
        runs+=("$dir")
    done
    dir=${runs[0]}
    # New glacier cells carry the firn they were made of as mass balance;
    # the snow-free August left them at 0.
    aug=$dir/gmb_20010831.2400 sep=$dir/gmb_20010930.2400
    [ -s "$aug" ] && [ -s "$sep" ] || fail "method $method: no monthly mass balance grids"
    new=$(paste -d' ' <(tail -n +7 "$aug") <(tail -n +7 "$sep") | awk -v nc=$NC '{
        for (c = 1; c <= nc; c++) if ($c == 0 && $(c + nc) > 0) n++ } END { print n + 0 }')
    [ "$new" -ge 1 ] && [ "$new" -lt 150 ] || fail "method $method: $new cells became glacier on 30 September"
    # The ice melted and the glacier runoff reached the statistics.
    awk -F'\t' '$1 == 2001 { s += $5 + $6 } END { exit !(s > 0) }' "$dir/qice.stat" "$dir/qfirn.stat" ||
        fail "method $method: neither ice nor firn melted"
    awk -F'\t' '$1 == 2001 && $2 + 0 == 8 && $5 + 0 > 0 { ok = 1 } END { exit !ok }' "$dir/qglac.stat" ||
        fail "method $method: no glacier runoff of subbasin 1 in August"
    [ -s "$dir/firnstack.asc" ] || ls "$dir"/firnstack* >/dev/null 2>&1 || fail "method $method: no firn stack written"
    for d in "${runs[@]}"; do rm -f "$d"/Quorv_Diag_*.xml "$d"/MPIRegions_* "$d"/out*.txt; done
    for d in "${runs[@]:1}"; do expect_same_outputs "${runs[0]}" "$d" 100; done
done

finish
