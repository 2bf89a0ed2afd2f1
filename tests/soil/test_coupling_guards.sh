#!/bin/bash
# What keeps the soil and groundwater couplings from running on without a
# result, through whole runs of the program on the groundwater catchment:
# settings of the soil and groundwater sections that would hang a loop,
# never solve the heads or let them diverge stop before the first step; a
# row solve beyond its stability limit stops at the step it diverges; and a
# groundwater table dictated by an external model is not drained by the
# baseflow recession between two coupling steps.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/groundwater_run_lib.sh"

# go <instances>: runs the prepared run directory, within one minute.
go() {
    (cd run && timeout 60 "$MPIRUN" --oversubscribe -np "$1" "$PROGRAM" run.txt >out.txt 2>&1 </dev/null)
    status=$?
    mv run/out.txt out.txt
}

# --- settings refused when read ---------------------------------------------
# sed expression on run.txt | text that must appear
while IFS='|' read -r change text; do
    prepare
    sed -i -e "$change" run/run.txt
    go 1
    expect_status 17 "$change"
    expect_text "$text" "$change"
    expect_no_text "reached end of simulation" "$change"
done <<'CASES'
/^\[heat_transfer\]$/,/^temper.txt/s/^1800$/0/| dTModLongestStep ; unsatzon_model: the value must be a finite number above 0, found 0!
/^\[heat_transfer\]$/,/^temper.txt/s/^60$/-60/| dTModShortestStep ; unsatzon_model: the value must be a finite number above 0, found -60!
/^\[heat_transfer\]$/,/^temper.txt/s/^1800$/1e-9/| dTModLongestStep ; unsatzon_model: the value must give at most 100000 heat steps in the interval of 3600 s, found 1e-09!
/^\[heat_transfer\]$/,/^temper.txt/s/^60$/0.03/| dTModShortestStep ; unsatzon_model: the value must give at most 100000 heat steps in the interval of 3600 s, found 0.03!
s/^max_error = 0.0001$/max_error = 0/|max_error of [unsatzon_tuning]; unsatzon_model: the value must be a finite number above 0, found 0!
s/^max_iterations = 50$/max_iterations = -5/|[unsatzon_tuning] max_iterations: -5 is out of range (1 ... 
s/^1 method in$/7 method in/|method in ; groundwater_flow: the method must be 1 (point iteration) or 2 (row solve), found 7!
s/^1 method in$/0 method in/|method in ; groundwater_flow: the method must be 1 (point iteration) or 2 (row solve), found 0!
s/^200 maxiter in$/0 maxiter in/|maxiter in ; groundwater_flow: the value must be at least 1, found 0!
s/^1e-10 maxerror_allowed in$/0 maxerror_allowed in/|maxerror_allowed in ; groundwater_flow: the value must be a finite number above 0, found 0!
s/^1.0 alpha in$/1.5 alpha in/|alpha in ; groundwater_flow: the value must lie between 0 and 1, found 1.5!
s/^0 sor-parameter in$/99999999999 sor-parameter in/|sor-parameter in ; groundwater_flow: the value must be 0 (adaptive relaxation) or lie between 0 and 2, found 1e+11!
s/^0 sor-parameter in$/2 sor-parameter in/|sor-parameter in ; groundwater_flow: the value must be 0 (adaptive relaxation) or lie between 0 and 2, found 2!
CASES
# "0.5" is no method either: refused as a number or as a method.
prepare
sed -i 's/^1 method in$/0.5 method in/' run/run.txt
go 1
expect_status 17 "method 0.5"
expect_text "method in" "method 0.5"
# The limits themselves pass: a relaxation just below 2, the time weighting
# 0, a negative relaxation (adaptive).
for change in 's/^0 sor-parameter in$/1.9 sor-parameter in/' 's/^1.0 alpha in$/0 alpha in/' \
    's/^0 sor-parameter in$/-1 sor-parameter in/'; do
    prepare
    sed -i -e "$change" run/run.txt
    go 1
    expect_status 0 "$change"
done

# --- a row solve beyond its stability limit -----------------------------------
# The lower layer barely stores (S 1e-4) and conducts well across the rows
# (T 0.2 m^2/s over 1000 m cells in hourly sub-steps, 7 times the explicit
# limit): its heads double and change sign from step to step.
for np in 1 2 3; do
    prepare
    # Links from row 2 on: with links in row 1 as well, three strips cut
    # row 4 into four runs (its nodata cell one of them), one more than the
    # run list of an 8-column row holds, and the run stops with code 120.
    grid run/river.asc 'c == 4 && r > 1 ? 1 : (c == 5 && r > 1 ? 2 : -9999)'
    sed -i -e 's/^1 method in$/2 method in/' \
        -e 's/^s2.asc gw_storage_coeff_2 .*/s2.asc gw_storage_coeff_2 fillcode = 0 readcode = 0 defaultValue = 1e-4/' \
        -e 's/^ky2.asc gw_k_y_2 .*/ky2.asc gw_k_y_2 fillcode = 0 readcode = 0 defaultValue = 1e-2/' run/run.txt
    go "$np"
    expect_status "$(exit_status_of 217)" "diverging row solve on $np instance(s)"
    expect_text "in modul groundwater_flow: the heads of layer 2 diverge: cell (row " \
        "diverging row solve on $np instance(s)"
    expect_no_text "reached end of simulation" "diverging row solve on $np instance(s)"
    grep -F "the heads of layer 2 diverge" out.txt | head -1 | sed 's/^.*in modul/in modul/' >"diverged-$np.txt"
done
cmp -s diverged-1.txt diverged-2.txt && cmp -s diverged-1.txt diverged-3.txt ||
    fail "the diverging cell differs between the splits: $(cat diverged-?.txt | tr '\n' ' ')"

# --- a dictated groundwater table ----------------------------------------------
# No groundwater model and no rain; the external model dictates the table
# 0.6 m below the surface once, at the first step of the day. Nothing may
# drain it until the next coupling: no baseflow, and the table at the end
# of the run not below where it was put. The grid is read into the soil
# model's grid of the own rows: 1, 2 and 3 instances write the same bytes.
for np in 1 2 3; do
    prepare
    sed -i -e 's/^1 flow control parameter for$/0 flow control parameter for/' \
        -e 's/^\(prec.asc precipitation .*defaultValue = \)8$/\10/' run/run.txt
    grid run/river.asc -9999
    printf '[ExternalCoupling]\n1 mode\nsem.txt\n100 ms\nD period\n60 step\n1 read\ngwtab.asc GWTableExtern 0 0\n0 write\n0 stats\nnotify.txt\nCommand=Go;\n' \
        >>run/run.txt
    grid run/gwtab.asc 'e - 0.6'
    printf 'Command=Continue;\n' >run/sem.txt
    go "$np"
    what="dictated table on $np instance(s)"
    expect_status 0 "$what"
    expect_text "reached end of simulation sucessfully" "$what"
    [ -e run/gwtab.asc ] && fail "$what: the external grid was not taken"
    awk 'NR > 3 { for (i = 5; i <= NF; i++) if ($i != 0) bad++; rows++ }
         END { exit !(rows == '"$HOURS"' && bad == 0) }' run/qb.stat ||
        fail "$what: baseflow left the dictated table: $(tail -n +4 run/qb.stat | tr '\n' ' ')"
    /usr/bin/python3 - run "$NROWS" "$NCOLS" <<'EOF' || fail "$what: the table fell below where it was put"
import struct, sys
d, R, C = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
b = open(f"{d}/gw.asc", "rb").read()
v = struct.unpack(f"<{len(b) // 8}d", b)
zones = [l.split() for l in open(f"{d}/soil_zones.asc").read().splitlines()[6:]]
cells = [v[12 + r * C + c] for r in range(R) for c in range(C) if zones[r][c] != "-9999"]
bad = [x for x in cells if x < -0.6 - 1e-9]
print(len(cells), "cells,", len(bad), "below -0.6:", bad[:5], file=sys.stderr)
sys.exit(0 if cells and not bad else 1)
EOF
    rm -rf "dictated-$np" && mkdir "dictated-$np"
    cp run/*.stat run/gw.asc "dictated-$np/"
done
expect_same_outputs dictated-1 dictated-2 3
expect_same_outputs dictated-1 dictated-3 3

finish
