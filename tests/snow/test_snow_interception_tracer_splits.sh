#!/bin/bash
# The interception grids (per land-use layer and summed) and the tracer
# grids of the interception and the snow model hold the same bytes on 1, 2
# and 3 instances with 2 threads, cells outside the zones included: there
# they hold nodata on every split, as the other grids do. The zone grid has
# a hole inside the first row, which the top strip holds on every split
# (a gathered grid keeps instance 0's own value there: it must be nodata),
# and holes at both ends of the last row. One tracer at concentration 4 in
# the precipitation: every concentration written is 4 where water is held
# and 0 where none is.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/snow_lib.sh"

# Interception of the snow cover's outflow (it needs the potential
# evapotranspiration: HAMON), its three grids written every day under dated
# names.
interception_section() {
    printf '[interception_model]\n1 switch\n1440 interval\n1 method\ntf.asc\n2\ntf.stat 2001\nei.asc\n2\n'
    printf 'ei.stat 2001\nsi.asc\n2\nsi.stat 2001\n0.2 thickness\n0 readgrid\n'
}

TRACER="Cl non_radioactive evaporating min_conc = 0 max_conc = 100 mg/l soilini = 4 gwini = 4 statcode = 2001 gridcode = 2 path = ./ statext = stat gridext = asc"

setup() {
    prepare "$1" 1 "hum.asc air_humidity fillcode = 0 readcode = 0 defaultValue = 0.6" \
        "cin.asc concflux_tracer_1_input fillcode = 0 readcode = 0 defaultValue = 4"
    # 8 columns: an inner hole in the first row (the top strip's), holes at
    # the ends of the last; every row within the runs a row can list.
    local header='ncols 8\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n'
    printf "$header%s\n%s\n%s\n%s\n" "1 1 -9999 1 2 2 2 2" "1 1 1 1 2 2 2 2" "1 1 1 1 2 2 2 2" \
        "-9999 1 1 1 2 2 2 -9999" >"$1/snow_zones.asc"
    printf "$header" >"$1/snow_elevation.asc"
    awk 'NR > 6 { for (c = 1; c <= NF; c++) $c = ($c == -9999 ? -9999 : 950 - 30 * c - 20 * (NR - 6)); print }' \
        "$1/snow_zones.asc" >>"$1/snow_elevation.asc"
    printf "$header" >"$1/snow_landuse.asc"
    awk 'NR > 6 { for (c = 1; c <= NF; c++) $c = ($c == -9999 ? -9999 : 11); print }' \
        "$1/snow_zones.asc" >>"$1/snow_landuse.asc"
    awk -v et="$(et_section 2)" -v interception="$(interception_section)" -v t="$TRACER" '
        /^\[evapotranspiration\]$/ { print et; skip = 2; next }
        /^\[interception_model\]$/ { print interception; skip = 2; next }
        /^\[substance_transport\]$/ { print; print 1; print t; skip = 1; next }
        skip > 0 { skip--; next }
        { print }' "$1/run.txt" >"$1/run.tmp" && mv "$1/run.tmp" "$1/run.txt"
}

for np in 1 2 3; do
    dir="np$np"
    setup "$dir"
    run_in "$dir" "$np" 2
    rm -f "$dir"/Quorv_Diag_*.xml "$dir"/MPIRegions_* "$dir"/out*.txt "$dir"/quorv.lock
done

# Twelve days of each grid; nodata exactly where the zone grid has none.
for name in tf_Layer_1 ei_Layer_1 si_Layer_1 cl_inter cl_snow_; do
    [ "$(ls np1/"$name"_200101*.2400 2>/dev/null | wc -l)" -eq 12 ] || fail "$name: not 12 daily grids"
    for f in np1/"$name"_200101*.2400; do
        paste -d' ' <(awk 'NR > 6' np1/snow_zones.asc) <(awk 'NR > 6' "$f") |
            awk -v name="$name" '{ n = NF / 2; for (c = 1; c <= n; c++) {
                    z = $c; v = $(c + n)
                    if ((z == -9999) != (v == -9999)) bad++
                    if (name ~ /^cl_/ && v != -9999 && v != 0 && v != 4) bad++ } }
                END { exit bad > 0 }' || fail "$f: nodata cells or concentrations: $(awk 'NR > 6' "$f" | tr '\n' '|')"
    done
done
# Water was held and carried the tracer.
awk 'NR > 6 { for (c = 1; c <= NF; c++) if ($c == 4) n++ } END { exit !(n > 0) }' np1/cl_inter_20010105.2400 ||
    fail "no tracer in the interception storage on day 5"

for dir in np2 np3; do expect_same_outputs np1 "$dir" 250; done

finish
