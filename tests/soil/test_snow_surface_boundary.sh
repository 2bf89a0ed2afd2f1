#!/bin/bash
# The heat model's surface under a layered snow pack, through whole runs of
# the program: the small catchment with the energy-balance snow model
# (hourly) feeding the soil model's snow layers, heat transfer on (explicit
# method, one heat step per hour). Three hours of snowfall at -14 degC, 6 mm
# at the western station and 14 mm at the eastern one, leave one cold dry
# layer in the west and two in the east (below -10 degC the snow holds no
# liquid water, U = 0); the fourth hour is dry, warm, humid and windy, so the
# snow model hands the soil model a large positive energy balance E and the
# pack gets no snow. The surface temperature is Ts = 0.5 / lambda_top * d * E
# + T_ref, at most air + 13 degC: under one layer T_ref is its temperature, d
# its thickness and E at most (4187/60) m (-T) / 60 min (m = dz * 1000 *
# theta); under two T_ref is the heat-capacity mean of both and d their
# thickness, without a limit. Checked per cell against values computed here
# from the outputs of the third hour (thermal conductivity and heat capacity
# of the top layer from their own formulas):
# - full balance: under one layer E is above the limit (twice the balance of
#   the half case), so the "EnergyBalance" grid written after the soil model
#   holds the limit; under two layers it holds the snow model's balance;
# - half balance (EnBalScaling 0.5): E is below the limit everywhere;
# - in both, the top layer's temperature after the hour is one explicit heat
#   step from Ts with the limiter (some cells at the cap of Ts).
# The same bytes on 1, 2 and 3 instances.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/../snow/snow_lib.sh"
# After the snow helpers: the prepare() below is the one used here.
source "$(dirname "$0")/soil_lib.sh"

# The levels of the pack of hourly_snow_with_pack.
SNOWLEVELS=4
SCALE=1

# series <file> <what> <stations' values of hours 1-3> <of hour 4>.
series() {
    {
        printf '%s\nYY MM DD HH 100 100\nX X X X 0 8000\nY Y Y Y 0 2000\n-\n' "$2"
        printf "2000 1 1 %d $3\n" 1 2 3
        printf '2000 1 1 4 %s\n' "$4"
    } >"$1"
}

prepare() {
    rm -rf run && mkdir run
    # Four hours, double grids, no lakes; precipitation from a station
    # series instead of the constant grid.
    sed -e 's/@READGRID@/0/' -e 's/^2     end hour/4     end hour/' \
        -e 's/^60       minutes to the end of the interval/&\nWriteAsciiGrids = 0\nWriteDoubleGrids = 1/' \
        -e '/^soil_lakes.asc lake_codes/d' -e 's/^1        lakes on/0        lakes off/' \
        -e '/^prec.asc precipitation/d' -e '/^\[meteo_data_count\]$/{n;s/^1$/2/}' \
        -e 's/^temperature$/temperature\nprecipitation/' \
        "$SOILDATA/soil_start.txt" >run/run.txt
    # Shortest and longest heat step (items 20 and 21 of the section) of
    # one hour: one heat step per step.
    # The soil temperatures written every step; the weather of the energy
    # balance and the energy balance itself (written after the soil model
    # has had it) among the standard grids.
    awk '/^\[/ { section = $0; n = 0 } section == "[heat_transfer]" && (++n == 21 || n == 22) { print 3600; next }
         skip { print 2; skip = 0; next } $0 == "temper.stack" { skip = 1 }
         /^\[standard_grids\]$/ { print; getline; print $0 - 2 + 5; next }
         { print }
         section == "[standard_grids]" && /^soil_zones.asc zonegrid_soilmodel/ {
             print "cl.asc cloudiness fillcode = 0 readcode = 0 defaultValue = 0.5"
             print "rh.asc air_humidity fillcode = 0 readcode = 0 defaultValue = 0.9"
             print "ws.asc wind_speed fillcode = 0 readcode = 0 defaultValue = 8"
             print "gr.asc AspectCorrectedGlobalRadiation fillcode = 0 readcode = 0 defaultValue = 100"
             print "eb.asc EnergyBalance fillcode = 0 readcode = 0 defaultValue = 0 writecode = 2" }' \
        run/run.txt >run/run.tmp && mv run/run.tmp run/run.txt
    hourly_snow_with_pack run/run.txt 5 -e "s/^1        EnBalScaling/$SCALE        EnBalScaling/"
    {
        printf '[precipitation]\n1       inverse distance\nprec_stations.txt\nnone.txt\nprecipitation.asc\n0\n1.0\n'
        printf 'precipitation_stat.txt 0\n9998\n2\n1.0\n100000\n0\n1\n0\n500\n0\n500\n0\n'
    } >>run/run.txt
    cp "$SOILDATA"/soil_*.asc run/
    echo 1 >run/MpiSpeedFactor.dat
    # The same air temperature in every cell.
    series run/step_stations.txt temperature "-14 -14" "15 15"
    series run/prec_stations.txt precipitation "6 14" "0 0"
}

