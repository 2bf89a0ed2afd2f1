#!/bin/bash
# A damaged value of the general settings stops the run naming the control
# file the user wrote and the line to mend, not only the key: the keys of a
# standard grid's line, the key = value texts of a data-assimilation rule and
# of [output_interval], and the dates of [model_time]. Each case damages one
# line of an example's control file and runs it on one and on two
# instances: the status is that of the code, and instance 0's FATAL line, on
# its console and in Quorv_Diag_0.xml, is the old message with the place
# added. The line expected is found in the damaged file by its text, never
# taken from the program.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/example_setups_lib.sh"
EXAMPLES="$SRC/examples"
# Every stop comes at the start-up; a run that does not stop must not run
# on for long.
export RUN_TIMEOUT=120 OMP_NUM_THREADS=1

# setup_<name> <dir>: a run directory holding the control file
# control_<name>, a copy of original_<name> (the assimilation example's from
# the shared setups). The groundwater example stops before it reads any
# grid, so its control file alone will do.
original_assimilation="$EXAMPLES/small/assimilation.txt"
original_groundwater="$EXAMPLES/upper_sure_groundwater.txt"
control_groundwater=upper_sure_groundwater.txt
setup_groundwater() {
    rm -rf "$1" && mkdir "$1" && cp "$original_groundwater" "$1"/
}

# case_ <setup> <name> <code> <sed script> <text of the line to be named>
#       <message>
# The sed script damages the control file; the line to be named is the one
# line of the damaged file that holds the text; @PLACE@ in the message
# stands for ' "<control file>", line <n>'.
cases=0
case_() {
    local setup=$1 name=$2 code=$3 edit=$4 named=$5 message=$6
    local control="control_$setup" original="original_$setup" dir np lines expected
    cases=$((cases + 1))
    for np in 1 2; do
        dir="case_${cases}_np$np"
        "setup_$setup" "$dir" || { fail "$name: no run directory"; return; }
        sed -i -e "$edit" "$dir/${!control}"
        cmp -s "$dir/${!control}" "${!original}" && { fail "$name: the edit changed nothing"; return; }
    done
    lines=$(grep -nF -- "$named" "$dir/${!control}" | cut -d: -f1)
    [ "$(wc -w <<<"$lines")" -eq 1 ] || { fail "$name: '$named' is not on one line ($lines)"; return; }
    expected="FATAL: ${message//@PLACE@/ \"${!control}\", line $lines}"
    run_both "case_$cases" "${!control}"
    for np in 1 2; do
        dir="case_${cases}_np$np"
        status=$(cat "$dir/status")
        local what="$name on $np instance(s)"
        expect_status "$(exit_status_of "$code")" "$what"
        grep -qxF -- "(mpi-rank  0) $expected" "$dir/out.txt" ||
            { fail "$what: no console line '(mpi-rank  0) $expected'"; grep FATAL "$dir/out.txt" | head -n 3 | sed 's/^/    /'; }
        grep -qF -- "description= \"$(xml_text "${expected#FATAL: }")\"" "$dir/Quorv_Diag_0.xml" ||
            fail "$what: Quorv_Diag_0.xml does not hold '${expected#FATAL: }'"
        rm -rf "$dir"
    done
}

# --- standard grids: the grid's own line (grid 10 of the small example is
# its line 220; the groundwater example's first grid names its folder by a
# symbol, a line the working copy leaves out before it).
case_ assimilation "grid fill code inf" 17 '/^re.asc real_evaporation /s/fillcode = 0/fillcode = inf/' \
    're.asc real_evaporation fillcode = inf' \
    'error in control file@PLACE@, [standard_grids] grid 10 (real_evaporation), fillcode: value "inf" is not a number!'
case_ assimilation "grid read code 1e308" 17 '/^maxpond.asc /s/readcode = 1 /readcode = 1e308 /' \
    'readcode = 1e308' \
    'error in control file@PLACE@, [standard_grids] grid 12 (max_ponding_storage), readcode: value "1e308" is not an integer!'
case_ assimilation "grid fill code -1" 17 '/^albedo.asc /s/fillcode = 0/fillcode = -1/' 'fillcode = -1' \
    'error in control file@PLACE@, [standard_grids] grid 4 (albedo), fillcode: -1 is out of range (0 ... 2: 0 no filling, 1 from a near cell, 2 the default value)!'
case_ assimilation "grid default value 1e11" 17 '/^ser.asc /s/defaultValue = 100/defaultValue = 1e11/' \
    'defaultValue = 1e11' \
    'error in control file@PLACE@, [standard_grids] grid 11 (SurfaceEvaporationResistance), defaultValue: 1e+11 is out of range (-1e+09 ... 1e+09: no quantity of a grid reaches 1e9)!'
case_ groundwater "grid write code 10000" 17 's/ landuse 0 writecode = 8 / landuse 0 writecode = 10000 /' \
    'writecode = 10000' \
    'error in control file@PLACE@, [standard_grids] grid 1 (landuse), writecode: 10000 is out of range (0 ... 9999: a write code of four digits)!'

# --- key = value texts: the line of the value's own word, also in a rule's
# options block that runs over lines.
case_ assimilation "lake level nan" 17 's/AverageWaterTable = 0;/AverageWaterTable = nan;/' 'AverageWaterTable = nan' \
    'error in control file@PLACE@, AverageWaterTable: value "nan" is not a number!'
case_ assimilation "lake number 1.5" 17 's/lake-ID = 1;/lake-ID = 1.5;/' 'lake-ID = 1.5' \
    'error in control file@PLACE@, lake-ID: value "1.5" is not an integer!'
case_ assimilation "rows to skip 2.5 in the options" 17 \
    's/listfilename = level.txt;/&\n options { format = quorv;\n   skiprows = 2.5; }/' 'skiprows = 2.5' \
    'error in control file@PLACE@, skiprows: value "2.5" is not an integer!'
case_ groundwater "[output_interval] key nan" 17 's/^WriteAsciiGrids = 1$/WriteAsciiGrids = nan/' \
    'WriteAsciiGrids = nan' \
    'error in control file@PLACE@, [output_interval] WriteAsciiGrids: value "nan" is not a number!'

# --- model time: a value out of its range names its line; an end before
# the start names the end value that puts it there, the first that differs
# from the start's: the end year, or the end day when the start day moves
# past it.
case_ assimilation "end month -1000" 17 's/^1     end month/-1000 end month/' '-1000 end month' \
    '[model_time]: the value -1000 (end month in ) lies outside 1..12 (control file@PLACE@)'
case_ assimilation "end year 1960" 17 's/^2000  end year/1960  end year/' '1960  end year' \
    '[model_time]: the end of the run (1960-1-3 hour 24) lies before its start (2000-1-1 hour 1) (control file@PLACE@)'
case_ assimilation "start day after the end day" 17 's/^1     start day/5     start day/' '3     end day' \
    '[model_time]: the end of the run (2000-1-3 hour 24) lies before its start (2000-1-5 hour 1) (control file@PLACE@)'

[ "$cases" -eq 12 ] || fail "$cases cases run, 12 expected"
finish
