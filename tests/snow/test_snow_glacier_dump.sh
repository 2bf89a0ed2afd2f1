#!/bin/bash
# The dump file of a glacier cell whose layered snow pack is out of order,
# through the program: the small soil catchment with the energy-balance
# snow model (hourly), dynamic glaciers of method 13 (the glacier's snow by
# the same energy balance, three firn levels) and the soil model's layered
# pack with heat transfer. A first run of three cold hours of snowfall
# leaves the soil's state; in that state the pack of cell (2,1), 0.6
# glacierized, gets 1 mm of water in its top layer, which holds no snow.
# The second run starts from it with -dumpmode: the snow step of its first
# hour finds the pack out of order and writes
# MPI_<rank>_swel(1)_dump_row_2_col_1_2000010101.dmp. Its values are those
# of the cell: the pack as read with the hour's snow added, the glacier
# share, the glacier's own snow, sublimation, temperatures and energy
# balance as the grids of the hour show them, the firn stack, the weather
# and the date. The same bytes on 1, 2 and 3 instances.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/snow_lib.sh"
# After the snow helpers: its prepare() is the one used here.
source "$(dirname "$0")/../soil/groundwater_run_lib.sh"

# set_code <file name> <code>: the write code on the line after the name.
set_code() { sed -i "/^$1\$/{n;s/^[0-9]*\$/$2/}" run/run.txt; }

glacier_section() {
    cat <<'EOT'
[ice_firn]
13       Glacier-Method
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
0
qfirn.stat 0
icemelt.asc
0
qice.stat 0
qglac.stat 0
qsgl.stat 0
0        read grid parameter
3 300 2.5
30 9
28.5 1.36 4 1
firnstack.stack
2
firn.stat 0
gmb.asc
0
gmbold.asc
0
gmb1.stat 0
gmb2.stat 0
1.0      global debris scaling
noglac.stat 0
gsolid.asc
2
gliquid.asc
2
gtotal.asc
0
gsnowmelt.asc
0
gsurftemp.asc
2
gsnowtemp.asc
2
gsnowevap.asc
2
600 0.25
EOT
}

# prepare_glacier <end hour> <soil read control>
prepare_glacier() {
    prepare
    sed -i 's/^1 flow control parameter for$/0 flow control parameter for/' run/run.txt
    grid run/river.asc -9999
    hourly_snow_with_pack run/run.txt 5
    sed -i -e "s/^[0-9]*     end hour/$1     end hour/" -e "s/^0        read control parameter for storage grids/$2        read control parameter for storage grids/" \
        run/run.txt
    # Cold: -6 degC.
    {
        printf 'temperature\nYY MM DD HH 100 100\nX X X X 0 8000\nY Y Y Y 0 2000\n-\n'
        for h in 1 2 3; do printf '2000 1 1 %d -6 -6\n' "$h"; done
    } >run/step_stations.txt
    local extra="cl.asc cloudiness fillcode = 0 readcode = 0 defaultValue = 0.5
rh.asc air_humidity fillcode = 0 readcode = 0 defaultValue = 0.6
ws.asc wind_speed fillcode = 0 readcode = 0 defaultValue = 3
gr.asc AspectCorrectedGlobalRadiation fillcode = 0 readcode = 0 defaultValue = 100
se.asc snow_evaporation fillcode = 0 readcode = 0 defaultValue = 0 writecode = 2
glob.asc global_radiation fillcode = 0 readcode = 0 defaultValue = 150
eg.asc EnergyBalance_onGlacier fillcode = 0 readcode = 0 defaultValue = 0 writecode = 2
share.asc GlacierizedCells 0
codes.asc GlacierCodes 0"
    awk -v extra="$extra" '/^\[standard_grids\]$/ { print; getline; print $0 + 9; next }
         { print } /^prec.asc precipitation/ { print extra }' run/run.txt >run/run.tmp && mv run/run.tmp run/run.txt
    # Glacier 1: cells (1,1), (1,2) whole, (2,1) at 0.6.
    grid run/share.asc 'r == 1 && c <= 2 ? 1 : (r == 2 && c == 1 ? 0.6 : 0)'
    grid run/codes.asc '(r == 1 && c <= 2) || (r == 2 && c == 1) ? 1 : -9999'
    glacier_section >>run/run.txt
    sed -i -e 's/^WriteAsciiGrids = 0$/WriteAsciiGrids = 1/' -e 's/^WriteDoubleGrids = 1$/WriteDoubleGrids = 0/' \
        run/run.txt
}

# --- the state after three hours of snowfall -------------------------------------
prepare_glacier 3 0
for name in theta.stack hh.stack hgeo.stack gw.asc gwtheta.asc gwlevel.asc baseflow.asc pond.asc temper.stack \
    $(printf '%s ' swes.stack swel.stack tsnow.stack thsnow.stack hhsnow.stack hgsnow.stack qusnow.stack dzsnow.stack \
        rhosnow.stack upper.asc); do
    set_code "$name" 3
done
cd run && OMP_NUM_THREADS=2 run 1 run.txt
cd .. && mv run/out.txt out.txt
expect_status 0 "the first run"
expect_text "reached end of simulation sucessfully" "the first run"
mkdir -p state
for f in theta.stack hh.stack hgeo.stack gw.asc gwtheta.asc gwlevel.asc baseflow.asc pond.asc temper.stack \
    swes.stack swel.stack tsnow.stack thsnow.stack hhsnow.stack hgsnow.stack qusnow.stack dzsnow.stack rhosnow.stack \
    upper.asc; do
    [ -s "run/$f" ] && cp "run/$f" state/ || fail "the first run left no $f"
