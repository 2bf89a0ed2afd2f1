#!/bin/bash
# The soil water a glacier change sets free or binds ("_immo" statistic of
# SB_2) through the program: with dynamic glacier grids standing in for the
# snow model's (every cell glacierized by 0.2 now and by 0.5 before), each
# cell adds (0.5 - 0.2) x its soil water SB_2 with its unglacierized weight
# 0.8 and again with its glacierized weight 0.2, while the SB_2 statistic
# takes SB_2 with weight 0.8 and 0 with weight 0.2. So every row of the
# "_immo" statistic is 0.3 / 0.8 = 0.375 times that of SB_2, in both
# subbasins, and neither depends on the number of instances.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/soil_lib.sh"

prepare() {
    rm -rf run && mkdir run
    local glaciers="gc.asc GlacierizedCells fillcode = 0 readcode = 0 defaultValue = 0.2
gco.asc GlacierizedCellsOld fillcode = 0 readcode = 0 defaultValue = 0.5
gmb.asc GlacierMassBalance fillcode = 0 readcode = 0 defaultValue = 0"
    sed -e 's/@READGRID@/3/' -e 's/^2     end hour/3     end hour/' \
        -e 's/^14$/16/' -e '/^soil_lakes.asc lake_codes/d' -e 's/^1        lakes on/0        lakes off/' \
        -e 's/^sb2.stat 0/sb2.stat 2001/' \
        "$SOILDATA/soil_start.txt" |
        awk -v g="$glaciers" '{ print } /^prec.asc precipitation/ { print g }' >run/run.txt
    start_state run 0.3 0
}

check() {
    # Three rows each; the SB_2 statistic holds 0.8 x about 600 mm.
    paste <(awk 'NR > 3' run/sb2.stat) <(awk 'NR > 3' run/sb2_immo.stat) |
        awk -F'\t' '{ rows++; for (i = 5; i <= 6; i++) { s = $i; m = $(i + 7); if (!(s > 400) || (m - 0.375 * s) ^ 2 > 1e-8) bad++ } }
                   END { exit !(rows == 3 && !bad) }' ||
        fail "$what: _immo against SB_2: $(cat run/sb2.stat run/sb2_immo.stat)"
}
each_split check 2 sb2.stat sb2_immo.stat

finish
