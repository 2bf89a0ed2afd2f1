#!/bin/bash
# Bad input is refused, never run as if it were good: one table of cases of
# damaged control values, grid lines, grids, station series, soil tables,
# reservoir rule tables, inflow and observed-discharge tables, and grid and
# warm-start files that cannot be opened. Each case is run on one and on two
# instances and must end with a status other than 0 (and not one a shell
# reads as a signal), its reason on a console line that carries the word
# FATAL. The same inputs undamaged still run to their end,
# with no error shown for the optional sections they leave out. Then how a
# run ends from outside: a second run on a diagnostics file in use is refused
# without touching it, and SIGTERM leaves a closed diagnostics file that says
# why the run ended.
#
# QUORV_CASES_COUNT_ONLY=1 only counts the cases that end with status 0 (to
# compare another build of the program) and always passes.
# QUORV_CASES_PART=k/n runs the k-th of n shares of the runs (k from 0), so
# that the test can be spread over several cores; by default all of them.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/../soil/soil_lib.sh"
source "$(dirname "$0")/example_setups_lib.sh"
COUNT_ONLY=${QUORV_CASES_COUNT_ONLY:-0}
PART=${QUORV_CASES_PART:-0/1}
PART_K=${PART%/*}
PART_N=${PART#*/}
# in_part <index>: whether the case numbered index falls to this share. The
# SIGTERM stops of the example catchment take as long as a share of the
# cases: with several shares they have the last one to themselves.
in_part() {
    [ "$PART_N" -eq 1 ] && return 0
    [ $(($1 % (PART_N - 1))) -eq "$PART_K" ]
}
in_stops_part() { [ "$PART_K" -eq $((PART_N - 1)) ]; }
SOILDATA="$SRC/tests/soil/data"
ROUTEDATA="$SRC/tests/routing/data"

# --- the setups -----------------------------------------------------------------
# setup_<name> <dir>: a run directory; run_<name> <np>: runs it there.
setup_landuse() {
    rm -rf "$1" && mkdir "$1"
    cp "$DATA"/landuse_days* "$1"/
    echo 1 >"$1"/MpiSpeedFactor.dat
}
control_landuse=landuse_days.txt
stations_landuse=landuse_days_stations.txt
args_landuse=""

setup_soil() {
    rm -rf "$1" && mkdir "$1"
    sed "s/@READGRID@/0/" "$SOILDATA/soil_start.txt" >"$1"/run.txt
    cp "$SOILDATA"/soil_*.asc "$DATA/step_stations.txt" "$1"/
    echo 1 >"$1"/MpiSpeedFactor.dat
}
control_soil=run.txt
args_soil=""

