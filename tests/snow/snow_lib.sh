# Shared helpers of the snow model's end-to-end tests (sourced after
# e2e_lib.sh): a small catchment with the snow section written by the test.
SNOWDATA="$SRC/tests/snow/data"

# snow_section <method>: "[snow_model]" with every grid written each step
# under a dated name and every statistic a zone mean of each step.
snow_section() {
    cat <<EOF
[snow_model]
1        flow control
1440     time interval
$1       method
1        transzone
1        T0R
0        T0
0.1      CWH
0.25     CRFR
3        DDF: one value for the whole year
2        c0
0.5      c1
0.001    z0
0.5      RMFMIN
1.5      RMFMAX
0.4      ALBsnow_min
0.9      ALBsnow_max
rain.asc
2
rain.stat 2001
snow.asc
2
snow.stat 2001
snowdays.asc
2
snowdays.stat 2001
snowage.asc
2
snowage.stat 2001
albedo.stat 2001
outflow.asc
2
outflow.stat 2001
meltonly.asc
2
meltonly.stat 2001
solid.asc
2
liquid.asc
2
storage.stat 2001
total.asc
2
0        readgrid: an empty snow cover
EOF
    [ "$1" -ge 5 ] && cat <<EOF
snowtemp.asc
0
snowtemp.stat 0
surftemp.asc
0
surftemp.stat 0
inputmass.asc
2
inputmass.stat 2001
mobilemass.asc
2
mobilemass.stat 2001
deposition.asc
2
deposition.stat 2001
60       maximum slope for deposition
40       maximum deposition factor
30       minimum slope for slides
0.2      slide mass fraction
1        LWINcorr
1        LWOUTcorr
1        EnBalScaling
EOF
    cat <<EOF
[permafrost]
1        permafrost method
3        days of snow cover after which the thaw depth returns to 0
5        largest snow water equivalent of a snow-free cell (mm)
thawdepth.stat 2001
1e-7     reduced k_sat
EOF
    return 0
}

# static_glacier_section <write code>: "[ice_firn]" of static glaciers
# (Glacier-Method 1): ice melts at 8 mm, firn at 6 mm and the snow on them
# at 4 mm per degree and day, through reservoirs of 120, 96 and 48 hours
# that start empty; the melt grids are written by <write code>.
static_glacier_section() {
    cat <<EOF
[ice_firn]
1        Glacier-Method
8        DDFice
6        DDFfirn
4        DDFsnow
2        MF
0.001    Aice_min
0.002    Aice_max
0.001    Asnow_min
0.002    Asnow_max
120      kice_els
96       kfirn_els
48       ksnow_els
0        initial Qice_els
0        initial Qfirn_els
0        initial Qsnow_els
firnmelt.asc
$1
qfirn.stat 2001
icemelt.asc
$1
qice.stat 2001
qglac.stat 2001
EOF
}