done
# Cell (2,1) is the 9th of the stacks (rows of 8): 1 mm of water in its top
# layer, which holds no snow.
awk 'NR == 12 { L = $2 } NR > 12 && ++n == 8 * (L + 1) + 2 { $1 = 1 } { print }' state/swel.stack >swel.tmp &&
    mv swel.tmp state/swel.stack

# --- the second run: one hour from that state, in dump mode ----------------------
for np in 1 2 3; do
    what="$np instance(s)"
    prepare_glacier 1 3
    cp state/* run/
    cd run && OMP_NUM_THREADS=2 run "$np" run.txt -dumpmode
    cd .. && mv run/out.txt out.txt
    expect_status 0 "$what"
    expect_text "reached end of simulation sucessfully" "$what"
    # The snow model's dump files (the soil model's carry a sub-step).
    dumps=$(cd run && ls -- *.dmp 2>/dev/null | grep -v _substep_)
    [ "$(echo "$dumps" | grep -c .)" -eq 1 ] || fail "$what: snow dump files: $(echo $dumps)"
    case "$dumps" in
    MPI_[0-2]_swel\(1\)_dump_row_2_col_1_2000010101.dmp) ;;
    *) fail "$what: dump file named $dumps" ;;
    esac
    rm -rf "dump-$np" && mkdir "dump-$np"
    cp "run/$dumps" "dump-$np/cell.dmp"
    (cd run && cp gsolid_* gliquid_* gsnowevap_* gsnowtemp_* gsurftemp_* eg_* firn_* ../"dump-$np"/) ||
        fail "$what: grids of the hour missing"
done

# The values of the dump against the cell: the layout of this run (4 snow
# layers, one vegetation layer, the glacier share, the glacier's snow with
# its energy balance, the cell's energy balance and weather, 3 firn levels,
# the wind; no lake, no radiation correction), then the date.
report=$(/usr/bin/python3 - dump-1 state/swes.stack <<'PY'
import struct, sys
d, swes = sys.argv[1], sys.argv[2]
def cell(path, rows=6):
    # cell (2,1) of a text grid
    return float(open(path).read().split("\n")[rows + 1].split()[0])
def stack(path):
    # levels of cell (2,1) of a text stack
    lines = open(path).read().split("\n")
    levels = int(float(lines[11].split()[1])) + 1
    values = [float(v) for v in lines[12:] if v.strip()]
    return values[8 * levels: 9 * levels]
b = open(d + "/cell.dmp", "rb").read()
n = 48
bad = []
if len(b) != n * 8 + 20:
    print("size", len(b)); sys.exit()
v = struct.unpack("%dd" % n, b[:n * 8])
date = struct.unpack("5i", b[n * 8:])
def near(what, a, e, tol=1e-5):
    if not abs(a - e) <= tol * (1 + abs(e)):
        bad.append("%s %r, expected %r" % (what, a, e))
solid, liquid, thick, dens = v[0:5], v[5:10], v[10:15], v[15:20]
upper, evap, bulk_solid, bulk_liquid, total, T, albedo = v[20:27]
landuse, elevation, precipitation, share = v[27:31]
g_solid, g_liquid, g_sub, g_snowtemp, g_surftemp, g_balance = v[31:37]
snowtemp, surftemp, balance, rh, cloud, rad = v[37:43]
firn, wind = v[43:47], v[47]
if date != (0, 1, 1, 1, 2000): bad.append("date %r" % (date,))
# The pack: the water put into the top layer, no snow there; the hour's
# snow less its sublimation on top of the pack as read; level 0 the sum.
near("liquid of layer 1", liquid[1], 1.0, 0)
near("snow of layer 1", solid[1], 0.0, 0)
near("pack level 0", solid[0], sum(solid[1:]), 1e-12)
near("pack", solid[0], stack(swes)[0] + precipitation - evap, 1e-5)
near("upper index", upper, 3, 0)
for what, a, e in (("temperature", T, -6), ("elevation", elevation, 410), ("precipitation", precipitation, 8),
                   ("land use", landuse, 1), ("humidity", rh, 0.6), ("cloudiness", cloud, 0.5),
                   ("radiation", rad, 100), ("wind", wind, 3), ("glacier share", share, 0.6)):
    near(what, a, e, 0)
# The glacier's own snow: the hour's 8 mm less its sublimation, and what
# the grids of the hour show.
near("glacier snow less sublimation", g_solid, precipitation - g_sub, 1e-12)
if not g_sub > 0: bad.append("no sublimation on the glacier: %r" % g_sub)
for what, a, grid in (("glacier solid", g_solid, "gsolid"), ("glacier liquid", g_liquid, "gliquid"),
                      ("glacier sublimation", g_sub, "gsnowevap"), ("glacier snow temperature", g_snowtemp, "gsnowtemp"),
                      ("glacier surface temperature", g_surftemp, "gsurftemp"), ("glacier energy balance", g_balance, "eg")):
    near(what, a, cell(d + "/" + grid + "_20000101.0100"))
if not 250 < g_snowtemp < 273.16: bad.append("glacier snow temperature %r" % g_snowtemp)
# The firn: 3 levels of (410 m - 300 m) x 2.5 and their sum, as written.
for l, e in enumerate((825, 275, 275, 275)):
    near("firn level %d" % l, firn[l], e, 0)
    near("firn stack level %d" % l, firn[l], stack(d + "/firn_20000101.001")[l])
print("; ".join(bad))
PY
)
[ -z "$report" ] || fail "dump of cell (2,1): $report"
for np in 2 3; do cmp -s dump-1/cell.dmp "dump-$np/cell.dmp" || fail "the dump differs on $np instances"; done

finish
