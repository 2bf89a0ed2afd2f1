#!/bin/bash
# Excess ice under the vegetation coupling through the program. Every column
# holds an ice lens of 91.8 mm in layer 2, which the stored boundaries widen
# from 0.4 to 0.5 m; the layer is saturated with its ice counted as pore
# water (theta (0.45 * 0.4 + 0.0918) / 0.5 = 0.5436). Thawed, it loses water
# sideways as r * Ks * dz, at most 2e-6 * 0.5 m/s = 3.6 mm in an hour, and
# that outflow is the interflow of the cell (no other layer drains sideways
# without a slope grid). After one hourly step, per cell:
# - the ice left is 91.8 mm less the interflow;
# - the surface (and layer 1 above the lens) went down 0.0011 m per mm
#   melted, the layers below the lens kept their boundaries, and the
#   elevation model left by the run ("soil_dem.asc_out") is that surface;
# - the column's water (theta times the layer thicknesses of the written
#   boundaries) fell by exactly interflow + baseflow + direct runoff.
# The written ice stack and vegetation grids are read by a second run over
# the next hour, which continues the melt from them and closes its balance
# the same way; its vegetation grids (no season in January) keep the values
# the first run started from. Neither run may depend on the instance count.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/soil_lib.sh"

AVGRIDS="avgdd.asc avinmax.asc avtdavg.asc avindavg.asc avsnowfree.asc avson.asc"

# control <run dir> <hour>: the control file of a one-hour run at <hour> of
# 1 January 2000, reading its start state (read control 3), writing the
# state and the sub-step's runoff at the end as double grids.
control() {
    sed -e 's/@READGRID@/3/' -e "s/^1     start hour/$2     start hour/" -e "s/^2     end hour/$2     end hour/" \
        -e 's/^60       minutes to the end of the interval/&\nWriteAsciiGrids = 0\nWriteDoubleGrids = 1/' \
        -e 's/^14$/16/' -e '/^soil_lakes.asc lake_codes/d' -e 's/^1        lakes on/0        lakes off/' \
        -e 's/^prec.asc precipitation.*/&\nsoil_ones.asc ArcVeg_Fraction_1 0\nsoil_ones.asc ArcVeg_Biomass_1 0\nsoil_ones.asc ArcVeg_Retrans_1 0/' \
        "$SOILDATA/soil_start.txt" >"$1/run.txt"
    awk 'skip { print 3; skip = 0; next }
         ($0 ~ /^(theta|hgeo|hh)\.stack\t?$/ || $0 ~ /^(qi|qd|baseflow|gw|gwlevel|gwtheta)\.asc\t?$/) { skip = 1 }
         { print }' "$1/run.txt" >"$1/run.tmp" && mv "$1/run.tmp" "$1/run.txt"
    arcveg_sections 150 160 >>"$1/run.txt"
}

prepare() {
    rm -rf run && mkdir run
    start_state run 0.3 3
    # The table in layer 3, so that no layer below the lens drains sideways.
    grid run/gwlevel.asc 3
    stack run/theta.stack "(l == 2 ? 0.5436 : 0.3)"
    stack run/hgeo.stack "e - $THICKNESS * l - (l >= 2 ? 0.1 : 0)"
    stack run/hh.stack "e - $THICKNESS * l - (l >= 2 ? 0.1 : 0)"
    stack run/ice.stack "(l == 2 ? 91.8 : -9999)"
    LAYERS=8 stack run/avinhlp.stack 2.5
    local v=1
    for f in $AVGRIDS; do
        grid "run/$f" "$((v * 10)).5"
        v=$((v + 1))
    done
    control run 1
}