# check_boundary: the fourth hour of every cell in run/ against the values
# computed from the third (see the top); $CASE is full or half.
check_boundary() {
    local verdict
    verdict=$(/usr/bin/python3 - run "$CASE" "$NROWS" "$NCOLS" "$LAYERS" "$SNOWLEVELS" "$THICKNESS" <<'EOF'
import struct, sys
d, case = sys.argv[1], sys.argv[2]
R, C, L, S, soilDz = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]), float(sys.argv[7])
def grid(name):
    b = open(f"{d}/{name}", "rb").read()
    return struct.unpack(f"<{len(b) // 8}d", b)[12:]
def stack(name, levels):
    v = grid(name)
    return [v[i * (levels + 1):(i + 1) * (levels + 1)] for i in range(R * C)]
solid, liquid, T, dz = (stack(f"{n}_20000101.003", S) for n in ("swes", "swel", "tsno", "dzsn"))
soilT = stack("temp_20000101.003", L)
after = stack("tsno_20000101.004", S)
E = grid("eb_20000101.0400")
half = grid("../half_eb") if case == "full" else None
# [heat_transfer] and the snow type of the control file.
lamWater, lamIce, cWater, cIce20, cIce0, rhoWater = 0.5562, 2.33, 4187.0, 1940.0, 2090.0, 1000.0
phi, lamDry, dryC, dryRho = 0.95, 0.3, 2090.0, 250.0
tAir, interval, step = 15.0, 60.0, 3600
faults, count = [], {"cells": 0, "one": 0, "two": 0, "cut": 0, "capped": 0, "free": 0}
for i in range(R * C):
    if solid[i][0] == -9999:
        continue
    count["cells"] += 1
    where = f"cell {i // C + 1},{i % C + 1}"
    n = sum(1 for j in range(1, S + 1) if solid[i][j] > 0.0)
    top = S + 1 - n
    if not 1 <= n <= 2 or any(solid[i][j] != 0.0 for j in range(1, top)) or any(liquid[i][1:]):
        faults.append(f"{where}: not one or two dry layers at the bottom: solid {solid[i]} liquid {liquid[i]}")
        continue
    if any(not T[i][j] <= -10.0 for j in range(top, S + 1)):
        faults.append(f"{where}: layers at {T[i][top:]} degC hold liquid water")
        continue
    # The layers as the soil model loads them: all ice (U = 0).
    U = 0.0
    theta = [0.0] * (S + 1)
    m = [0.0] * (S + 1)
    for j in range(top, S + 1):
        theta[j] = (solid[i][j] + liquid[i][j]) * 0.001 / dz[i][j]
        m[j] = dz[i][j] * 1000.0 * theta[j]
    t1, dz1 = T[i][top], dz[i][top]
    if n == 1:
        count["one"] += 1
        limit = (5625.0 * U * m[S] - ((4187.0 / 60.0) * (1.0 - U) * m[S] + 35.0 * U * m[S]) * t1) / interval
        if case == "full":
            count["cut"] += 1
            if abs(E[i] - limit) > 1e-12 * limit or not 2.0 * half[i] > limit:
                faults.append(f"{where}: balance {E[i]}, limit {limit}, uncut {2.0 * half[i]}")
                continue
        elif not 0.0 < E[i] < limit:
            faults.append(f"{where}: balance {E[i]} not below the limit {limit}")
            continue
        reference, thickness = t1, dz1
        tBelow, dzBelow = soilT[i][1], soilDz
    else:
        count["two"] += 1
        # No limit under two layers: the balance stays as the snow model
        # gave it.
        if not E[i] > 0.0 or (case == "full" and abs(E[i] - 2.0 * half[i]) > 1e-12 * E[i]):
            faults.append(f"{where}: balance {E[i]} under two layers, half case {half[i] if half else None}")
            continue
        heatOf = [(cWater * U + cIce0 * (1.0 - U)) * m[j] for j in (top, S)]
        reference = (heatOf[0] * t1 + heatOf[1] * T[i][S]) / (heatOf[0] + heatOf[1])
        thickness = dz1 + dz[i][S]
        tBelow, dzBelow = T[i][S], dz[i][S]
    # Conductivity of a snow layer with air pores, all its water frozen, and
    # its heat capacity with that of ice at -20 degC below, linear up to 0 degC.
    s = 1.0 - phi
    mix = min(s + theta[top], 1.0)
    lam = (phi - theta[top]) * 0.0262 + mix * lamDry ** (s / mix) * lamIce ** (theta[top] / mix)
    cIce = cIce20 if t1 < -20.0 else cIce0 * (1.0 + 0.05 * t1) - 0.05 * t1 * cIce20
    heat = cIce * rhoWater * theta[top] + dryC * dryRho
    ts = 0.5 / lam * (thickness * E[i]) + reference
    if ts >= tAir + 13.0:
        count["capped"] += 1
        ts = tAir + 13.0
    elif ts > 0.0:
        count["free"] += 1
    ts = max(ts, 0.0)
    # One explicit step of the top layer, the limiter keeping it between
    # the temperatures that drive it.
    upper = -2.0 / dz1 * lam * (ts - t1)
    lower = lam * (t1 - tBelow) / (-(dz1 + dzBelow) / 2.0)
    f = t1 + step / (dz1 * heat) * (lower - upper)
    if upper < 0.0:
        expected = min(f, tBelow if lower >= 0.0 and ts <= tBelow else ts)
    elif lower < 0.0:
        expected = max(f, min(ts, tBelow))
    else:
        expected = min(f, tBelow)
    if abs(after[i][top] - expected) > 1e-9:
        faults.append(f"{where}: top layer at {after[i][top]} after the hour, expected {expected} (Ts {ts})")
# Every branch seen: one and two layers, the cut in the full case, surface
# temperatures below and at the cap.
if not (count["one"] and count["two"] and count["free"] and count["capped"]
        and count["cut"] == (count["one"] if case == "full" else 0)):
    faults.append(f"branches not all seen: {count}")
print(count["cells"], "ok" if not faults else "; ".join(faults[:5]))
EOF
)
    [ "$verdict" = "31 ok" ] || fail "$CASE balance, $what: $verdict"
}

for CASE in half full; do
    [ "$CASE" = half ] && SCALE=0.5 || SCALE=1
    rm -rf cmp-1 cmp-2 cmp-3
    each_split check_boundary 28 'eb_*' 'tsno_*' 'swes_*' 'swel_*' 'dzsn_*' 'thsn_*' 'temp_*'
    # The half case's balance, doubled, is the full one before its cut.
    [ "$CASE" = half ] && cp run-1/eb_20000101.0400 half_eb
done

finish