# prepare <dir> <method> <standard grid lines...>
prepare() {
    local dir=$1 method=$2
    shift 2
    rm -rf "$dir" && mkdir "$dir"
    cp "$SNOWDATA"/* "$dir"/
    echo 1 >"$dir"/MpiSpeedFactor.dat
    {
        echo $(($# + 3))
        echo "snow_landuse.asc landuse 0"
        echo "snow_zones.asc zonegrid_soilmodel 0"
        echo "albedo.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.2"
        for line in "$@"; do echo "$line"; done
    } >"$dir"/grids.txt
    awk 'FNR == NR { g = g $0 "\n"; next } /^STANDARD_GRIDS$/ { printf "%s", g; next } { print }' \
        "$dir"/grids.txt "$dir"/snow_base.txt >"$dir"/run.txt
    snow_section "$method" >>"$dir"/run.txt
}

# hourly_snow_with_pack <control file> <method> [<sed arguments>...]: the
# two-line "[snow_model]" stub of a soil control file becomes the hourly snow
# section of <method> (changed by the sed arguments), and the soil model's
# layered snow pack is appended: four levels of 0.1 m, every stack written
# each step.
hourly_snow_with_pack() {
    local file=$1 method=$2
    shift 2
    snow_section "$method" | sed -e 's/^1440     time interval/60       time interval/' "$@" >"$file.snow"
    awk 'FNR == NR { s = s $0 "\n"; next } /^\[snow_model\]$/ { printf "%s", s; getline; getline; next } { print }' \
        "$file.snow" "$file" >"$file.tmp" && mv "$file.tmp" "$file" && rm "$file.snow"
    {
        printf '[LayeredSnowModel]\n1 switch\n2 method\n0.55 max density\n7.5 item four\n'
        printf -- '-1.5 fresh snow offset\n0 drainage density\n0.1 holding capacity\n1 se effectiveness\n'
        printf '1 se effectiveness soil\n'
        for name in swes.stack swel.stack tsnow.stack thsnow.stack hhsnow.stack hgsnow.stack qusnow.stack \
            dzsnow.stack rhosnow.stack upper.asc; do printf '%s file\n2 code\n' "$name"; done
        printf '[LayeredSnowProperties]\n1 snow types\n'
        printf '1 snow { method = MultipleHorizons; layers = 4; thickness = 0.1; ksat = 1e-4; theta_sat = 0.95; '
        printf 'theta_res = 0.02; alpha = 3.5; Par_n = 2.5; DryDensity = 250; DryHeatCapacity = 2090; '
        printf 'DryThermalConduct = 0.3; }\n'
    } >>"$file"
}

# run_in <dir> <instances> <threads>
run_in() {
    cd "$1"
    OMP_NUM_THREADS=$3 run "$2" run.txt
    cd ..
    mv "$1"/out.txt out.txt
    expect_status 0 "$1"
    expect_text "reached end of simulation sucessfully" "$1"
    expect_no_text "FATAL" "$1"
}

# row <statistics file> <day>: the zone 1 value, zone 2 value and total of
# the step ending on that day of January 2001.
row() {
    awk -F'\t' -v d="$2" '$1 == 2001 && $2 + 0 == 1 && $3 + 0 == d { printf "%s %s %s", $5, $6, $7 }' "$1"
}

# near <value> <expected> <tolerance> <what>
near() {
    awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; exit !(a != "" && d <= t && d >= -t) }' ||
        fail "$4: $1, expected $2"
}

# stat_value <file> <day> <zone 1|2>: the zone's value of the step ending on
# that day of January 2001.
stat_value() {
    awk -F'\t' -v d="$2" -v z="$3" '$1 == 2001 && $2 + 0 == 1 && $3 + 0 == d { print $(4 + z) }' "$1"
}

# day_balances <dir> <what> <tolerance> [evaporation]: per zone and day of
# the twelve days, the storage change is snow + rain - outflow (less the
# snow evaporation with a fourth argument) within the tolerance. Leaves the
# zone's snowfall and its evaporation (either sign) over the days in
# fallen[zone] and evaporated[zone].
day_balances() {
    local dir=$1 what=$2 tolerance=$3 with=${4:-} kind zone text table k=0 tables=()
    # Each table behind the number of its values (k); a missing one reads
    # as empty, so that its rows are reported missing.
    for table in storage outflow snow rain ${with:+snowevap}; do
        k=$((k + 1))
        tables+=("k=$k")
        if [ -r "$dir/$table.stat" ]; then tables+=("$dir/$table.stat"); else tables+=(/dev/null); fi
    done
    # One reading of the tables for all days and both zones: a process per
    # value cost most of the snow tests' time on a small machine. Sums and
    # differences go through awk's six-digit conversion, as separate
    # programs printing them would.
    while IFS=$'\t' read -r kind zone text; do
        case $kind in
        fallen) fallen[zone]=$text ;;
        evaporated) evaporated[zone]=$text ;;
        *) fail "$what: $text" ;;
        esac
    done < <(awk -F'\t' -v t="$tolerance" -v with="$with" '
        $1 == 2001 && $2 + 0 == 1 { for (z = 1; z <= 2; z++) v[k, $3 + 0, z] = $(4 + z) }
        END {
            for (z = 1; z <= 2; z++) {
                before = 0; fallen = 0; evaporated = 0
                for (d = 1; d <= 12; d++) {
                    w = v[1, d, z]; o = v[2, d, z]; s = v[3, d, z]; r = v[4, d, z]; e = with == "" ? 0 : v[5, d, z]
                    if (w == "" || o == "" || s == "" || r == "" || e == "")
                        print "fail\t" z "\ta statistics row of day " d " is missing"
                    a = (w - before) ""; b = (s + r - o - e) ""; diff = a - b
                    if (!(diff <= t && diff >= -t))
                        print "fail\t" z "\tzone " z ", day " d ": storage change = snow + rain - outflow" \
                            (with == "" ? "" : " - evaporation") ": " a ", expected " b
                    fallen = (fallen + s) ""; evaporated = (evaporated + (e + 0 > 0 ? e : -e)) ""
                    before = w
                }
                print "fallen\t" z "\t" fallen; print "evaporated\t" z "\t" evaporated
            }
        }' "${tables[@]}")
}

# gridsum <grid file>: the sum over the cells that hold data.
gridsum() { awk 'NR > 6 { for (c = 1; c <= NF; c++) if ($c != -9999) s += $c } END { printf "%.6f", s }' "$1"; }

# et_section <method>: HAMON (2), WENDLING (3) or HAUDE (4) with daily steps;
# the potential and real evapotranspiration and the snow evaporation
# written every day, the snow evaporation also as a zone mean.
et_section() {
    cat <<EOF
[evapotranspiration]
1        switch
1440     time interval
$1       method
1 1 1 1 1 1 1 1 1 1 1 1
0.4 0.4 0.4 0.4 0.4 0.4 0.4 0.4 0.4 0.4 0.4 0.4
1.0      coast factor
etp.asc
2
etp.stat 0
etr.asc
2
etr.stat 0
pot_evaporation.asc
0
pot_evaporation.stat 0
real_evaporation.asc
0
real_evaporation.stat 0
snowevap.asc
2
snowevap.stat 2001
pot_interception.asc
0
pot_interception.stat 0
radiation.stat 0
0.23 0.52 0.25 0.0
0.072 -0.808 1.749 -0.239
0.88 0.0
1500
3 4 5 6 7 7 7 7 6 5 4 3
0.6 0.1
cloudiness.stat 0
EOF
}