# check <run dir> <start dir>: prints the number of cells checked and a list
# of faults.
check() {
    /usr/bin/python3 - "$1" "$2" "$NROWS" "$NCOLS" "$LAYERS" "$AVGRIDS" <<'EOF'
import struct, sys
d, s, R, C, L, avgrids = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
def binary(path):
    b = open(path, "rb").read()
    return struct.unpack(f"<{len(b) // 8}d", b)
def values(path, levels):
    # Start files are ASCII (grids: 6 header lines; stacks: 12), written
    # ones double grids with a 12-value header.
    head = open(path, "rb").read(16)
    if head.startswith(b"stack_ncols"):
        return [float(x) for x in open(path).read().split()[24:]]
    if head.startswith(b"ncols"):
        return [float(x) for x in open(path).read().split()[12:]]
    return list(binary(path)[12:])
def level(stack, r, c, k):
    return stack[(r * C + c) * (L + 1) + k]
zones = [l.split() for l in open(f"{d}/soil_zones.asc").read().splitlines()[6:]]
dem = [l.split() for l in open(f"{d}/soil_dem.asc").read().splitlines()[6:]]
theta0, hgeo0, ice0 = (values(f"{s}/{n}", L) for n in ("theta.stack", "hgeo.stack", "ice.stack"))
theta1, hgeo1, ice1 = (values(f"{d}/{n}", L) for n in ("theta.stack", "hgeo.stack", "ice.stack"))
qi, qb, qd = (values(f"{d}/{n}", 0) for n in ("qi.asc", "baseflow.asc", "qd.asc"))
demOut = values(f"{d}/soil_dem.asc_out", 0)
faults, cells = [], 0
for r in range(R):
    for c in range(C):
        if zones[r][c] == "-9999":
            continue
        cells += 1
        i = r * C + c
        where = f"cell {r + 1},{c + 1}"
        melt = qi[i]
        if not 0.0 < melt <= 3.6 + 1e-9:
            faults.append(f"{where}: interflow {melt} mm, not the melt of the lens")
        e0, e1 = level(ice0, r, c, 2), level(ice1, r, c, 2)
        if abs(e1 - (e0 - melt)) > 1e-9:
            faults.append(f"{where}: ice {e1}, expected {e0} - {melt}")
        for k in (1, 3, 4, 5):
            if level(ice1, r, c, k) != -9999:
                faults.append(f"{where}: ice in layer {k}")
        drop = 0.0011 * melt
        for k in (0, 1):
            want = level(hgeo0, r, c, k) - drop
            if abs(level(hgeo1, r, c, k) - want) > 1e-9:
                faults.append(f"{where}: boundary {k} at {level(hgeo1, r, c, k)}, expected {want}")
        if demOut[i] != level(hgeo1, r, c, 0):
            faults.append(f"{where}: elevation model {demOut[i]}, surface {level(hgeo1, r, c, 0)}")
        for k in (2, 3, 4, 5):
            if abs(level(hgeo1, r, c, k) - level(hgeo0, r, c, k)) > 1e-12:
                faults.append(f"{where}: boundary {k} moved")
        def water(theta, hgeo):
            return sum(level(theta, r, c, k) * (level(hgeo, r, c, k - 1) - level(hgeo, r, c, k))
                       for k in range(1, L + 1))
        lost = (water(theta0, hgeo0) - water(theta1, hgeo1)) * 1000.0
        out = qi[i] + qb[i] + qd[i]
        if abs(lost - out) > 1e-6:
            faults.append(f"{where}: column lost {lost} mm, outflow {out} mm")
for n, name in enumerate(avgrids.split()):
    v = values(f"{d}/{name}", 0)
    for r in range(R):
        for c in range(C):
            want = -9999.0 if zones[r][c] == "-9999" else (n + 1) * 10 + 0.5
            if v[r * C + c] != want:
                faults.append(f"{name} at {r + 1},{c + 1}: {v[r * C + c]}, expected {want}")
                break
print(cells, "ok" if not faults else "; ".join(faults[:8]))
EOF
}

WRITTEN="theta.stack hgeo.stack hh.stack ice.stack avinhlp.stack avinscal.stack avnmin.stack qi.asc qd.asc \
baseflow.asc gw.asc gwlevel.asc gwtheta.asc avpgp.asc avnmintot.asc soil_dem.asc_out $AVGRIDS"

for np in 1 2 3; do
    for part in 1 2; do
        what="$np instance(s), hour $part"
        if [ "$part" = 1 ]; then
            prepare
        else
            # The second hour starts from what the first one wrote.
            control run 2
        fi
        # A run killed before its clean-up leaves "before" behind, and cp
        # would then copy into it rather than replace it.
        rm -rf before && cp -r run before
        run_case run "$np" "$what"
        read -r cells verdict < <(check run before 2>&1) || true
        [ "${cells:-0}" = 31 ] || fail "$what: checked ${cells:-no} cells ($verdict)"
        [ "${verdict:-}" = ok ] || fail "$what: $verdict"
        mkdir -p "cmp-$np-$part"
        for f in $WRITTEN; do cp "run/$f" "cmp-$np-$part/"; done
        rm -rf before
    done
    rm -rf "run-$np" && mv run "run-$np"
done
for part in 1 2; do
    expect_same_outputs "cmp-1-$part" "cmp-2-$part" 20
    expect_same_outputs "cmp-1-$part" "cmp-3-$part" 20
done

finish
