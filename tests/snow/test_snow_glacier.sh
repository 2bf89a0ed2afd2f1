#!/bin/bash
# Static glaciers (Glacier-Method 1) on the 4 x 6 grid of two subbasins
# through twelve daily steps of the winter series: an ice glacier in
# subbasin 1 and a firn field in subbasin 2, three cells each of 11.
# - ice and firn melt, day by day, as a hand model of one glacier cell
#   computes them: snow on the glacier first, then ice at 8 mm and firn at
#   6 mm per degree, less the day's snow melt on the glacier;
# - the total glacier runoff of each subbasin is G times the outflows of
#   the three linear reservoirs fed by the melt over the glacierized part;
# - the snow-on-glacier statistics take the name of the total's file;
# - every output is the same, byte for byte, on 1 and 2 instances and with
#   1 and 4 threads.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/snow_lib.sh"

T=(-5 -3 4 2 0.5 -8 -2 6 3 8 0 5)
P=(20 12 0 10 6 30 4 0 2 0 0 0)

glacier_setup() {
    cat >"$1"/glacier.asc <<EOF
ncols 6
nrows 4
xllcorner 0
yllcorner 0
cellsize 100
nodata_value -9999
1 1 0 2 2 0
1 0 0 2 0 0
0 0 0 0 0 0
-9999 0 0 0 0 -9999
EOF
    static_glacier_section 2 >>"$1"/run.txt
}

runs=()
for setup in "1 1" "2 1" "1 4"; do
    set -- $setup
    dir="glacier_$1_$2"
    prepare "$dir" 1 "glacier.asc ice_firn 0"
    glacier_setup "$dir"
    run_in "$dir" "$1" "$2"
    runs+=("$dir")
done
dir=glacier_1_1

# cell <grid file> <row> <col>
cell() { awk -v r="$2" -v c="$3" 'NR == 6 + r { print $c }' "$1"; }

Sg=0 Lg=0 Qi1=0 Qs1=0 Qf2=0 Qs2=0 Qi2=0 Qf1=0
for i in "${!T[@]}"; do
    d=$((i + 1))
    date=$(printf "200101%02d.2400" "$d")
    # One glacier cell's glacierized part: the same split as the snow, snow
    # melt 4 mm per degree while the part held snow, 10 % liquid water
    # held; then ice (or firn) melt once no solid snow is left.
    read -r Sg Lg out ice firn <<<"$(awk -v S="$Sg" -v L="$Lg" -v T="${T[$i]}" -v P="${P[$i]}" 'BEGIN {
        F = T > 2 ? 0 : (T <= 0 ? 1 : (2 - T) * 0.5)
        M = (T > 0 && S + L > 0) ? 4 * T : 0
        S += F * P; L += (1 - F) * P
        x = M < S ? M : S; L += x; S -= x; out = 0
        if (L > 0.1 * S) { out = L - 0.1 * S; L = 0.1 * S }
        ice = 0; firn = 0
        if (T > 0 && S <= 0) { ice = 8 * T - M; firn = 6 * T - M; if (ice < 0) ice = 0; if (firn < 0) firn = 0 }
        printf "%.9f %.9f %.9f %.9f %.9f", S, L, out, ice, firn }')"
    near "$(cell "$dir/icemelt_$date" 1 1)" "$ice" 1e-5 "ice melt on day $d"
    near "$(cell "$dir/firnmelt_$date" 1 4)" "$firn" 1e-5 "firn melt on day $d"
    near "$(cell "$dir/icemelt_$date" 1 3)" 0 0 "no ice melt off the glacier on day $d"
    near "$(cell "$dir/icemelt_$date" 1 4)" 0 0 "no ice melt on firn on day $d"
    # Reservoirs of a day (24 h): Q = (1 - c) inflow + c Q, c = exp(-24 / k).
    read -r Qi1 Qs1 Qf2 Qs2 total1 total2 <<<"$(awk -v a="$Qi1" -v b="$Qs1" -v e="$Qf2" -v f="$Qs2" \
        -v ice="$ice" -v firn="$firn" -v out="$out" 'BEGIN {
        ci = exp(-24 / 120); cf = exp(-24 / 96); cs = exp(-24 / 48)
        a = (1 - ci) * ice + ci * a; b = (1 - cs) * out + cs * b
        e = (1 - cf) * firn + cf * e; f = (1 - cs) * out + cs * f
        printf "%.9f %.9f %.9f %.9f %.9f %.9f", a, b, e, f, (a + b) * 3 / 11, (e + f) * 3 / 11 }')"
    values=$(row "$dir/qglac.stat" "$d")
    [ -n "$values" ] || fail "no row of qglac.stat on day $d"
    set -- $values
    near "$1" "$total1" 1e-4 "glacier runoff of subbasin 1 on day $d"
    near "$2" "$total2" 1e-4 "glacier runoff of subbasin 2 on day $d"
done
awk -v q="$Qi1" 'BEGIN { exit !(q > 5) }' || fail "the ice hardly melted ($Qi1)"
[ -s "$dir/qglac_qsgl_.stat" ] || fail "no snow-on-glacier statistics under qglac_qsgl_.stat"
grep -q "glacier_melt_from_ice_areas__" "$dir/qice.stat" || fail "ice melt statistics header"

for dir in "${runs[@]}"; do rm -f "$dir"/Quorv_Diag_*.xml "$dir"/MPIRegions_* "$dir"/out*.txt; done
for dir in "${runs[@]:1}"; do expect_same_outputs "${runs[0]}" "$dir" 100; done

finish
