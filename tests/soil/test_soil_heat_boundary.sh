#!/bin/bash
# The surface boundary of the heat model takes its n-factor from the land
# use's day curve before the land use's own thawing value. A first run
# writes the air temperature Ta of every cell for the first hour of 2000.
# The next runs start every layer of a cell at 0.5 Ta over a lower boundary
# of 0.5 Ta:
# - the land use's curve ("n-factor" 0.5 0.8 0.8 0.5 on days 110 140 250
#   280) gives 0.5 on 1 January, the surface sees 0.5 Ta, no heat moves and
#   every layer ends the hour at 0.5 Ta exactly, although the land use also
#   names "nf_thawing = 0.8";
# - without the curve that thawing value holds: the surface sees 0.8 Ta and
#   the top layer ends warmer than 0.5 Ta (all Ta are above 0 here);
# - with neither, the thawing n-factor of "[heat_transfer]" (1) holds. One
#   hour moves only the top layers, linearly in the surface temperature, so
#   the top layer's warming under 0.8 Ta is 0.6 of that under 1.0 Ta.
# Neither result may depend on the number of instances.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/soil_lib.sh"

# control <run dir> <land-use keys>: one hourly step from the stored start
# state, temperatures written at the end as double grids, no lakes.
control() {
    sed -e 's/@READGRID@/3/' -e 's/^2     end hour/1     end hour/' \
        -e 's/^60       minutes to the end of the interval/&\nWriteAsciiGrids = 0\nWriteDoubleGrids = 1/' \
        -e '/^soil_lakes.asc lake_codes/d' -e 's/^1        lakes on/0        lakes off/' \
        -e "s/AltDep = 0.025 0.025 -0.025 -0.025; }/AltDep = 0.025 0.025 -0.025 -0.025; $2 }/" \
        "$SOILDATA/soil_start.txt" >"$1/run.txt"
    if [ -f "$1/tlower.asc" ]; then
        sed -i 's/^14$/14/; s/^prec.asc precipitation.*/&\ntlower.asc T_Lower_Boundary_Condition 0/' "$1/run.txt"
    else
        sed -i 's/^14$/13/' "$1/run.txt"
    fi
    awk 'skip { print 3; skip = 0; next } ($0 == "temper.stack" || $0 == "temperature.asc") { skip = 1 } { print }' \
        "$1/run.txt" >"$1/run.tmp" && mv "$1/run.tmp" "$1/run.txt"
}

# at_half_air <dir> <air temperature grid>: start temperatures and lower
# boundary of 0.5 Ta per cell (17 digits, read back exactly).
at_half_air() {
    /usr/bin/python3 - "$1" "$2" "$NROWS" "$NCOLS" "$LAYERS" <<'EOF'
import struct, sys
d, air, R, C, L = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
b = open(air, "rb").read()
ta = struct.unpack(f"<{len(b) // 8}d", b)[12:]
zones = [l.split() for l in open(f"{d}/soil_zones.asc").read().splitlines()[6:]]
half = [[-9999.0 if zones[r][c] == "-9999" else 0.5 * ta[r * C + c] for c in range(C)] for r in range(R)]
with open(f"{d}/temper.stack", "w") as f:
    f.write(f"stack_ncols\t{C}\nnrows\t{R}\nxll\t0\nyll\t0\ncs\t1000\nnodata\t-9999\ncnt\t0\nmin\t0\nmax\t0\n"
            f"sum\t0\naverage\t0\nnumlevels\t{L}\n")
    for r in range(R):
        for c in range(C):
            f.write("".join(f"{half[r][c]:.17g}\n" for _ in range(L + 1)))
with open(f"{d}/tlower.asc", "w") as f:
    f.write(f"ncols {C}\nnrows {R}\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n")
    for r in range(R):
        f.write(" ".join(f"{v:.17g}" for v in half[r]) + "\n")
EOF
}

# check <run dir> <air grid> <curve|table|thawing>: cells checked and faults
# (the thawing case compares with the table case of the same split).
check() {
    /usr/bin/python3 - "$1" "$2" "$3" "$NROWS" "$NCOLS" "$LAYERS" <<'EOF'
import struct, sys
d, air, case, R, C, L = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
def values(path):
    b = open(path, "rb").read()
    return struct.unpack(f"<{len(b) // 8}d", b)[12:]
ta, T = values(air), values(f"{d}/temper.stack")
zones = [l.split() for l in open(f"{d}/soil_zones.asc").read().splitlines()[6:]]
faults, cells = [], 0
for r in range(R):
    for c in range(C):
        if zones[r][c] == "-9999":
            continue
        cells += 1
        i = r * C + c
        half = 0.5 * ta[i]
        layers = T[i * (L + 1) + 1:(i + 1) * (L + 1)]
        if not ta[i] > 0.0:
            faults.append(f"cell {r + 1},{c + 1}: air temperature {ta[i]} not above 0")
        elif case == "curve":
            if any(abs(t - half) > 1e-12 for t in layers):
                faults.append(f"cell {r + 1},{c + 1}: {layers}, expected {half} in every layer")
        else:
            rise = layers[0] - half
            plain = values(f"{d}/../run-{d.split('-')[1]}-table/temper.stack") if case == "thawing" else None
            if not (1e-6 < rise < 0.5 * ta[i] and all(t >= half - 1e-12 for t in layers)):
                faults.append(f"cell {r + 1},{c + 1}: layers {layers} over a start of {half}")
            elif plain and abs(rise / (plain[i * (L + 1) + 1] - half) - 0.6) > 1e-6:
                faults.append(f"cell {r + 1},{c + 1}: warming {rise}, not 0.6 of {plain[i * (L + 1) + 1] - half}")
print(cells, "ok" if not faults else "; ".join(faults[:6]))
EOF
}

for np in 1 2 3; do
    # The air temperature of the hour.
    rm -rf probe && mkdir probe
    start_state probe 0.3 3
    control probe ""
    run_case probe "$np" "$np instance(s), air temperature"
    for case in curve table thawing; do
        what="$np instance(s), $case"
        rm -rf run && mkdir run
        start_state run 0.3 0
        at_half_air run probe/temperature.asc
        case $case in
        curve) control run "n-factor = 0.5 0.8 0.8 0.5; nf_thawing = 0.8;" ;;
        table) control run "" ;;
        thawing) control run "nf_thawing = 0.8;" ;;
        esac
        run_case run "$np" "$what"
        rm -rf "run-$np-$case" && mv run "run-$np-$case"
        read -r cells verdict < <(check "run-$np-$case" probe/temperature.asc "$case" 2>&1) || true
        [ "${cells:-0}" = 31 ] || fail "$what: checked ${cells:-no} cells ($verdict)"
        [ "${verdict:-}" = ok ] || fail "$what: $verdict"
        mkdir -p "cmp-$np-$case"
        cp "run-$np-$case/temper.stack" probe/temperature.asc "cmp-$np-$case/"
    done
done
for case in curve table thawing; do
    expect_same_outputs "cmp-1-$case" "cmp-2-$case" 2
    expect_same_outputs "cmp-1-$case" "cmp-3-$case" 2
done

finish
