#!/bin/bash
# A damaged line in a module's control section stops the run naming the
# control file the user wrote and the line, not only the key: the module
# header's switch and time step, the interpolators' method, regression
# parameters and station files, the evapotranspiration's monthly tables and
# temperature split, the interception method and the snow model's albedos
# and monthly tables. Each case damages one line of the example catchment's
# control file (two for the time step shorter than the meteo hour's shift),
# runs on one and on two instances and checks the status, the message's old
# text and the place, on instance 0's console and in its diagnostics file.
# The expected line is looked up in the damaged file, never taken from the
# program.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
CONTROL=upper_sure.txt

# The example catchment with its stored start state; every case stops while
# the modules read their sections, before the first step.
setup_example() {
    rm -rf "$1" && mkdir -p "$1"
    cp -r "$SRC"/examples/grids "$SRC"/examples/meteo "$1"/ && cp "$SRC"/examples/state/* "$1"/
    sed 's#^\$set \$meteo = \.\./meteo/#$set $meteo = meteo/#' "$SRC/examples/$CONTROL" >"$1/$CONTROL"
    echo 1 >"$1"/MpiSpeedFactor.dat
}

# line_in <section> <pattern>: the number of the first line of the damaged
# control file in the section that matches the extended regular expression.
line_in() {
    awk -v s="[$1]" -v p="$2" '$1 == s { on = 1; next } on && /^\[/ { on = 0 } on && $0 ~ p { print NR; exit }' \
        "$CONTROL"
}

# The FATAL message of instance 0: from its FATAL line to the next console
# line of an instance.
fatal_block() {
    awk '/\(mpi-rank  0\) FATAL:/ && !seen { seen = 1; print; next }
         seen && /^\(mpi-rank/ { exit } seen { print }' "$1"
}

# case_ <name> <code> <old text> <section> <pattern of the named line> <edit>:
# the edit runs in the run directory; the line named is looked up after it.
# With BEFORE set the place follows that text directly (and a comma it).
case_() {
    local name=$1 code=$2 text=$3 section=$4 pattern=$5 edit=$6
    local np dir line place before=$failures
    # The runs of both instance counts side by side: each mostly waits.
    for np in 1 2; do
        dir=run$np
        setup_example "$dir"
        (cd "$dir" && eval "$edit") || { fail "$name: the edit failed"; return; }
        (cd "$dir" && OMP_NUM_THREADS=1 run "$np" "$CONTROL" && echo "$status" >status) &
    done
    wait
    line=$(cd run1 && line_in "$section" "$pattern")
    [ -n "$line" ] || { fail "$name: no line matching '$pattern' in [$section]"; return; }
    place="\"$CONTROL\", line $line"
    for np in 1 2; do
        dir=run$np
        local what="$name on $np instance(s)" status
        status=$(cat "$dir/status")
        [ "$status" -eq "$(exit_status_of "$code")" ] || fail "$what: status $status, expected that of code $code"
        fatal_block "$dir/out.txt" >"$dir/fatal.txt"
        grep -qF -- "$text" "$dir/fatal.txt" || fail "$what: no '$text' in the FATAL message"
        grep -qF -- "$place" "$dir/fatal.txt" || fail "$what: the FATAL message does not name $place"
        [ -z "${BEFORE:-}" ] || grep -qF -- "$BEFORE$place," "$dir/fatal.txt" ||
            fail "$what: the place does not follow '$BEFORE'"
        # The diagnostics file writes the quotes as XML entities.
        grep -qF -- "$(printf '%s' "$place" | sed 's/"/\&quot;/g')" "$dir/Quorv_Diag_0.xml" ||
            fail "$what: the diagnostics file does not name $place"
        [ "$failures" -eq "$before" ] || { sed 's/^/    /' "$dir/fatal.txt"; return; }
    done
}

C=$CONTROL
# --- the header every module's section starts with
case_ "switch 60" 17 \
    'FATAL: flow control parameter for [evapotranspiration] is 60; allowed are 0 (module off) to 3' \
    evapotranspiration '^60 ' \
    "sed -i '/^\[evapotranspiration\]/,/^\[/s/^1        switch\$/60       switch/' $C"
case_ "time interval 1e308" 17 \
    'FATAL: time interval for [SiltingUpModel] is 1e+308; it must be a positive number of minutes' \
    SiltingUpModel '^1e308$' \
    "sed -i '/^\[SiltingUpModel\]/,/^\[/s/^60\$/1e308/' $C"
# A module switched off with a step of half a minute, the meteo hour
# shifted by 60: the box names the module's time step line.
case_ "time step below the data shift" 63 \
    'the time step 0.5 minutes as given in the section for the module SiltingUpModel' \
    SiltingUpModel '^0\.5$' \
    "sed -i -e 's/^0        daily data stamped hour 24/60       daily data stamped hour 24/' \
        -e '/^\[SiltingUpModel\]/,/^\[/s/^60\$/0.5/' $C"
# --- the interpolators
case_ "interpolation method 0" 53 \
    'FATAL: error! interpolation method has to range from 1..12 (here: 0)' \
    temperature '^0 ' \
    "sed -i '/^\[temperature\]/,/^\[/s/^11       elevation regression/0        elevation regression/' $C"
# The parameter line lost: the reading met the result grid's line in its
# place (the line the lost one had).
case_ "regression parameters lost" 49 \
    'FATAL: error reading the required 5 or 6 regression parameters <lower inversion>' \
    temperature '^temperature\.asc' \
    "sed -i '/^\[temperature\]/,/^\[/{/^600 1000 100 0 20 -0.0065/d}' $C"
case_ "station file name replaced" 49 \
    'error opening 0.5' \
    sunshine_duration '^0\.5 ' \
    "sed -i '/^\[sunshine_duration\]/,/^\[/s#^\\\$meteo//sunshine.txt\$#0.5      RMFMIN#' $C"
# --- evapotranspiration
case_ "HAMON coefficient a word" 45 \
    'there have to be 12 (monthly) values for the PEC-parameter for ' \
    evapotranspiration '^0.20 0.20 0.21 x' \
    "sed -i 's/^0.20 0.20 0.21 0.29 /0.20 0.20 0.21 x /' $C"
case_ "HAUDE coefficient a word" 45 \
    'there have to be 12 (monthly) values for the fh-parameter for ' \
    evapotranspiration '^0.22 0.22 0.22 0.29 0.29 0.28 x' \
    "sed -i 's/^0.22 0.22 0.22 0.29 0.29 0.28 0.26 /0.22 0.22 0.22 0.29 0.29 0.28 x /' $C"
case_ "temperature split a word" 114 \
    'FATAL: error reading fraction for temperature amplitude for day/night' \
    evapotranspiration '^0.6 day' \
    "sed -i 's/^0.6 0.1  /0.6 day  /' $C"
# --- interception and snow
case_ "interception method 1440" 1161 \
    'FATAL: method 1440 is not supported in interception model (use one of 1, 2, 11, 12, 21, 22, 31, 32)' \
    interception_model '^1440     method' \
    "sed -i 's/^1        method: evaporation against/1440     method: evaporation against/' $C"
BEFORE='FATAL: error in control file ' case_ "ALBsnow_min 1.5" 80 \
    ' [snow_model]: ALBsnow_min not within parameter bounds of [0...1]. Here: 1.5' \
    snow_model '^1.5      ALBsnow_min' \
    "sed -i 's/^0.4      ALBsnow_min/1.5      ALBsnow_min/' $C"
BEFORE='FATAL: error in control file ' case_ "c0 1e308" 17 \
    ' c0 for ; snow_model: 1e+308 is out of range (0 ... 1000: mm per degree and day)!' \
    snow_model '^1e308 ' \
    "sed -i 's/^2        c0 (temperature-wind/1e308    c0 (temperature-wind/' $C"
finish
