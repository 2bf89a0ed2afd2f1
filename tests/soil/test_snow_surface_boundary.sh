#!/bin/bash
# The heat model's surface under a one-layer snow pack, through whole runs
# of the program: the small catchment with the energy-balance snow model
# (hourly) feeding the soil model's snow layers, heat transfer on (explicit
# method, one heat step per hour). Three hours of 7 mm snowfall at -14 degC
# leave one cold dry layer (below -10 degC the snow holds no liquid water);
# the fourth hour is dry, warm, humid and windy, so the snow model hands the
# soil model a large positive energy balance E and the pack gets no snow.
# With U = 0 the limit of E is (4187/60) m (-T1) / 60 min, m = dz * 1000 *
# theta, and the surface temperature is Ts = 0.5 / lambda * dz * E + T1.
# Checked per cell against values computed here from the outputs of the
# third hour (thermal conductivity and heat capacity of the layer from their
# own formulas):
# - full balance: E is above the limit (twice the balance of the half case),
#   so the "EnergyBalance" grid written after the soil model holds the limit;
# - half balance (EnBalScaling 0.5): E is below the limit and stays;
# - in both, the layer's temperature after the hour is one explicit heat
#   step from T1 between Ts and the top soil layer (no limiter reached).
# The same bytes on 1, 2 and 3 instances.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/../snow/snow_lib.sh"
# After the snow helpers: the prepare() below is the one used here.
source "$(dirname "$0")/soil_lib.sh"

SNOWLEVELS=4
SCALE=1

# series <file> <what> <value of hours 1-3> <value of hour 4>: both stations.
series() {
    {
        printf '%s\nYY MM DD HH 100 100\nX X X X 0 8000\nY Y Y Y 0 2000\n-\n' "$2"
        printf "2000 1 1 %d $3 $3\n" 1 2 3
        printf '2000 1 1 4 %s %s\n' "$4" "$4"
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
    # Shortest and longest heat step of one hour: one heat step per step.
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
    snow_section 5 | sed -e 's/^1440     time interval/60       time interval/' \
        -e "s/^1        EnBalScaling/$SCALE        EnBalScaling/" >run/snow.txt
    awk 'FNR == NR { s = s $0 "\n"; next } /^\[snow_model\]$/ { printf "%s", s; getline; getline; next } { print }' \
        run/snow.txt run/run.txt >run/run.tmp && mv run/run.tmp run/run.txt && rm run/snow.txt
    {
        printf '[LayeredSnowModel]\n1 switch\n2 method\n0.55 max density\n7.5 item four\n'
        printf -- '-1.5 fresh snow offset\n0 drainage density\n0.1 holding capacity\n1 se effectiveness\n'
        printf '1 se effectiveness soil\n'
        for name in swes.stack swel.stack tsnow.stack thsnow.stack hhsnow.stack hgsnow.stack qusnow.stack \
            dzsnow.stack rhosnow.stack upper.asc; do printf '%s file\n2 code\n' "$name"; done
        printf '[LayeredSnowProperties]\n1 snow types\n'
        printf '1 snow { method = MultipleHorizons; layers = %d; thickness = 0.1; ksat = 1e-4; theta_sat = 0.95; ' \
            "$SNOWLEVELS"
        printf 'theta_res = 0.02; alpha = 3.5; Par_n = 2.5; DryDensity = 250; DryHeatCapacity = 2090; '
        printf 'DryThermalConduct = 0.3; }\n'
        printf '[precipitation]\n1       inverse distance\nprec_stations.txt\nnone.txt\nprecipitation.asc\n0\n1.0\n'
        printf 'precipitation_stat.txt 0\n9998\n2\n1.0\n100000\n0\n1\n0\n500\n0\n500\n0\n'
    } >>run/run.txt
    cp "$SOILDATA"/soil_*.asc run/
    echo 1 >run/MpiSpeedFactor.dat
    # Both stations alike: every cell has their values.
    series run/step_stations.txt temperature -14 15
    series run/prec_stations.txt precipitation 7 0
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
faults, cells = [], 0
for i in range(R * C):
    if solid[i][0] == -9999:
        continue
    cells += 1
    where = f"cell {i // C + 1},{i % C + 1}"
    if any(solid[i][j] != 0.0 for j in range(1, S)) or not solid[i][S] > 0.0 or liquid[i][S] != 0.0:
        faults.append(f"{where}: not one dry layer: solid {solid[i]} liquid {liquid[i]}")
        continue
    t1, dz1 = T[i][S], dz[i][S]
    if not t1 <= -10.0:
        faults.append(f"{where}: layer at {t1} degC holds liquid water")
        continue
    # The layer as the soil model loads it: all ice (U = 0).
    U = 0.0
    theta = (solid[i][S] + liquid[i][S]) * 0.001 / dz1
    m = dz1 * 1000.0 * theta
    limit = (5625.0 * U * m - ((4187.0 / 60.0) * (1.0 - U) * m + 35.0 * U * m) * t1) / interval
    if case == "full":
        if abs(E[i] - limit) > 1e-12 * limit or not 2.0 * half[i] > limit:
            faults.append(f"{where}: balance {E[i]}, limit {limit}, uncut {2.0 * half[i]}")
            continue
    elif not 0.0 < E[i] < limit:
        faults.append(f"{where}: balance {E[i]} not below the limit {limit}")
        continue
    # Conductivity of a snow layer with air pores, all its water frozen, and
    # its heat capacity with ice between its values at -20 and 0 degC.
    s = 1.0 - phi
    mix = min(s + theta, 1.0)
    lam = (phi - theta) * 0.0262 + mix * lamDry ** (s / mix) * lamIce ** (theta / mix)
    cIce = cIce0 * (1.0 + 0.05 * t1) - 0.05 * t1 * cIce20
    heat = cIce * rhoWater * theta + dryC * dryRho
    ts = 0.5 / lam * (dz1 * E[i]) + t1
    if not 0.0 < ts < tAir + 13.0:
        faults.append(f"{where}: surface temperature {ts} at a bound")
        continue
    top = -2.0 / dz1 * lam * (ts - t1)
    below = lam * (t1 - soilT[i][1]) / (-(dz1 + soilDz) / 2.0)
    expected = t1 + step / (dz1 * heat) * (below - top)
    if not t1 < expected < ts or abs(after[i][S] - expected) > 1e-9:
        faults.append(f"{where}: layer at {after[i][S]} after the hour, expected {expected} (Ts {ts})")
print(cells, "ok" if not faults else "; ".join(faults[:5]))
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