setup_routing() {
    rm -rf "$1" && mkdir "$1"
    cp "$ROUTEDATA"/* "$1"/
    sed -i "s/^SWITCH\$/1/; s/^UNIT /1 /" "$1"/routing.txt
    echo 1 >"$1"/MpiSpeedFactor.dat
}
control_routing=routing.txt
args_routing="-mode:routing"

# The surface routing (per-cell method) on the small catchment, two hours.
source "$SRC/tests/routing/surfrout_program_lib.sh"
setup_surfrout() {
    rm -rf "$1" && mkdir "$1"
    sed -e "s/^@METHOD@ /1 /; s/^@STARTHOUR@ /1 /; s/^@ENDHOUR@ /2 /; s/^@READ@ /0 /" \
        -e "s/^@SURFACE@\$/sss.asc SurfStorSiltingUp fillcode = 0 readcode = 0 defaultValue = 0 writecode = 3/" \
        "$ROUTEDATA/surfrout_program.txt" >"$1"/run.txt
    surfrout_inputs "$1"
}
control_surfrout=run.txt
args_surfrout=""

# Station-free meteo inputs: the 8 x 2 grid of the interpolation test, the
# temperature from a regression file (method 2) or from a list of grids
# (method 9), three days.
setup_meteo() {
    rm -rf "$1" && mkdir "$1"
    cp "$DATA"/inactive_zones.asc "$DATA"/inactive_elevation.asc "$DATA"/meteo_temperature.txt \
        "$DATA"/meteo_precipitation.txt "$1"/
    echo 1 >"$1"/MpiSpeedFactor.dat
}
setup_regress() {
    setup_meteo "$1"
    sed -e '/^\[temperature\]/,/^\[/{s/^1   *inverse distance weighting$/2 regression file/' \
        -e 's/^none   *regression file$/temperature.reg/}' "$DATA/meteo_interpolation.txt" >"$1"/run.txt
    # T = 10 - 0.01 z on every day, no trend plane (its m below -9999).
    { echo "jr mo dd hh a1 b1 lower a2 b2 upper a3 b3 m s t"
      local k; for k in 1 2 3 4 5; do echo "2000 1 $k 0 10 -0.01 -1000 10 -0.01 9000 10 -0.01 -10000 0 0"; done
    } >"$1"/temperature.reg
}
control_regress=run.txt
args_regress=""
setup_gridlist() {
    setup_meteo "$1"
    sed -e '/^\[temperature\]/,/^\[/{s/^1   *inverse distance weighting$/9 grid list/' \
        -e 's/^meteo_temperature.txt$/temperature_grids.txt/' \
        -e 's/^none   *regression file$/8.916787e-5 0.0767528404 127 6.00e-006 0.098/}' \
        "$DATA/meteo_interpolation.txt" >"$1"/run.txt
    { printf 'grids of temperature\nYYYY MM DD HH 1000\n0 0 0 0 0\n0 0 0 0 0\nYYYY MM DD HH grid\n'
      local k; for k in 1 2 3 4 5; do echo "2000 1 $k 0 t$k.asc"; done
    } >"$1"/temperature_grids.txt
    for k in 1 2 3 4 5; do
        awk -v d="$k" 'NR <= 6 { print; next } { for (c = 1; c <= NF; c++) $c = d; print }' \
            "$DATA"/inactive_zones.asc >"$1/t$k.asc"
    done
}
control_gridlist=run.txt
args_gridlist=""
# The irrigation example and the example catchment are in
# example_setups_lib.sh.
args_irrigation=""
args_example=""

# A reservoir at the outlet of subbasin 2 with its rule section (the lines
# given, one per argument).
add_reservoir() {
    local dir=$1
    shift
    sed -i "/^ ZL 1 (mode = extern/a\\ SP 1 (file = res1.txt , V0 = 100000, A0 = 20000, C0 = 0 0 0 0 0 0 0 0 0, dTmin = 6)" \
        "$dir"/routing.txt
    printf '%s\n' "[abstraction_rule_reservoir_1]" "$@" >>"$dir"/routing.txt
}

run_setup() {
    local setup=$1 dir=$2 np=$3
    local control="control_$setup" args="args_$setup"
    (cd "$dir" && rm -f Quorv_Diag_0.xml quorv.lock &&
        timeout "${RUN_TIMEOUT:-300}" "$MPIRUN" --oversubscribe -np "$np" "$PROGRAM" "${!control}" ${!args} \
            >out.txt 2>&1 </dev/null)
    status=$?
}

# --- the legitimate runs ----------------------------------------------------------
if [ "$COUNT_ONLY" != 1 ]; then
    legit=0
    for setup in landuse soil routing surfrout regress gridlist irrigation; do
        legit=$((legit + 1))
        in_part "$legit" || continue
        for np in 1 2; do
            setup_$setup "ok_$setup"
            run_setup "$setup" "ok_$setup" "$np"
            what="undamaged $setup input on $np instance(s)"
            [ "$status" -eq 0 ] || { fail "$what: status $status"; tail -n 5 "ok_$setup/out.txt"; }
            grep -q "reached end of simulation sucessfully" "ok_$setup/out.txt" || fail "$what: no end message"
            grep -q "FATAL" "ok_$setup/out.txt" && fail "$what: a FATAL line: $(grep FATAL "ok_$setup/out.txt" | head -1)"
            grep -q "(EOF)not found" "ok_$setup/out.txt" && fail "$what: an absent optional section shown as an error"
        done
    done
fi

# --- the cases ----------------------------------------------------------------------
# case <setup> <name> <text of the FATAL line> <edit...>: the edit is a
# command run in the case's directory after the setup. With CODE set the
# status is that of the stop code; with DETAIL set that text follows the
# FATAL line somewhere in the output (where a message keeps the first line
# of its text and adds where the fault is below it).
exit0=0
cases=0
case_() {
    local setup=$1 name=$2 expected=$3
    shift 3
    cases=$((cases + 1))
    in_part "$cases" || return 0
    local np dir="case_$cases"
    for np in 1 2; do
        "setup_$setup" "$dir"
        (cd "$dir" && eval "$@") || { fail "$name: the edit failed"; return; }
        run_setup "$setup" "$dir" "$np"
        if [ "$status" -eq 0 ]; then
            [ "$np" -eq 1 ] && exit0=$((exit0 + 1))
            echo "status 0: $name ($np instance(s))"
            [ "$COUNT_ONLY" = 1 ] || fail "$name on $np instance(s): status 0"
            continue
        fi
        [ "$COUNT_ONLY" = 1 ] && continue
        [ "$status" -gt 128 ] && fail "$name on $np instance(s): status $status reads as a signal"
        [ -n "${CODE:-}" ] && [ "$status" -ne "$(exit_status_of "$CODE")" ] &&
            fail "$name on $np instance(s): status $status, expected that of code $CODE"
        [ -n "${DETAIL:-}" ] && ! grep -qF -- "$DETAIL" "$dir/out.txt" &&
            fail "$name on $np instance(s): no '$DETAIL'"
        grep -F -- "$expected" "$dir/out.txt" | grep -q "FATAL" ||
            { fail "$name on $np instance(s): no FATAL line with '$expected'"; tail -n 8 "$dir/out.txt" | sed 's/^/    /'; }
    done
}

L=landuse_days.txt
S=landuse_days_stations.txt
# Control values: the whole word is the number of the expected kind.
case_ landuse "int control value glued to text" 'value "2AT3" is not a number' \
    "sed -i 's/^0        search radius warning/2AT3     search radius warning/' $L"
case_ landuse "int control value 0.5" 'value "0.5" is not an integer' \
    "sed -i 's/^temperature_stat.txt 2001/temperature_stat.txt 0.5/' $L"
case_ landuse "int control value 1e308" 'value "1e308" is not an integer' \
    "sed -i 's/^24       output control/1e308    output control/' $L"
case_ landuse "int control value beyond int" 'value "99999999999" does not fit an integer' \
    "sed -i 's/^3        number of land uses/99999999999 number of land uses/' $L"
case_ landuse "real control value word" 'error in control file' \
    "sed -i 's/^47.5     latitude/word     latitude/' $L"
# The line named is the user's, also for a value read from the fresh copy
# before it is installed.
CODE=17 case_ landuse "real control value glued to text" \
    'error in control file "landuse_days.txt", line 15, geographic latitude; defaults: value "47.5N" is not a number' \
    "sed -i 's/^47.5     latitude/47.5N    latitude/' $L"
case_ landuse "real control value nan" 'value "nan" is not a number' \
    "sed -i 's/^1.0\$/nan/' $L"
# Standard-grid lines.
case_ landuse "grid default value word" 'defaultValue: value "word" is not a number' \
    "sed -i 's/albedo fillcode = 0 readcode = 0 defaultValue = 0.2/albedo fillcode = 0 readcode = 0 defaultValue = word/' $L"
case_ landuse "grid write code 2AT3" 'writecode: value "2AT3" is not a number' \
    "sed -i 's/defaultValue = -9999 writecode = 2/defaultValue = -9999 writecode = 2AT3/' $L"
case_ landuse "grid statistics code 0.5" 'statcode: value "0.5" is not an integer' \
    "sed -i 's/statcode = 2001/statcode = 0.5/' $L"
case_ landuse "grid period count glued to text" 'periodicity: value "2x" is not a number' \
    "sed -i 's/periodicity = 2 M 1/periodicity = 2x M 1/' $L"
case_ landuse "grid second period count 0.5" 'periodicity: value "0.5" is not an integer' \
    "sed -i 's/periodicity = 2 M 1/periodicity = 2 M 0.5/' $L"
# Grid cells.
case_ landuse "grid cell 1.5.3" 'error reading ascii grid landuse_days_elevation.asc' \
    "awk 'NR == 8 { \$2 = \"1.5.3\" } { print }' landuse_days_elevation.asc >g && mv g landuse_days_elevation.asc"
# Elevations: finite is not enough, and a cell outside the zones feeds the
# slopes of its neighbours.
case_ landuse "elevation 1e308" 'holds 1e+308 in row 2, column 2: an elevation must lie in -500 ... 9000 m' \
    "awk 'NR == 8 { \$2 = \"1e308\" } { print }' landuse_days_elevation.asc >g && mv g landuse_days_elevation.asc"
case_ landuse "elevation below -500 m" 'holds -600 in row 2, column 2: an elevation must lie in -500 ... 9000 m' \
    "awk 'NR == 8 { \$2 = \"-600\" } { print }' landuse_days_elevation.asc >g && mv g landuse_days_elevation.asc"
case_ landuse "elevation above 9000 m" 'holds 9000.5 in row 4, column 6: an elevation must lie in -500 ... 9000 m' \
    "awk 'NR == 10 { \$6 = \"9000.5\" } { print }' landuse_days_elevation.asc >g && mv g landuse_days_elevation.asc"
# Zone codes named in the control file exist in the zone grid.
case_ landuse "output-list code without a zone" \
    'landuse_days.txt, [output_list] codes in output-list: there is a code in the output list which no zone exists for (7) in the zone grid landuse_days_zones.asc' \
    "sed -i '/^\[output_list\]/{n;s/^0\$/2\\n1\\n7/}' $L"
# Declared counts: the rows are read before anything is made for them.
case_ landuse "output-list count beyond the codes" 'codes in output-list; defaults: the section ends before this value (found [coordinates])' \
    "sed -i '/^\[output_list\]/{n;s/^0\$/2000000000\\n1\\n2/}' $L"
case_ landuse "scenario row count beyond the rows" 'scenario-data row 2, column 1 in temperature: read error' \
    "sed -i '123s/^0\$/1\\n1\\n5\\n0 0 1 1 1 1 1 1 1 1 1 1 1 1/' $L"
case_ landuse "scenario value glued to text" 'scenario-data row 1, column 14 in temperature: read error' \
    "sed -i '123s/^0\$/1\\n1\\n1\\n0 0 1 1 1 1 1 1 1 1 1 1 1 1x/' $L"
case_ landuse "land-use count beyond the entries" 'landuse table code 0: some values could not be read' \
    "sed -i 's/^3        number of land uses/2000000000 number of land uses/' $L"
# Land-use table values.
# The line named is where the entry begins in the user's file, whose
# leading comments the preprocessed copy leaves out.
case_ landuse "land-use value glued to text" \
    'landuse table code 11: some values could not be read (control file "landuse_days.txt", line 34)' \
    "sed -i 's/meadow { method = VariableDayCount; RootDist = 1.0;/meadow { method = VariableDayCount; RootDist = 1.0x;/' $L"
case_ landuse "land-use day 200.5" 'landuse table code 11: some values could not be read' \
    "sed -i '0,/JulDays = 1 60 200 366;/s//JulDays = 1 60 200.5 366;/' $L"
case_ landuse "land-use list value nan" 'landuse table code 11: some values could not be read' \
    "sed -i 's/LAI = 1 3 5 1;/LAI = 1 3 nan 1;/' $L"
# Values that read well but cannot be meant, and a value line lost: each
# stops naming the control file, the line and the key. A nodata limit of
# -1 made every station value missing; a replacement below its limit
# turned every cold day into -60 degrees; a lost line was named by its key
# alone; a day curve of five values against four days dropped the fifth.
CF='error in control file "landuse_days.txt", line'
CODE=17 case_ landuse "interpolation nodata limit -1" \
    "$CF 113, nodata value in ; temperature: -1 is out of range (above 0" \
    "sed -i '113s/^9998\$/-1/' $L"
CODE=17 case_ landuse "replacement below its limit" \
    "$CF 121, lower replacement for limit-exceeding results in ; temperature: lower replacement for limit-exceeding results -61 lies below lower limit of results -60" \
    "sed -i '121s/^-60\$/-61/' $L"
CODE=17 case_ landuse "interpolation value line deleted" \
    'error in control file, scaling factor for ; temperaturenot found! (control file "landuse_days.txt", line 111)' \
    "sed -i '111d' $L"
CODE=29 DETAIL='FATAL: LAI holds 5 values, JulDays 4 days' case_ landuse "day curve longer than its days" \
    'landuse table code 11: some values could not be read' \
    "sed -i 's/LAI = 1 3 5 1;/LAI = 1 3 5 1 2;/' $L"
# Station series.
case_ landuse "station value word" 'the value "word" of station 1 is not a number' \
    "sed -i 's/^2000 1 31 24 1.0 2.0/2000 1 31 24 word 2.0/' $S"
case_ landuse "station value nan" 'the value "nan" of station 2 is not a number' \
    "sed -i 's/^2000 1 31 24 1.0 2.0/2000 1 31 24 1.0 nan/' $S"
case_ landuse "station value inf" 'the value "inf" of station 1 is not a number' \
    "sed -i 's/^2000 2 1 24 12.0 5.0/2000 2 1 24 inf 5.0/' $S"
# Its text begins on the line after the word FATAL.
CODE=49 DETAIL='a row holds 1 of 2 station values (file landuse_days_stations.txt, row 10, column 6)' \
    case_ landuse "station row short of a value" 'FATAL: ' "sed -i 's/^2000 2 1 24 12.0 5.0/2000 2 1 24 12.0/' $S"
case_ landuse "station row with an extra column" 'more values than the file has stations (2)' \
    "sed -i 's/^2000 1 31 24 1.0 2.0/2000 1 31 24 1.0 2.0 3.0/' $S"
case_ landuse "station series ending two days early" 'ends before the end of the model time: its last date is 1.2.2000 24:0' \
    "sed -i '/^2000 2 [234] /d' $S"
case_ landuse "station series with an end marker two days early" 'ends before the end of the model time: its last date is 1.2.2000 24:0' \
    "sed -i 's/^2000 2 2 24 14.0 6.0/0 0 0 0 0 0/' $S"
# Soil table.
T='1 loam { method = MultipleHorizons; layers = 5; thickness = 0.4; ksat = 2e-6;'
case_ soil "soil ksat below 0" 'ksat = -2e-06 is out of range' "sed -i 's/ksat = 2e-6;/ksat = -2e-6;/' run.txt"
case_ soil "soil ksat 1e308" 'ksat = 1e+308 is out of range' "sed -i 's/ksat = 2e-6;/ksat = 1e308;/' run.txt"
case_ soil "soil ksat glued to text" \
    'Soil table code 1: some values could not be read (control file "run.txt", line 40)' \
    "sed -i 's/ksat = 2e-6;/ksat = 2e-6x;/' run.txt"
case_ soil "soil theta_sat above 1" 'theta_sat = 1.5 is out of range' "sed -i 's/theta_sat = 0.45;/theta_sat = 1.5;/' run.txt"
case_ soil "soil theta_res above theta_sat" 'theta_res = 0.5 is out of range' "sed -i 's/theta_res = 0.06;/theta_res = 0.5;/' run.txt"
case_ soil "soil theta_res below 0" 'theta_res = -0.1 is out of range' "sed -i 's/theta_res = 0.06;/theta_res = -0.1;/' run.txt"
case_ soil "soil Par_n of 1" 'Par_n = 1 is out of range' "sed -i 's/Par_n = 1.4;/Par_n = 1;/' run.txt"
case_ soil "soil alpha below 0" 'alpha = -1.2 is out of range' "sed -i 's/alpha = 1.2;/alpha = -1.2;/' run.txt"
case_ soil "soil thickness below 0" 'thickness = -0.1 is out of range' "sed -i 's/thickness = 0.4;/thickness = -0.1;/' run.txt"
# The fixed-step soil method: a value line written twice in its section
# renamed the storage content file to "0_0".
CODE=17 case_ soil "soil section line written twice" \
    'error in control file "run.txt", line 138: [unsatzon_model] holds more lines than its values ("storage.txt" is left over)' \
    "sed -i '/^0        read control parameter for storage grids/p' run.txt"
# Reservoir rule tables.
case_ routing "rule volumes out of order" 'volumes of the first column must ascend' \
    "add_reservoir . 3 '0 0' '2e6 5' '1e6 3'"
case_ routing "rule outflow below 0" 'the outflow -5.000000 is negative or too large' \
    "add_reservoir . 2 '0 0' '1e9 -5'"
case_ routing "rule outflow 1e308" 'is negative or too large' \
    "add_reservoir . 2 '0 0' '1e9 1e308'"
case_ routing "rule row count beyond the rows" 'declares 2000000000 rows, but 2 follow' \
    "add_reservoir . 2000000000 '0 0' '1e9 1'"
# Inflow and observed-discharge tables.
case_ routing "inflow below 0" 'the discharge -50 m3/s is negative or too large' \
    "sed -i 's/^2000 1 1 3 0.200/2000 1 1 3 -50/' inflow.txt"
case_ routing "inflow 1e308" 'the discharge 1e+308 m3/s is negative or too large' \
    "sed -i 's/^2000 1 1 3 0.200/2000 1 1 3 1e308/' inflow.txt"
case_ routing "inflow word" 'inflow.txt' \
    "sed -i 's/^2000 1 1 3 0.200/2000 1 1 3 word/' inflow.txt"
case_ routing "inflow row with an extra column" 'inflow.txt' \
    "sed -i 's/^2000 1 1 3 0.200/2000 1 1 3 0.200 7/' inflow.txt"
case_ routing "observed rows out of order" 'a row missing or out of order' \
    "awk 'NR == 7 { held = \$0; next } { print } NR == 8 { print held }' observed.txt >o && mv o observed.txt"
case_ routing "observed row missing" 'a row missing or out of order' \
    "sed -i '7d' observed.txt"
case_ routing "observed 1e308" 'is too large' \
    "awk 'NR == 5 { \$5 = \"1e308\" } { print }' observed.txt >o && mv o observed.txt"
case_ routing "observed column beyond the table" 'is beyond the 1 value columns of observed.txt' \
    "sed -i 's/^2 1                 subbasin 2: column 1/2 3                 subbasin 2: column 3/' routing.txt"
case_ routing "observed word" 'error analysing or reading observed.txt' \
    "awk 'NR == 5 { \$5 = \"word\" } { print }' observed.txt >o && mv o observed.txt"
case_ routing "total runoff nan" 'totalrunoff.txt' \
    "awk -F'\t' -v OFS='\t' 'NR == 6 { \$6 = \"nan\" } { print }' totalrunoff.txt >t && mv t totalrunoff.txt"
# --- routing
# Routing values that would make or take water where none is: each stops
# naming the control file and line of its entry (and the table's line for a
# table value).
RL='in routing description 1 (TG 1), control file "routing.txt", line 91'
CODE=42 case_ routing "constant inflow below 0" \
    "the constant inflow -0.5 m3/s of the inflow entry ZL 2 is negative or too large $RL" \
    "sed -i 's/mode = constant 0.5/mode = constant -0.5/' routing.txt"
CODE=38 case_ routing "abstraction maximum below 0" \
    "abstraction 2: the maximum abstraction Amax = -1 is negative, $RL" \
    "sed -i 's/^TG 1 (AE=8.0, AErel=1.0)/& AL 2 (mode = extern al2.txt 0 0.5 -1 mm)/' routing.txt"
CODE=38 case_ routing "abstraction share below 0" \
    "abstraction 2: the share f = -0.5 is negative, $RL" \
    "sed -i 's/^TG 1 (AE=8.0, AErel=1.0)/& AL 2 (mode = extern al2.txt 0 -0.5 1 mm)/' routing.txt"
pump_table() {
    { echo "YY MM DD HH q"
      local d h; for d in 1 2; do for h in $(seq 1 24); do
          echo "2000 1 $d $h $([ "$d $h" = "1 5" ] && echo -0.3 || echo 0.1)"; done; done; } >pump.txt
}
CODE=38 case_ routing "abstraction table value below 0" \
    "abstraction 2: negative value (-0.3) in column 1 of pump.txt, line 6, at 1.1.2000, 5:0 h, $RL" \
    "pump_table; sed -i 's/^TG 1 (AE=8.0, AErel=1.0)/& AL 2 (mode = from_file input_file = pump.txt column = 1 output = al2.txt)/' routing.txt"
CODE=29 DETAIL="TargetCap = nan" case_ routing "rule value not a number" \
    'rule table of reservoir 1 ([abstraction_rule_reservoir_1], control file "routing.txt", line 119): value 1 is no finite number in the line:' \
    "add_reservoir . 2 '0 0' '1e9 1' 'TargetCap = nan'"

# Surface routing section read by position: a line written twice shifts the
# values after it into the wrong keys, and each stops with code 17 naming
# the control file and the line as the user wrote them (the program reads a
# copy without the five comment lines at the top).
R=run.txt
SR='SurfaceRoutingModel: value'
CF='error in control file "run.txt", line'
CODE=17 case_ surfrout "surface routing flux write code twice" \
    "$CF 190, maximum iteration error for A_NL [m] in ; $SR 0 is out of range (above 0)" \
    "sed -i '/^fluxes.mpr/{n;p}' $R"
CODE=17 case_ surfrout "surface routing A_NL error twice" \
    "$CF 191, maximum iteration steps for A_NL in ; $SR \"0.001\" is not an integer" \
    "sed -i '/^0.001    maximum/p' $R"
CODE=17 case_ surfrout "surface routing velocity steps 0" \
    "$CF 193, maximum iteration steps for velocity in ; $SR 0 is out of range (1 or more)" \
    "sed -i 's/^200      maximum/0 maximum/' $R"
CODE=17 case_ surfrout "surface routing longest sub time step twice" \
    "$CF 196, minimum flow depth to take into account the roughness of the crops [m] in ; $SR 3600 is out of range (0 ... 100 m)" \
    "sed -i 's/^60       maximum sub/3600 maximum sub/; /^3600 maximum sub/p' $R"
CODE=17 case_ surfrout "surface routing crop depth twice" \
    "$CF 197, Concentration factor [1/1] in ; $SR 0 is out of range (above 0)" \
    "sed -i 's/^1.0      concentration factor/1 concentration factor/; /^0.0      minimum/p' $R"
CODE=17 case_ surfrout "surface routing storage-grid flag twice" \
    "$CF 199, name of the surface storage statistics; $SR 0 is out of range (a file name, not a number)" \
    "sed -i '/^0        read storage/p' $R"
# Regression series (method 2) and grid lists (method 9): each row is read
# whole, and a bad one stops with code 49 naming the file, its row and the
# column.
G=temperature_grids.txt
CODE=49 case_ regress "regression coefficient glued to text" \
    'error reading regression file temperature.reg, row 3, column 6 (b1): value "-0.01x" is not a number' \
    "sed -i 's/^2000 1 2 0 10 -0.01 /2000 1 2 0 10 -0.01x /' temperature.reg"
CODE=49 case_ regress "regression coefficient nan" \
    'error reading regression file temperature.reg, row 2, column 5 (a1): value "nan" is not a number' \
    "sed -i 's/^2000 1 1 0 10 /2000 1 1 0 nan /' temperature.reg"
CODE=49 case_ regress "regression hour a word" \
    'error reading regression file temperature.reg, row 4, column 4 (hour): value "noon" is not a number' \
    "sed -i 's/^2000 1 3 0 10 /2000 1 3 noon 10 /' temperature.reg"
CODE=49 case_ regress "regression row cut short" \
    'error reading regression file temperature.reg, row 4, the row holds 6 of 15 numbers' \
    "sed -i 's/^2000 1 3 0 10 .*/2000 1 3 0 10 -0.01/' temperature.reg"
CODE=49 case_ gridlist "grid list day glued to text" \
    "error reading grid list file $G, row 7, column 3 (day): value \"2x\" is not a number" \
    "sed -i 's/^2000 1 2 0 t2.asc/2000 1 2x 0 t2.asc/' $G"
CODE=49 case_ gridlist "grid list month a word" \
    "error reading grid list file $G, row 6, column 2 (month): value \"word\" is not a number" \
    "sed -i 's/^2000 1 1 0 t1.asc/2000 word 1 0 t1.asc/' $G"
CODE=49 case_ gridlist "grid list hour nan" \
    "error reading grid list file $G, row 8, column 4 (hour): value \"nan\" is not a number" \
    "sed -i 's/^2000 1 3 0 t3.asc/2000 1 3 nan t3.asc/' $G"
CODE=49 case_ gridlist "grid list row cut short" \
    "error reading grid list file $G, row 7, the row ends before column 4 (hour)" \
    "sed -i 's/^2000 1 2 0 t2.asc/2000 1 2/' $G"
# A grid list is read through the run at start-up, before any output: one
# that ends a day early, leaves a day out, repeats or goes back, or names a
# grid that is not there stops, naming the list and its row.
CODE=51 case_ gridlist "grid list ending a day early" \
    "grid list file $G ends before the end of the model time: its last date is 2.1.2000 0:0 (row 7)" \
    "sed -i '/^2000 1 3 0 t3.asc/,\$d' $G"
CODE=52 DETAIL="  -> temperature ($G): 3.1.2000 0:00, a step of 2880 minutes" case_ gridlist "grid list with a day left out" \
    "the meteorological inputs do not step together" \
    "sed -i '/^2000 1 2 0 t2.asc/d' $G"
CODE=73 case_ gridlist "grid list with a duplicated date" \
    "grid list file $G, row 8: the date 2.1.2000 0:0 follows the date 2.1.2000 0:0 of the row before after 0 minutes" \
    "sed -i '/^2000 1 2 0 t2.asc/p' $G"
CODE=73 case_ gridlist "grid list going back" \
    "grid list file $G, row 8: the date 1.1.2000 0:0 follows the date 2.1.2000 0:0 of the row before after -1440 minutes" \
    "sed -i 's/^2000 1 3 0 t3.asc/2000 1 1 0 t3.asc/' $G"
CODE=21 case_ gridlist "grid list naming a missing grid" \
    "t3.asc cannot be opened" "rm t3.asc"
# A listed grid of another extent that leaves zone cells beyond it, 30 km
# east of the catchment.
CODE=22 case_ gridlist "listed grid east of the catchment" \
    "t2.asc (grid list file $G, row 7) does not cover the zone grid" "sed -i 's/^xllcorner 0/xllcorner 30000/' t2.asc"
# Irrigation table: every value whole and in its range; the entry's message
# stops with code 29, the file, line and key on the line below it.
I=irrigation.txt
IC='(control file "irrigation.txt", line'
CODE=29 DETAIL="$IC 60: value \"25mm\" is not a number)" \
    case_ irrigation "irrigation amount glued to text" 'for irrigation code 1 month[1] or day[1] or amount[1] could not be read' \
    "sed -i 's/^7 1 25 7 8 25/7 1 25mm 7 8 25/' $I"
CODE=29 DETAIL="$IC 60: amount[1] = -25 is out of range (0 or more mm/day))" \
    case_ irrigation "irrigation amount below 0" 'for irrigation code 1 month[1] or day[1] or amount[1] could not be read' \
    "sed -i 's/^7 1 25 7 8 25/7 1 -25 7 8 25/' $I"
CODE=29 DETAIL="$IC 60: month[1] = 13 is out of range (1 ... 12))" \
    case_ irrigation "irrigation month 13" 'for irrigation code 1 month[1] or day[1] or amount[1] could not be read' \
    "sed -i 's/^7 1 25 7 8 25/13 1 25 7 8 25/' $I"
CODE=29 DETAIL="$IC 58: value \"nan\" is not a number)" \
    case_ irrigation "irrigation suction nan" 'for irrigation code 1: psi_dry or psi_wet could not be read correctly' \
    "sed -i 's/^1 plot 1 2 30 50/1 plot 1 2 nan 50/' $I"
CODE=29 DETAIL="$IC 58: value \"1.5\" is not an integer)" \
    case_ irrigation "irrigation method 1.5" 'for irrigation code 1: code, name, method, or origin could not be read correctly' \
    "sed -i 's/^1 plot 1 2 30 50/1 plot 1.5 2 30 50/' $I"
CODE=29 DETAIL="$IC 61: value \"[radiation_correction]\" is not a number)" \
    case_ irrigation "irrigation event count beyond the events" 'for irrigation code 1 month[5] or day[5] or amount[5] could not be read' \
    "sed -i '/^1 plot 1 2 30 50/{n;s/^4\$/5/}' $I"

# --- control file structure and values
# A damaged header, a line lost or written twice in a section read by
# position, braces that do not balance, a number outside its physical range
# or not finite, and a code between two table codes: each stops with code 17
# (a code 31 for the land-use cell) naming the file and the line the user
# wrote (the preprocessed copy is read without the five comment lines).
CF='error in control file "landuse_days.txt", line'
SF='error in control file "run.txt", line'
CODE=31 case_ landuse "land-use code between two codes" \
    'grid landuse (landuse_days_landuse.asc) holds 11.5 in row 2, column 2: a code must be a whole number' \
    "awk 'NR == 8 { \$2 = \"11.5\" } { print }' landuse_days_landuse.asc >g && mv g landuse_days_landuse.asc"
# A zone code between two codes counted in one zone in the statistics and
# in the other in the soil tables; shown as written, not rounded.
CODE=3 case_ landuse "zone code between two codes" \
    'zone grid landuse_days_zones.asc holds 1.9999999 in row 2, column 3: a zone code must be a whole number' \
    "awk 'NR == 8 { \$3 = \"1.9999999\" } { print }' landuse_days_zones.asc >g && mv g landuse_days_zones.asc"
CODE=17 case_ soil "header without its closing bracket" \
    "$SF 138: \"[heat_transfer\" looks like a section header but is none" "sed -i 's/^\[heat_transfer\]/[heat_transfer/' run.txt"
CODE=17 case_ soil "header without its opening bracket" \
    "$SF 138: \"heat_transfer]\" looks like a section header that lost its \"[\"" \
    "sed -i 's/^\[heat_transfer\]/heat_transfer]/' run.txt"
# Optional: misspelt, the soil model would run without its heat transfer.
CODE=17 case_ soil "header misspelt" \
    "$SF 138: [heat_trasnfer] is no section of this program" "sed -i 's/^\[heat_transfer\]/[heat_trasnfer]/' run.txt"
CODE=17 case_ landuse "positional line written twice" \
    "$CF 19: [coordinates] holds more lines than its values (\"1\" is left over)" \
    "sed -i '/^47.5     latitude/p' $L"
CODE=17 case_ landuse "positional line lost before key lines" \
    "$CF 10, minutes to the end of the interval in [output_interval]: the section ends before this value (found a key line)" \
    "sed -i '/^0        third switch/d' $L"
CODE=17 case_ landuse "positional line lost at the end of a section" \
    "$CF 31, end year in ; defaults: the section ends before this value (found [landuse_table])" \
    "sed -i '/^3     end day/d' $L"
CODE=17 case_ soil "positional line written twice at the end of a sub-model section" \
    "$SF 170: [heat_transfer] holds more lines than its values (\"0\" is left over)" \
    "sed -i '/^se.stack\$/{n;p}' run.txt"
CODE=17 case_ landuse "table count written twice" \
    "$CF 46: [soil_table] holds more lines than its values (\"0\" is left over)" \
    "sed -i '/^0        number of soil types/p' $L"
CODE=17 case_ landuse "table brace doubled" \
    "$CF 34: the \"{\" of this line is not closed before section [soil_table]" \
    "sed -i 's/^11 meadow {/11 meadow {{/' $L"
CODE=17 case_ landuse "table brace dropped" \
    "$CF 34: the \"{\" of this line is not closed before section [soil_table]" \
    "sed -i '36s/ }\$//' $L"
CODE=17 case_ landuse "positional value out of range" \
    "$CF 15, geographic latitude; defaults: 1e+11 is out of range (-90 ... 90: degrees north)" \
    "sed -i 's/^47.5     latitude/99999999999 latitude/' $L"
CODE=29 DETAIL='RootDepth = 1e+308 is out of range (0 ... 100: metres)' case_ landuse "table value out of range" \
    'landuse table code 11: some values could not be read' \
    "sed -i 's/RootDepth = 0.4 0.6 0.6 0.4;/RootDepth = 0.4 1e308 0.6 0.4;/' $L"
CODE=17 case_ landuse "grid key value out of range" \
    '[standard_grids] grid 4 (albedo), defaultValue: 1e+11 is out of range' \
    "sed -i 's/defaultValue = 0.2/defaultValue = 1e11/' $L"
CODE=17 case_ landuse "switch -1" 'irrigation switch in [irrigation]; defaults: -1 is out of range (0 ... 1: a switch, 0 or 1)' \
    "sed -i 's/^0        no irrigation/-1       no irrigation/' $L"
CODE=10 DETAIL='error in channel network density[1] for unsatzon_model: value inf is not a finite number' \
    case_ soil "subbasin table value inf" 'FATAL' \
    "sed -i 's/^0.5 0.5  channel network density/inf 0.5  channel network density/' run.txt"
CODE=17 case_ soil "empty key value" '[unsatzon_tuning] max_error: value missing' \
    "sed -i 's/^max_error = 0.0001/max_error = /' run.txt"
CODE=17 case_ landuse "search radius -1" \
    "$CF 116, maximum distance in ; temperature: -1 is out of range (above 0 ... 1e+08: a search radius" \
    "sed -i '116s/^100000\$/-1/' $L"
CODE=17 case_ landuse "grid fill code -1" \
    '[standard_grids] grid 1 (landuse), fillcode: -1 is out of range (0 ... 2: 0 no filling' \
    "sed -i 's/^landuse_days_landuse.asc landuse 0 /landuse_days_landuse.asc landuse -1 /' $L"
CODE=17 case_ landuse "write code 100000" \
    "$CF 110, grid write code for result grid in ; temperature: 100000 is out of range (0 ... 9999: a write code" \
    "sed -i 's/^2       write code: every step/100000  write code: every step/' $L"

# --- other inputs and stops
# Inputs outside the control file's values: each stops naming the file and
# what differs in it, or warns with the value as given and runs on.
# warn_case <setup> <name> <text of the warning> <edit...>: the run ends
# with status 0 and the warning on its console.
warns=0
warn_case() {
    local setup=$1 name=$2 expected=$3
    shift 3
    warns=$((warns + 1))
    in_part "$warns" || return 0
    local np dir="warn_$name"
    dir=${dir// /_}
    for np in 1 2; do
        "setup_$setup" "$dir"
        (cd "$dir" && eval "$@") || { fail "$name: the edit failed"; return; }
        run_setup "$setup" "$dir" "$np"
        [ "$COUNT_ONLY" = 1 ] && continue
        [ "$status" -eq 0 ] || { fail "$name on $np instance(s): status $status"; tail -n 5 "$dir/out.txt"; }
        grep -qF -- "$expected" "$dir/out.txt" || fail "$name on $np instance(s): no '$expected'"
    done
}
# Three variables read from the same kind of station file (t2 and t3 copies
# of the temperature's), so that one of them can step otherwise.
three_variables() {
    sed -i -e '/^\[meteo_data_count\]$/{n;s/^1$/3/}' -e '/^\[meteo_names\]$/{n;s/^temperature$/temperature\nt2\nt3/}' $L
    local v
    for v in t2 t3; do
        awk '/^\[temperature\]$/ { f = 1 } /^\[routing_model\]$/ { f = 0 } f' $L |
            sed -e "s/^\[temperature\]/[$v]/" -e "s/^$S/$v.txt/" -e "s/^temperature\.asc/$v.asc/" \
                -e "s/^temperature_stat\.txt/${v}_stat.txt/" >>$L
        cp $S $v.txt
    done
}
CODE=49 case_ landuse "station file without station columns" \
    'station file landuse_days_stations.txt of temperature has no station: its second row holds the date headings' \
    "sed -i -e '2s/.*/YY MM DD HH/' -e '3s/.*/X X X X/' -e '4s/.*/Y Y Y Y/' -e 's/^\(2000 [0-9]* [0-9]* 24\) .*/\1/' $S"
warn_case landuse "speed file abc" \
    'MpiSpeedFactor.dat holds "abc" where the time of instance 0 (a number above 0) is expected' \
    "echo abc >MpiSpeedFactor.dat"
warn_case landuse "speed file 0" \
    'MpiSpeedFactor.dat holds "0" where the time of instance 0 (a number above 0) is expected' \
    "echo 0 >MpiSpeedFactor.dat"
# A grid of another raster than the zone grid is resampled; one that leaves
# zone cells beyond its extent stops with both headers side by side.
HEADER='its header beside that of the zone grid:'
CODE=22 DETAIL='xllcorner     1000                      0   <- differs' case_ landuse "land-use grid shifted one cell" \
    "grid landuse_days_landuse.asc does not cover the zone grid landuse_days_zones.asc: 4 zone cell(s) lie beyond its extent (the first in row 1, column 1); $HEADER" \
    "sed -i 's/^xllcorner 0/xllcorner 1000/' landuse_days_landuse.asc"
CODE=22 DETAIL='cellsize      500                         1000   <- differs' case_ landuse "elevation of cell size 500" \
    "grid landuse_days_elevation.asc does not cover the zone grid landuse_days_zones.asc: 18 zone cell(s) lie beyond its extent" \
    "sed -i 's/^cellsize 1000/cellsize 500/' landuse_days_elevation.asc"
CODE=22 DETAIL='cellsize      250                       1000   <- differs' case_ landuse "land-use grid of cell size 250" \
    "grid landuse_days_landuse.asc does not cover the zone grid landuse_days_zones.asc: 23 zone cell(s) lie beyond its extent" \
    "sed -i 's/^cellsize 1000/cellsize 250/' landuse_days_landuse.asc"
# t3 lacks the row of 30 January: after the step of 29 January its next
# row comes two days on, the next one day. Each series is read through
# the run's time at the start, so this stops before the first step, naming
# the two steps that differ.
CODE=73 case_ landuse "station file of another time step" \
    'station file t3.txt, row 9: the date 1.2.2000 24:0 lies 1440 minutes after the date 31.1.2000 24:0 of the row before, but the series steps by 2880 minutes from 29.1.2000 24:0 to 31.1.2000 24:0 (a row missing or out of order)' \
    "three_variables && sed -i '/^2000 1 30 24 /d' t3.txt"
# At the start as well: a gap inside the series (it stopped at step 3),
# and a series without any valid value in the run's time (every cell took
# the lower replacement, -60 degrees, on every day).
CODE=73 case_ landuse "station series with a gap" \
    'station file landuse_days_stations.txt, row 9: the date 1.2.2000 24:0 lies 2880 minutes after the date 30.1.2000 24:0 of the row before, but the series steps by 1440 minutes' \
    "sed -i '/^2000 1 31 24 /d' $S"
CODE=49 case_ landuse "station series without a valid value" \
    'station file landuse_days_stations.txt holds no valid value of temperature from 29.1.2000 24:0 to 3.2.2000 24:0 (rows 7 to 12)' \
    "sed -i 's/^\\(2000 [12] [0-9]* 24\\) .*/\\1 -9999 -9999/' $S"
CODE=31 DETAIL='land use 13 in grid landuse_days_landuse.asc_2000020124 (landuse1)' \
    case_ landuse "code error in the re-read dated land-use grid" 'Exception 31 caught at top level' \
    "sed -i '8s/^11 12/11 13/' landuse_days_landuse.asc_2000020124"
CODE=51 DETAIL='[model_time] of landuse_days.txt: the start date 30.2.2000 does not exist; the run takes 29.2.2000 instead' \
    case_ landuse "start date 30 February" 'Exception 51 caught at top level' \
    "sed -i -e 's/^29    start day/30    start day/' -e 's/^1     start month/2     start month/' -e 's/^2     end month/3     end month/' $L"
CODE=21 DETAIL='line 79 of the control file landuse_days.txt names "Z dir/zones.asc": a file name in the control file ends at the first blank' \
    case_ landuse "zone grid path with a blank" \
    'error opening Z (No such file or directory) (named in control file "landuse_days.txt", line 79, [zone_grid])' \
    "mkdir 'Z dir' && mv landuse_days_zones.asc 'Z dir/zones.asc' && sed -i 's#^landuse_days_zones.asc\$#Z dir/zones.asc#' $L"
CODE=7 case_ landuse "zone grid of nodata only" 'all cells in the zone grid landuse_days_zones.asc are NODATA!' \
    "awk 'NR <= 6 { print; next } { gsub(/[0-9]+/, \"-9999\"); print }' landuse_days_zones.asc >z && mv z landuse_days_zones.asc"
# A grid or state file that cannot be opened (missing, or a directory)
# stops with code 21 naming the file, the reason, and the control file,
# line and key that named it; a file of a warm start names the read switch
# that asked for it as well (the storage content file stops with code 64).
# The soil control file of the table reads its start state with the switch
# at 1: it names theta.stack first, and with the stored stacks and grids
# there the storage content file.
NAMED='(named in control file "landuse_days.txt", line'
SN='(named in control file "run.txt", line'
SWITCH='(read because control file "run.txt", line 136, read control parameter for storage grids for ; unsatzon_model is 1)'
WARM="sed -i 's/^0        read control parameter for storage grids/1        read control parameter for storage grids/' run.txt"
CODE=21 case_ landuse "standard grid file missing" \
    "still error opening landuse_days_landuse.asc - no retry. (No such file or directory) $NAMED 88, [standard_grids] grid 1 (landuse))" \
    "rm landuse_days_landuse.asc"
CODE=21 case_ landuse "elevation model path a directory" \
    "still error opening landuse_days_elevation.asc - no retry. (Is a directory) $NAMED 81, [elevation_model])" \
    "rm landuse_days_elevation.asc && mkdir landuse_days_elevation.asc"
CODE=21 case_ landuse "variable grid file missing" \
    "still error opening absent.asc - no retry. (No such file or directory) $NAMED 94, [variable_grids] grid 1 (extra))" \
    "sed -i '/^\[variable_grids\]\$/{n;s/^0\$/1\nabsent.asc extra 0 0\n0\n1/}' $L"
CODE=21 case_ soil "warm-start stack missing" \
    "error opening theta.stack (No such file or directory) $SN 80, name of the Theta_stacks in ; unsatzon_model) $SWITCH" \
    "$WARM"
CODE=21 case_ soil "warm-start grid a directory" \
    "still error opening gwlevel.asc - no retry. (Is a directory) $SN 94, name of the GWLEVEL-Grids in ; unsatzon_model) $SWITCH" \
    "start_state . 0.3 0 && rm gwlevel.asc && mkdir gwlevel.asc && $WARM"
CODE=64 case_ soil "warm-start storage content file missing" \
    "error opening storage content file storage.txt_0 $SN 137, name of the storage content file ; unsatzon_model) $SWITCH" \
    "start_state . 0.3 0 && $WARM"
# The example's warm start: the snow and interception models name their own
# switches; with the soil model's switch at 3 the routing reads the storage
# content file the soil model's section names.
EN='(named in control file "upper_sure.txt", line'
EB='(read because control file "upper_sure.txt", line'
CODE=64 case_ example "warm-start storage content file missing for the routing" \
    "error opening storage content file storage.txt_0 $EN 428, name of the storage content file ; unsatzon_model) $EB 427, read control parameter for storage grids for ; unsatzon_model is 3)" \
    "rm storage.txt_0 && sed -i 's/^1        read control: the start state read/3        read control: the start state read/' upper_sure.txt"
CODE=21 case_ example "warm-start snow grid missing" \
    "still error opening snow_age.asc - no retry. (No such file or directory) $EN 468, Name of the snow age grid for ; snow_model) $EB 485, readgrid forr storage grids for ; snow_model is 1)" \
    "rm snow_age.asc"
CODE=21 case_ example "warm-start interception grid a directory" \
    "still error opening interception_storage.asc - no retry. (Is a directory) $EN 552, name interception storage grid for ; interception_model) $EB 556, readgrid parameter for ; interception_model is 1)" \
    "rm interception_storage.asc && mkdir interception_storage.asc"

# SIGTERM ends the run at the next step boundary: the control-point files
# and the lake's balance table hold a row for every finished step (they
# buffer their rows between flushes), the FATAL line names the signal and
# the steps. The example catchment, two years daily, ended after 20 steps.
if [ "$COUNT_ONLY" != 1 ] && in_stops_part; then
    for np in 1 2; do
        rm -rf stop && mkdir -p stop/run stop/meteo
        cp -r "$SRC"/examples/grids stop/run/ && cp "$SRC"/examples/meteo/* stop/meteo/ &&
            cp "$SRC"/examples/state/* stop/run/ && cp "$SRC"/examples/upper_sure.txt stop/run/
        echo 1 >stop/run/MpiSpeedFactor.dat
        (cd stop/run && export OMPI_MCA_odls_base_sigkill_timeout=60 &&
            exec "$MPIRUN" --oversubscribe -np "$np" "$PROGRAM" upper_sure.txt >out.txt 2>&1 </dev/null) &
        pid=$!
        deadline=$((SECONDS + 600))
        while [ "$SECONDS" -lt "$deadline" ]; do
            [ "$(grep -c "routing_model .*(time of meteo data)" stop/run/out.txt 2>/dev/null)" -ge 20 ] && break
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        # The signal goes to the instances themselves, as a batch system
        # sends it to every process of a job: mpirun told to end a job stops
        # reading its console, and an instance may then block on a line it
        # writes before it reaches the step boundary.
        rundir=$(cd stop/run && pwd)
        for p in $(pgrep -x quorv); do
            [ "$(readlink "/proc/$p/cwd")" = "$rundir" ] && kill -TERM "$p" 2>/dev/null
        done
        wait "$pid"
        status=$?
        what="SIGTERM on $np instance(s)"
        [ "$status" -ne 0 ] || fail "$what: status 0"
        # Instance 0 shows the reason on its error output as well as through
        # its messages, and writes it to its diagnostics file: how much of
        # the console mpirun still passes on once it was told to end the job
        # varies with the load (once, twice or not at all).
        reason="the run was ended by the signal SIGTERM after [0-9]* finished step(s)"
        line=$(grep -o "FATAL: $reason" stop/run/out.txt | head -n 1)
        [ -n "$line" ] || line=$(grep -o "$reason" stop/run/Quorv_Diag_0.xml | head -n 1)
        [ -n "$line" ] || { fail "$what: no FATAL line naming the signal and the steps"; tail -n 5 stop/run/out.txt; continue; }
        steps=$(echo "$line" | grep -o "after [0-9]*" | grep -o "[0-9]*")
        [ "$steps" -ge 20 ] || fail "$what: only $steps steps finished"
        for f in etr hhyd interflow other qbottom theta; do
            rows=$(($(wc -l <"stop/run/$f.txt") - 1))
            [ "$rows" -eq "$steps" ] || fail "$what: $f.txt holds $rows rows for $steps finished steps"
        done
        # The lake's table: three header lines, then a row per routing
        # sub-step; the days it holds are the steps.
        days=$(awk 'NR > 3 { print $1, $2, $3 }' stop/run/upper_sure_lake.txt | sort -u | wc -l)
        [ "$days" -eq "$steps" ] || fail "$what: the lake table holds $days days for $steps finished steps"
        tail -n 1 stop/run/Quorv_Diag_0.xml | grep -qx "</Diag>" || fail "$what: diagnostics file not closed"
    done
fi

echo "$exit0 of $cases cases end with status 0 on one instance"

# --- legitimate inputs at their limits run, with the values they imply ------------------
if [ "$COUNT_ONLY" != 1 ] && in_part 0; then
    # A step on which no station of the temperature has a value: on the
    # first step there is no grid to keep, and the run stops naming the
    # variable and the date (the missing marker -N-1 went through the
    # limits and every cell took the lower replacement, -60); on a later
    # step the grid keeps the previous step's values, with a warning. The
    # same for inverse distance weighting (1) and the splines (7), whose
    # field over stations without a value would be nodata in every cell.
    # Each row: the method, then the zone means of 30 January undamaged
    # (1: inverse distance of 10 and 4 as in the reference run; 7: as an
    # undamaged run of the splines gives it, its 31 January being
    # 1.222 1.778 1.500).
    # run_missing <method> <np> <edit of the station file>
    run_missing() {
        setup_landuse missing
        sed -i "/^\[temperature\]\$/{n;s/^1       inverse distance\$/$1       method/}" missing/$L
        grep -q "^$1       method\$" missing/$L || fail "method $1: the method line was not changed"
        sed -i -e "$3" missing/$S
        run_setup landuse missing "$2"
    }
    while read -r method day30; do
        for np in 1 2; do
            run_missing "$method" "$np" 's/^2000 1 29 24 6.0 3.0/2000 1 29 24 -9999 -9999/'
            what="method $method, every station missing on the first step on $np instance(s)"
            [ "$status" -eq 49 ] || fail "$what: status $status"
            grep -q "FATAL: every station of temperature is missing on 29.1.2000 24:00 (.*), the first step of the run" \
                missing/out.txt || fail "$what: the stop does not name the variable and the date"
            run_missing "$method" "$np" 's/^2000 1 31 24 1.0 2.0/2000 1 31 24 99999 -99999/'
            what="method $method, every station missing on a later step on $np instance(s)"
            [ "$status" -eq 0 ] || { fail "$what: status $status"; tail -n 5 missing/out.txt; continue; }
            [ "$(awk '$3 == 30 { print $5, $6, $7 }' missing/temperature_stat.txt)" = \
                "$(awk '$3 == 31 { print $5, $6, $7 }' missing/temperature_stat.txt)" ] ||
                fail "$what: 31 January does not keep the values of 30 January"
            [ "$(awk '$3 == 30 { print $5, $6, $7 }' missing/temperature_stat.txt)" = "$day30" ] ||
                fail "$what: 30 January changed"
            cmp -s missing/temperature_20000130.2400 missing/temperature_20000131.2400 ||
                fail "$what: the grid of 31 January differs from that of 30 January"
            [ "$(grep -c "every station of temperature is missing on" missing/Quorv_Diag_0.xml)" -eq 1 ] ||
                fail "$what: not one warning for the step without a station"
        done
    done <<'END'
1 8.666 5.334 7.000
7 8.668 5.332 7.000
END

    # A scenario row is read whole: a summand of 1 K in every month raises
    # every zone mean by exactly 1 (reference 5.333 3.667 4.500 on 29 January).
    setup_landuse scenario
    sed -i '123s/^0$/1\n1\n1\n0 0 1 1 1 1 1 1 1 1 1 1 1 1 one kelvin warmer/' scenario/$L
    run_setup landuse scenario 2
    [ "$status" -eq 0 ] || fail "scenario of +1 K: status $status"
    [ "$(awk '$3 == 29 { print $5, $6, $7 }' scenario/temperature_stat.txt)" = "6.333 4.667 5.500" ] ||
        fail "scenario of +1 K: 29 January is not 1 K warmer"

    # The rows the strict readers take are the values used: T = 10 - 0.01 z
    # from the regression file on the elevations 400 ... 470 and
    # 390 ... 460 m, and the grid listed for 2 January (all 2) from the list.
    for setup in regress gridlist; do
        setup_$setup values_$setup
        run_setup "$setup" "values_$setup" 2
        [ "$status" -eq 0 ] || fail "$setup values: status $status"
        cells=$(awk 'NR > 6 { printf "%s ", $0 }' "values_$setup/temperature_20000102.0000" | tr -s '\t ' '  ')
        case $setup in
        regress) expected="6 5.9 5.8 5.7 5.6 5.5 5.4 5.3 6.1 6 5.9 5.8 5.7 5.6 5.5 5.4 " ;;
        gridlist) expected="2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 " ;;
        esac
        [ "$cells" = "$expected" ] || fail "$setup values: 2 January is '$cells'"
    done
fi

# --- how a run ends from outside -------------------------------------------------------
if [ "$COUNT_ONLY" != 1 ] && in_part 1; then
    # A diagnostics file in use by another run is left as it is.
    setup_landuse busy
    echo "the other run's messages" >busy/Quorv_Diag_0.xml
    # The holder is one process (the lock on a descriptor of the shell that
    # becomes the sleep), so that ending it frees the file; it holds the lock
    # longer than the slowest start of the run that must find it taken.
    (cd busy && exec 9<Quorv_Diag_0.xml && flock 9 && exec sleep 300) &
    holder=$!
    for _ in $(seq 1 50); do
        (cd busy && flock -n Quorv_Diag_0.xml true) || break
        sleep 0.1
    done
    (cd busy && timeout 120 "$MPIRUN" --oversubscribe -np 1 "$PROGRAM" landuse_days.txt >out.txt 2>&1 </dev/null)
    status=$?
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    [ "$status" -ne 0 ] || fail "diagnostics file in use: status 0"
    grep -q "FATAL: the diagnostics file Quorv_Diag_0.xml is in use by another run" busy/out.txt ||
        fail "diagnostics file in use: no reason shown"
    [ "$(cat busy/Quorv_Diag_0.xml)" = "the other run's messages" ] || fail "diagnostics file in use: it was written"
    [ -e busy/landuse_days.txt.intern ] && fail "diagnostics file in use: the control file was preprocessed"

    # An output directory in use by another run (it holds quorv.lock): the
    # preprocessed control file that run reads is left as it was, and no
    # fresh copy is left behind under a temporary name.
    for np in 1 2; do
        setup_landuse claimed
        echo "the other run's copy" >claimed/landuse_days.txt.intern
        # One process holds the lock, so that ending it frees the directory
        # for the next round.
        (exec 9>claimed/quorv.lock && flock 9 && exec sleep 300) &
        holder=$!
        for _ in $(seq 1 50); do
            (cd claimed && flock -n quorv.lock true) || break
            sleep 0.1
        done
        (cd claimed && timeout 120 "$MPIRUN" --oversubscribe -np "$np" "$PROGRAM" landuse_days.txt \
            >out.txt 2>&1 </dev/null)
        status=$?
        kill "$holder" 2>/dev/null
        wait "$holder" 2>/dev/null
        what="output directory in use on $np instance(s)"
        [ "$status" -ne 0 ] || fail "$what: status 0"
        grep -q "FATAL: the output directory .*claimed/ is in use by another run" claimed/out.txt ||
            fail "$what: no reason shown"
        [ "$(cat claimed/landuse_days.txt.intern)" = "the other run's copy" ] ||
            fail "$what: the preprocessed control file was rewritten"
        ls claimed | grep -q 'landuse_days\.txt\.intern\.' && fail "$what: a temporary copy was left behind"
    done

    # Temporary outputs left by a run killed while it wrote are removed at
    # the start; those of a process that still runs stay.
    setup_landuse stale
    sleep 0 & dead=$!
    wait "$dead"
    sleep 300 & alive=$!
    touch "stale/lai.asc.$dead.tmp" "stale/lai.asc.$alive.tmp" stale/notes.tmp \
        "stale/landuse_days.txt.intern.$dead.tmp"
    run_setup landuse stale 1
    [ "$status" -eq 0 ] || fail "stale temporary files: status $status"
    [ -e "stale/lai.asc.$dead.tmp" ] && fail "stale temporary files: the dead run's file is still there"
    [ -e "stale/landuse_days.txt.intern.$dead.tmp" ] &&
        fail "stale temporary files: the dead run's copy of the control file is still there"
    [ -e "stale/lai.asc.$alive.tmp" ] || fail "stale temporary files: a running process's file was removed"
    [ -e stale/notes.tmp ] || fail "stale temporary files: a file of another kind was removed"
    kill "$alive"

    # A symbol error stops the preprocessing before the output directory is
    # claimed: the copy under the target name (another run may read it) is
    # left as it is, and no part of the fresh copy stays behind.
    setup_landuse symbol
    echo "the other run's copy" >symbol/landuse_days.txt.intern
    sed -i '1i x $undefined' symbol/landuse_days.txt
    run_setup landuse symbol 2
    [ "$status" -eq 17 ] || fail "undefined symbol: status $status"
    grep -qF 'undefined symbol at line 1 (control file "landuse_days.txt")' symbol/out.txt ||
        fail "undefined symbol: no reason shown"
    [ "$(cat symbol/landuse_days.txt.intern)" = "the other run's copy" ] ||
        fail "undefined symbol: the preprocessed control file was rewritten"
    ls symbol | grep -q 'landuse_days\.txt\.intern\.' && fail "undefined symbol: a part of the copy was left behind"

    # SIGTERM: twenty years of daily steps, ended after three seconds.
    setup_landuse term
    sed -i -e "s/^2000  end year/2019  end year/" -e "s/^landuse_days_landuse.asc landuse 0 periodicity = 2 M 1/landuse_days_landuse.asc landuse 0/" \
        term/landuse_days.txt
    python3 - term/landuse_days_stations.txt <<'END'
import datetime, sys
name = sys.argv[1]
head = open(name).read().splitlines()[:5]
day = datetime.date(2000, 1, 28)
rows = []
while day <= datetime.date(2019, 2, 4):
    rows.append(f"{day.year} {day.month} {day.day} 24 {day.day % 7}.0 {day.month % 5}.0")
    day += datetime.timedelta(days=1)
open(name, "w").write("\n".join(head + rows) + "\n")
END
    for np in 1 2; do
        rm -f term/Quorv_Diag_0.xml term/out.txt
        # mpirun passes the signal on to every instance and kills what still
        # runs a grace time later, one second by default: on a loaded machine
        # an instance may not even be scheduled within it. A batch system
        # gives its jobs longer; so does the test.
        (cd term && export OMPI_MCA_odls_base_sigkill_timeout=30 &&
            exec "$MPIRUN" --oversubscribe -np "$np" "$PROGRAM" landuse_days.txt >out.txt 2>&1 </dev/null) &
        pid=$!
        # The signal once the run steps: on a loaded machine the start-up
        # alone can take longer than a fixed delay, and a signal before the
        # program's handler is in place proves nothing.
        deadline=$((SECONDS + 300))
        while [ "$SECONDS" -lt "$deadline" ]; do
            [ "$(grep -c "time of meteo data" term/out.txt 2>/dev/null)" -ge 20 ] && break
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -TERM "$pid" 2>/dev/null
        wait "$pid"
        status=$?
        grep -q "reached end of simulation sucessfully" term/out.txt &&
            { echo "SKIPPED: the 60 days ran in under 3 s, no signal case"; break; }
        tail -n 1 term/Quorv_Diag_0.xml | grep -qx "</Diag>" || fail "SIGTERM on $np: diagnostics file not closed"
        grep -q "ended by the signal SIGTERM" term/Quorv_Diag_0.xml || fail "SIGTERM on $np: no reason in the file"
        grep -q "FATAL: the run was ended by the signal SIGTERM" term/out.txt || fail "SIGTERM on $np: no reason shown"
    done

    # Two runs, one output directory that does not exist yet: the first
    # makes it and holds its lock, the second stops before it writes there
    # (the lock file could not be made in the missing directory, and both
    # ran to their end with their rows interleaved). A directory whose
    # parent is missing is refused.
    sed -i 's#^WriteAsciiGrids = 1#&\nDefaultOutputDirectory = shared/#' term/landuse_days.txt
    for np in 1 2; do
        rm -rf term/shared term/Quorv_Diag_0.xml
        (cd term && exec "$MPIRUN" --oversubscribe -np "$np" "$PROGRAM" landuse_days.txt >first.txt 2>&1 </dev/null) &
        first=$!
        deadline=$((SECONDS + 300))
        while [ "$SECONDS" -lt "$deadline" ]; do
            [ -e term/shared/quorv.lock ] && ! flock -n term/shared/quorv.lock true && break
            kill -0 "$first" 2>/dev/null || break
            sleep 0.1
        done
        # The first run's instances are held still while the second runs: its
        # 60 days may otherwise end, and free the folder, before the second
        # has started on a loaded machine.
        rundir=$(cd term && pwd)
        held=""
        for p in $(pgrep -x quorv); do
            [ "$(readlink "/proc/$p/cwd")" = "$rundir" ] && held="$held $p"
        done
        [ -n "$held" ] && kill -STOP $held
        mkdir second && cp term/landuse_days* term/MpiSpeedFactor.dat second/ && ln -s ../term/shared second/shared
        (cd second && timeout 120 "$MPIRUN" --oversubscribe -np "$np" "$PROGRAM" landuse_days.txt >out.txt 2>&1 </dev/null)
        status=$?
        kill -TERM "$first" 2>/dev/null
        [ -n "$held" ] && kill -CONT $held
        wait "$first"
        what="two runs on one new output directory, $np instance(s)"
        [ "$status" -eq "$(exit_status_of 28)" ] || fail "$what: the second ends with $status"
        grep -q "FATAL: the output directory .*/shared/ is in use by another run" second/out.txt ||
            fail "$what: no reason shown"
        [ -z "$(awk '{ print $1, $2, $3, $4 }' term/shared/temperature_stat.txt 2>/dev/null | sort | uniq -d)" ] ||
            fail "$what: a row of the statistics was written twice"
        rm -rf second
    done
    sed -i 's#^DefaultOutputDirectory = shared/#DefaultOutputDirectory = missing/shared/#' term/landuse_days.txt
    run_setup landuse term 2
    [ "$status" -eq "$(exit_status_of 28)" ] || fail "output directory under a missing folder: status $status"
    grep -q "FATAL: the output directory missing/shared/ cannot be made: No such file or directory" term/out.txt ||
        fail "output directory under a missing folder: no reason shown"
fi

[ "$COUNT_ONLY" = 1 ] && exit 0
finish
