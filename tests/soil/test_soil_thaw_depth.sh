#!/bin/bash
# The thaw depth of the heat model through the program: every column starts
# thawed (+3 degrees C) in its two upper layers and frozen (-6) below, so
# after one hourly step the front lies between the centres of layers 2 and
# 3 (0.6 and 1.0 m). "ThawDepthTMod" must be the depth at which the straight
# line between those two layers' end temperatures reaches the freezing
# temperature of layer 2 (computed here from the van Genuchten curve of the
# soil table: the first -10 j / 1000 degrees C at which the liquid share
# (1 + (alpha * 1.22 * |T|)^n)^-m is 0.5 or less), and its statistic must be
# the mean over each subbasin's cells; neither may depend on the number of
# instances.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/soil_lib.sh"

prepare() {
    rm -rf run && mkdir run
    # The thaw depth and the temperatures written at the step's end.
    hourly_control run/run.txt thaw.asc temper.stack
    start_state run 0.3 "(l <= 2 ? 3 : -6)"
}

# check <run dir>: prints the number of cells checked and a list of faults.
check() {
    /usr/bin/python3 - "$1" "$NROWS" "$NCOLS" "$LAYERS" "$THICKNESS" <<'EOF'
import struct, sys
d, R, C, L, dz = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
def values(name):
    b = open(f"{d}/{name}", "rb").read()
    return struct.unpack(f"<{len(b) // 8}d", b)
thaw = values("thaw.asc")
temper = values("temper.stack")
alpha, n = 1.2, 1.4
m = 1 - 1 / n
tf = next(-10 * j / 1000 for j in range(1, 1001)
          if (1 + (alpha * 1.22 * 10 * j / 1000) ** n) ** -m <= 0.5)
zones = [l.split() for l in open(f"{d}/soil_zones.asc").read().splitlines()[6:]]
faults, cells, sums = [], 0, {}
for r in range(R):
    for c in range(C):
        if zones[r][c] == "-9999":
            continue
        cells += 1
        T = temper[12 + (r * C + c) * (L + 1):12 + (r * C + c + 1) * (L + 1)]
        if not (T[2] > tf >= T[3]):
            faults.append(f"cell {r + 1},{c + 1}: front not between layers 2 and 3 ({T[2]}, {T[3]}, Tf {tf})")
            continue
        c2, c3 = -1.5 * dz, -2.5 * dz
        want = c2 + (tf - T[2]) / (T[3] - T[2]) * (c3 - c2)
        got = thaw[12 + r * C + c]
        if abs(got - want) > 1e-9:
            faults.append(f"cell {r + 1},{c + 1}: thaw depth {got}, expected {want}")
        sums.setdefault(zones[r][c], []).append(got)
# The statistic: the mean of each subbasin's cells, as written (five decimals).
rows = [l.split("\t") for l in open(f"{d}/temper.stat").read().splitlines()[3:]]
if len(rows) != 1:
    faults.append(f"temper.stat: {len(rows)} rows")
else:
    for k, code in enumerate(("1", "2")):
        mean = sum(sums[code]) / len(sums[code])
        if abs(float(rows[0][4 + k]) - mean) > 1e-5:
            faults.append(f"temper.stat subbasin {code}: {rows[0][4 + k]}, expected {mean:.6f}")
print(cells, "ok" if not faults else "; ".join(faults))
EOF
}

check_run() {
    read -r cells verdict < <(check run 2>&1) || true
    [ "${cells:-0}" = 31 ] || fail "$what: checked ${cells:-no} cells"
    [ "${verdict:-}" = ok ] || fail "$what: $verdict"
}
each_split check_run 3 thaw.asc temper.stat temper.stack

finish
