#!/bin/bash
# The real evapotranspiration of a cell never exceeds its potential, every
# day, with each of the four methods: the example catchment started cold on
# 5 June 2001 and run to 14 June, a wet spell in which water stands on the
# ground ("SurfStorSiltingUp") on a thousand cells or more. With HAMON,
# WENDLING and HAUDE the soil's evaporation demand is a share of layer 1's
# one demand; water standing on the ground that pays layer 1 pays that share
# too, so interception, standing water, transpiration and soil evaporation
# together pay the demand once. On the cell of row 70, column 77 the
# standing water meets the whole demand on 14 June: there the real total is
# the potential (HAMON 1.03305 mm, where soil evaporation of 0.706 mm came
# on top of it before). Method 2 also runs on 2 instances and method 4 on 3,
# and give the files of the single instance byte for byte.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/../e2e/warm_start_lib.sh"
EXAMPLE="$SRC/examples"
DAYS="05 06 07 08 09 10 11 12 13 14"

# prepare <dir> <method>: the example with the period, the method, the
# potential (etp) and real (etr) evapotranspiration and the water on the
# ground written every day. HAUDE reads the 14-hour temperature and humidity,
# which the example has no stations for: 20 deg C and 0.5 everywhere.
prepare() {
    rm -rf "$1"
    mkdir "$1"
    cp -r "$EXAMPLE/grids" "$1/"
    sed -e "s|^\$set \$meteo = .*|\$set \$meteo = $EXAMPLE/meteo/|" \
        -e '/^\[model_time\]/,/^\[/{
                s/^1     start day/5     start day/
                s/^1     start month/6     start month/
                s/^31    end day/14    end day/
                s/^12    end month/6     end month/
                s/^2002  end year/2001  end year/
            }' \
        -e "/^\[evapotranspiration\]/,/^\[/{
                s/^1        method: Penman-Monteith/$2        method/
                s/^pot_transpiration\.asc .*/etp.asc/
                s/^real_evapotranspiration\.asc .*/etr.asc/
                s/^23       write code.*/2        every step/
            }" "$EXAMPLE/upper_sure.txt" >"$1/run.txt"
    cold_start_switches "$1/run.txt" || fail "$1: cold start not set"
    sed -i 's/^\(surface_storage\.asc SurfStorSiltingUp .*readcode = 0 .*\)$/\1 writecode = 2/' "$1/run.txt"
    if [ "$2" = 4 ]; then
        sed -i -e '/^\[standard_grids\]/{n;s/^9$/11/}' \
            -e 's/^\(surface_storage\.asc SurfStorSiltingUp .*\)$/\1\nt14.asc temperature_14 fillcode = 0 readcode = 0 defaultValue = 20\nh14.asc air_humidity_14 fillcode = 0 readcode = 0 defaultValue = 0.5/' \
            "$1/run.txt"
        [ "$(grep -c -e '^11$' -e '^t14\.asc temperature_14 ' -e '^h14\.asc air_humidity_14 ' "$1/run.txt")" -eq 3 ] ||
            fail "$1: 14-hour grids not added"
    fi
    period=$(awk '/^\[model_time\]/{f=1; next} f && /^\[/{f=0} f && $1 ~ /^[0-9]+$/ {print $1}' "$1/run.txt")
    [ "$(echo $period)" = "24 5 6 2001 24 14 6 2001" ] || fail "$1: period not set: $(echo $period)"
    [ "$(grep -c -e "^$2        method$" -e '^etp\.asc$' -e '^etr\.asc$' -e '^2        every step$' \
          -e '^surface_storage\.asc SurfStorSiltingUp .* writecode = 2$' "$1/run.txt")" -eq 6 ] ||
        fail "$1: evapotranspiration outputs not set"
    echo 1 >"$1/MpiSpeedFactor.dat"
}

# run_case <dir> <method> <np>
run_case() {
    prepare "$1" "$2"
    (
        failures=0
        cd "$1" || exit 1
        run "$3" run.txt
        expect_status 0 "method $2 on $3 instances"
        expect_no_text "FATAL" "method $2 on $3 instances"
        exit "$failures"
    ) || fail "run $1 (see $1/out.txt)"
}

# value <grid file> <row> <column>
value() { awk -v r="$2" -v c="$3" 'NR == r + 6 { print $c }' "$1"; }

for method in 1 2 3 4; do
    dir="m$method"
    run_case "$dir" "$method" 1
    what="method $method"
    standing=0
    for d in $DAYS; do
        date="200106$d.2400"
        [ -s "$dir/etp_$date" ] && [ -s "$dir/etr_$date" ] && [ -s "$dir/surface_storage_$date" ] ||
            fail "$what: grids of $d June"
        # Each value is printed to six digits: 1e-5 mm is the rounding.
        paste -d' ' <(awk 'NR > 6' "$dir/etp_$date") <(awk 'NR > 6' "$dir/etr_$date") |
            awk -v what="$what, $d June" '{ n = NF / 2; for (c = 1; c <= n; c++) {
                p = $c; e = $(c + n); if (p == -9999) continue; cells++
                if (e > p + 1e-5) { if (++bad <= 3) print what ": row " NR ", column " c ": real " e " above the potential " p } } }
                END { if (bad) print what ": " bad " cells above the potential"; exit bad > 0 || cells != 4929 }' ||
            fail "$what: real evapotranspiration above the potential on $d June"
        standing=$((standing + $(awk 'NR > 6 { for (c = 1; c <= NF; c++) if ($c != -9999 && $c > 0) n++ } END { print n + 0 }' \
            "$dir/surface_storage_$date")))
    done
    # The case holds what it is about: water on the ground day after day.
    [ "$standing" -gt 5000 ] || fail "$what: water stood on only $standing cell-days"
    if [ "$method" -ge 2 ]; then
        p=$(value "$dir/etp_20010614.2400" 70 77)
        e=$(value "$dir/etr_20010614.2400" 70 77)
        [ -n "$p" ] && [ "$p" = "$e" ] || fail "$what: row 70, column 77 on 14 June: real $e, potential $p"
    fi
done
p=$(value m2/etp_20010614.2400 70 77)
[ "$p" = "1.03305" ] || fail "HAMON potential of row 70, column 77 on 14 June: $p"

# The same bytes on 2 and 3 instances.
run_case m2_np2 2 2
run_case m4_np3 4 3
for pair in "m2 m2_np2" "m4 m4_np3"; do
    set -- $pair
    for run_dir in "$1" "$2"; do
        mkdir -p "$run_dir.out"
        for f in "$run_dir"/*.stat "$run_dir"/etp_* "$run_dir"/etr_* "$run_dir"/surface_storage_* \
                 "$run_dir"/*.asc; do
            [ -f "$f" ] && cp "$f" "$run_dir.out/"
        done
    done
    expect_same_outputs "$1.out" "$2.out" 60
done
finish
