#!/bin/bash
# A regression file (method 2) is read through the run at start-up, before
# the first step writes anything: one that ends or holds its end mark before
# the end date, repeats or goes back a date, names a day that does not
# exist, or holds a number that is not finite stops, naming the file and
# its row (text) or record (binary), on one and two instances. Before, such
# a file was found at the step of its damage, after the days before it were
# written, or, ending early, ended the run early without a word.
# Temperature on the 8 x 2 grid of tests/e2e/data, 1 to 4 January 2000,
# T = 10 - 0.01 z from daily records of 1 to 5 January.
source "$(dirname "$0")/../e2e/e2e_lib.sh"

prepare() {
    rm -rf run && mkdir run
    cp "$DATA"/inactive_zones.asc "$DATA"/inactive_elevation.asc "$DATA"/meteo_temperature.txt \
        "$DATA"/meteo_precipitation.txt run/
    echo 1 >run/MpiSpeedFactor.dat
    sed -e '/^\[temperature\]/,/^\[/{s/^1   *inverse distance weighting$/2 regression file/' \
        -e 's/^none   *regression file$/temperature.reg/}' "$DATA/meteo_interpolation.txt" >run/run.txt
    { echo "jr mo dd hh a1 b1 lower a2 b2 upper a3 b3 m s t"
      for k in 1 2 3 4 5; do echo "2000 1 $k 0 10 -0.01 -1000 10 -0.01 9000 10 -0.01 -10000 0 0"; done
    } >run/temperature.reg
}

# The same records in binary form (four int32 and eleven float64 each,
# little-endian), the a1 of record k replaced by value.
binary() {
    python3 - "$1" "$2" <<'PY'
import struct, sys
k, value = int(sys.argv[1]), float(sys.argv[2])
with open("temperature.reg", "wb") as f:
    for d in range(1, 6):
        a1 = value if d == k else 10.0
        f.write(struct.pack("<4i11d", 2000, 1, d, 0, a1, -0.01, -1000, 10, -0.01, 9000, 10, -0.01, -10000, 0, 0))
PY
}

# stops <code> <what> <message> <edit of the run folder>
stops() {
    local code=$1 what=$2 message=$3 edit=$4 np
    for np in 1 2; do
        prepare
        (cd run && eval "$edit")
        cd run
        run "$np" run.txt
        cd ..
        mv run/out.txt out.txt
        expect_status "$(exit_status_of "$code")" "$what on $np instances"
        grep -F -- "$message" out.txt | grep -q FATAL || fail "$what on $np instances: no FATAL with '$message'"
        [ -e run/temperature_20000101.0000 ] && fail "$what on $np instances: 1 January was written before the stop"
    done
}

R=temperature.reg
stops 51 "file ending a day early" \
    "regression file $R ends before the end of the model time: its last date is 3.1.2000 0:0 (row 4)" \
    "sed -i '/^2000 1 [45] /d' $R"
stops 51 "end mark on 4 January" \
    "regression file $R holds its end mark before the end of the model time: its last date is 3.1.2000 0:0 (row 4)" \
    "sed -i 's/^2000 1 4 0 /0 0 0 0 /' $R"
stops 73 "date repeated" \
    "regression file $R, row 4: the date 2.1.2000 0:0 follows the date 2.1.2000 0:0 of the record before after 0 minutes" \
    "sed -i '/^2000 1 2 /p' $R"
stops 73 "date going back" \
    "regression file $R, row 4: the date 1.1.2000 0:0 follows the date 2.1.2000 0:0 of the record before after -1440 minutes" \
    "sed -i 's/^2000 1 3 0 /2000 1 1 0 /' $R"
stops 73 "day that does not exist" \
    "regression file $R, row 5: the date 32.1.2000 0:0 does not exist" \
    "sed -i 's/^2000 1 4 0 /2000 1 32 0 /' $R"
stops 49 "text a1 nan on 4 January" \
    "error reading regression file $R, row 5, column 5 (a1)" \
    "sed -i 's/^2000 1 4 0 10 /2000 1 4 0 nan /' $R"
stops 49 "binary a1 nan on 4 January" \
    "error reading regression file $R, record 4: number 5 of 15 is not finite" \
    "binary 4 nan"
stops 49 "binary a1 inf on 1 January, the start" \
    "error reading regression file $R, record 1: number 5 of 15 is not finite" \
    "binary 1 inf"
stops 51 "binary file ending a day early" \
    "regression file $R ends before the end of the model time: its last date is 3.1.2000 0:0 (record 3)" \
    "binary 0 0 && head -c 312 $R >x && mv x $R"

# The same files sound run to the end, in either form.
for form in text binary; do
    prepare
    [ "$form" = binary ] && (cd run && binary 0 0)
    cd run
    run 1 run.txt
    cd ..
    mv run/out.txt out.txt
    expect_status 0 "sound $form file"
    [ -e run/temperature_20000104.0000 ] || fail "sound $form file: 4 January not written"
done

finish
