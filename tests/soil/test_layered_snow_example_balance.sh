#!/bin/bash
# The example catchment with the layered snow pack and heat transfer keeps
# its water, with the leaves on and off. From a cold start on 20 January
# 2001 to 22 January (daily steps, each run as a night and a day part of
# the snow model): on the 22nd snow falls in the cold part and the mild part
# melts it; the leaves, which take the snow cover's outflow, keep part of
# the rain. About 13 s for both runs. Each subbasin and the catchment close per
# step and over the period within the rounding of the tables
# (examples/tools/water_balance.py; the per-step check counts every table row
# as a period of its own). Before, the pack took the day's rain/snow split of
# the whole day's precipitation on top of the melt of the night's snow, and
# the rain the leaves held: -0.29 mm for the catchment on the 22nd with the
# leaves, -0.02 mm without.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/../e2e/warm_start_lib.sh"
EXAMPLE="$SRC/examples"

# prepare <dir> <leaves 0|1>
prepare() {
    local d=$1
    rm -rf "$d" && mkdir "$d"
    cp -r "$EXAMPLE/grids" "$d/"
    echo 1 >"$d/MpiSpeedFactor.dat"
    sed -e "s|^\$set \$meteo = .*|\$set \$meteo = $EXAMPLE/meteo/|" \
        -e '/^\[model_time\]/,/^\[/{
                s/^1     start day/20    start day/
                s/^31    end day/22    end day/
                s/^12    end month/1     end month/
                s/^2002  end year/2001  end year/
            }' "$EXAMPLE/upper_sure.txt" >"$d/short.txt"
    cold_start_switches "$d/short.txt" || fail "$d: cold start not set"
    [ "$2" = 1 ] || sed -i '/^\[interception_model\]$/{n;s/^1 /0 /}' "$d/short.txt"
    {
        # Heat transfer as the case generator writes it.
        /usr/bin/python3 -c "import sys; sys.path.insert(0, '$SRC/tests/casegen'); import controlfile; print(controlfile.HEAT, end='')"
        printf '[LayeredSnowModel]\n1 switch\n2 method\n0.55 max density\n7.5 item four\n'
        printf -- '-1.5 fresh snow offset\n0 drainage density\n0.1 holding capacity\n1 se effectiveness\n'
        printf '1 se effectiveness soil\n'
        for name in swes.stack swel.stack tsnow.stack thsnow.stack hhsnow.stack hgsnow.stack qusnow.stack \
            dzsnow.stack rhosnow.stack upper.asc; do printf '%s file\n0 code\n' "$name"; done
        printf '[LayeredSnowProperties]\n1 snow types\n'
        printf '1 snow { method = MultipleHorizons; layers = 4; thickness = 0.1; ksat = 1e-4; theta_sat = 0.95; '
        printf 'theta_res = 0.02; alpha = 3.5; Par_n = 2.5; DryDensity = 250; DryHeatCapacity = 2090; '
        printf 'DryThermalConduct = 0.3; }\n'
    } >>"$d/short.txt"
}

# steps <dir>: the closing error of every step beyond the tables' rounding.
steps() {
    /usr/bin/python3 - "$EXAMPLE/tools" "$1" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import water_balance as wb

whole = wb.table


def per_row(path):
    dates, rows, half = whole(path)
    return [(i,) + d[1:] for i, d in enumerate(dates)], rows, half


wb.table = per_row
years, _ = wb.balances(sys.argv[2])
bad = 0
for _, _, last, q in years:
    for k, e in enumerate(q["error"]):
        beyond = abs(e) - q["rounding"][k]
        if beyond > 1e-4:
            column = "catchment" if k == len(q["error"]) - 1 else "zone %d" % (k + 1)
            print("%02d-%02d %s: P %.4f ET %.4f Q %.4f dS %.4f error %.5f rounding %.5f"
                  % (last[1], last[2], column, q["P"][k], q["ET"][k], q["Q"][k], q["dS"][k], e, q["rounding"][k]))
            bad = 1
print("%d steps" % len(years))
sys.exit(bad)
PY
}

for leaves in 1 0; do
    d=leaves$leaves
    prepare "$d" "$leaves"
    run_to_end "$d" 1 short.txt
    grep -q "^\[LayeredSnowModel\]" "$d/short.txt" || fail "$d: no layered pack"
    [ -s "$d/interception_storage.stat" ] && [ "$leaves" = 0 ] && fail "$d: the leaves ran"
    report=$(steps "$d") || fail "$d: a step does not close: $report"
    echo "$report" | grep -q "^2 steps$" || fail "$d: $report"
    /usr/bin/python3 "$EXAMPLE/tools/water_balance.py" --check 1e-6 "$d" >"$d.check" ||
        fail "$d: the period does not close: $(cat "$d.check")"
    # The leaves kept water, else the case shows nothing.
    if [ "$leaves" = 1 ]; then
        awk -F'\t' 'NR > 3 && $NF + 0 > 0.05 { found = 1 } END { exit !found }' "$d/interception_storage.stat" ||
            fail "$d: the leaves kept no water"
    fi
done

finish
