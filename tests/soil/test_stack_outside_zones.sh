#!/bin/bash
# Stacks written by one and by several instances hold nodata in the cells
# outside the zones, as written grids do, whatever the strip borders. The
# catchment gets a second cell outside the zones, (1, 8) in the top row,
# where the stored start stacks (ASCII, read whole and scattered) hold
# values (theta 0.3 and temperature 2 in every level): they stay in memory
# but are not written. The old gap (4, 2) holds nodata in the files and
# must stay so. theta and the temperatures are written as double stacks
# after one hourly step on 1, 2 and 3 instances and must hold the same
# bytes.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/soil_lib.sh"

prepare() {
    rm -rf run && mkdir run
    hourly_control run/run.txt theta.stack temper.stack
    start_state run 0.3 2
    awk 'NR == 7 { $8 = -9999 } { print }' run/soil_zones.asc >run/zones.tmp && mv run/zones.tmp run/soil_zones.asc
}

# check: the two cells outside the zones in both written stacks.
check() {
    local verdict
    verdict=$(/usr/bin/python3 - run "$NROWS" "$NCOLS" "$LAYERS" <<'EOF'
import struct, sys
d, R, C, L = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
faults = []
for name in ("theta.stack", "temper.stack"):
    b = open(f"{d}/{name}", "rb").read()
    v = struct.unpack(f"<{len(b) // 8}d", b)
    if len(v) != 12 + R * C * (L + 1):
        faults.append(f"{name}: {len(v)} values")
        continue
    for (r, c), want in (((1, 8), -9999.0), ((4, 2), -9999.0)):
        at = 12 + ((r - 1) * C + c - 1) * (L + 1)
        got = list(v[at:at + L + 1])
        if got != [want] * (L + 1):
            faults.append(f"{name} cell {r},{c}: {got}, expected {want} in every level")
print("ok" if not faults else "; ".join(faults))
EOF
)
    [ "$verdict" = ok ] || fail "$what: $verdict"
}

each_split check 2 theta.stack temper.stack
finish
