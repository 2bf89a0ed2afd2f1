#!/bin/bash
# The silting-up model in whole runs: four hourly steps of rain from one
# station on a few cells (tilled sand, tilled loam, an untilled meadow).
# Methods 1, 2 and 3 write the five grids and the two statistics with the
# hand values of a cell of pure sand; the minimum rain pause inherited by
# subbasin 1 shows in the kinetic energy; the direct runoff leaves the water
# input for the soil model only, as the point output of the precipitation
# grid after the step shows (what fell); every output is the same on 1 and 2 instances with 1 and 4
# threads; bad sections and expression errors stop with their code, and so
# do expressions whose capacity is negative or whose results are not
# finite numbers (they would make water or pass NaN on as runoff).
source "$(dirname "$0")/../e2e/e2e_lib.sh"
HERE="$SRC/tests/siltingup/data"

STEPS="20000501.0100 20000501.0200 20000501.0300 20000501.0400"
GRIDS="disposition energy pause tillage runoff store"

# prepare <dir> <control file>: a run directory with the inputs.
prepare() {
    rm -rf "$1" && mkdir "$1"
    cp "$HERE"/silting_* "$1/"
    cp "$2" "$1/silting.txt"
    echo 1 >"$1/MpiSpeedFactor.dat"
}

# run_in <dir> <np> <threads>: runs there; out.txt and $status here.
run_in() {
    (
        cd "$1" || exit 1
        export OMP_NUM_THREADS=$3
        run "$2" silting.txt
        cp out.txt ../out.txt
        exit $status
    )
    status=$?
}

# keep_outputs <dir>: only the outputs stay in the directory.
keep_outputs() {
    (cd "$1" && rm -f silting_* silting.txt* MpiSpeedFactor.dat MPIRegions_* Quorv_Diag_*.xml out.txt)
}

cell() { awk -v r="$2" -v c="$3" 'NR == 6 + r { print $c }' "$1"; }

# near <value> <expected> <tolerance> <what>
near() {
    awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; exit !(a != "" && d <= t && d >= -t) }' ||
        fail "$4: $1, expected $2"
}

# --- method 1: hand values --------------------------------------------------------
# Pure sand, ten days after tillage, built-in parameters: final capacity
# 13.56625 mm/h, disposition 0.00445736; 50 mm in the first hour bring
# 26.72201 J/(m²·mm), so 1336.1004 J/m², a capacity of 13.69955 mm and
# 36.30045 mm of direct runoff. 10 mm bring 206.2 J/m².
prepare m1 "$HERE/silting.txt"
run_in m1 1 1
expect_status 0 "method 1"
expect_text "reached end of simulation sucessfully" "method 1"
expect_text "file siltingup, compiled at" "method 1 banner"
for s in $STEPS; do
    for g in $GRIDS; do [ -s "m1/${g}_$s" ] || fail "m1/${g}_$s not written"; done
done
near "$(cell m1/tillage_20000501.0100 1 1)" 10 1e-9 "tillage time of the arable land"
near "$(cell m1/tillage_20000501.0100 1 2)" 0 0 "tillage time of the meadow"
near "$(cell m1/disposition_20000501.0100 1 1)" 0.00445736 1e-8 "disposition of sand"
near "$(cell m1/energy_20000501.0100 1 1)" 1336.1 0.01 "energy after 50 mm"
near "$(cell m1/runoff_20000501.0100 1 1)" 36.30045 1e-4 "runoff of 50 mm"
near "$(cell m1/runoff_20000501.0100 1 2)" 0 0 "no runoff from the meadow"
near "$(cell m1/store_20000501.0100 1 1)" 50 0 "the surface store holds the step's water"
# Subbasin 1 inherits the 10 days of subbasin 2: the energy adds up (also
# over the dry third hour); subbasin 3 (0 days) starts again every hour.
while read -r step r c energy; do
    near "$(cell "m1/energy_$step" "$r" "$c")" "$energy" 0.01 "energy ($r,$c) at $step"
done <<'EOF'
20000501.0200 1 1 1542.3
20000501.0200 1 4 1542.3
20000501.0200 2 1 206.2
20000501.0300 1 1 1542.3
20000501.0300 2 1 0
20000501.0400 1 1 1748.5
20000501.0400 2 2 206.2
EOF
near "$(cell m1/pause_20000501.0300 1 1)" 0.0416667 1e-6 "an hour without rain"
near "$(cell m1/pause_20000501.0400 1 1)" 0 0 "rain ends the pause"
[ "$(cell m1/runoff_20000501.0100 2 8)" = "-9999" ] || fail "the cell without a subbasin is written"
# The point output of the precipitation after the step shows what fell: the
# soil model infiltrated the rest of the lowered input, and the runoff is in
# the runoff grid and table (it once showed 13.6995 on the sand).
awk -F'\t' '$1 == 2000 && $4 == 1 { exit !($5 == 50 && $6 == 50) }' \
    m1/points.tab || fail "precipitation after the step: $(cat m1/points.tab)"
# The statistics: subbasin means of each step (subbasin 1: sand and meadow).
grep -qF "Silting_up_disposition__submodel:SiltingUpModel" m1/disposition.stat || fail "disposition table title"
grep -qF "Direct_Discharge_Silting_Up_submodel:SiltingUpModel" m1/runoff.stat || fail "runoff table title"
[ "$(grep -c '^2000' m1/disposition.stat)" -eq 4 ] || fail "disposition rows: $(cat m1/disposition.stat)"
row=$(awk -F'\t' '$1 == 2000 && $4 + 0 == 1 { print $5 }' m1/runoff.stat)
near "$row" 18.1502 1e-4 "subbasin 1 runoff mean"
row=$(awk -F'\t' '$1 == 2000 && $4 + 0 == 1 { print $5 }' m1/disposition.stat)
near "$row" 0.0022 1e-4 "subbasin 1 disposition mean"
keep_outputs m1

# --- method 3: the built-in relations as expressions give the same bytes ---------
cat >block.txt <<'EOF'
SiltingUpExpressions {
  S = 100*L;
  Z = (O > 0) * 0.013 * (O + (O <= 0))^-0.19 * S^-1.03 * K^0.7;
  W = (P > 0.05) * (11.89 + 8.73*LOG10(P + (P <= 0.05)));
  X = 12.2 * K^0.52 * S^-0.64;
  V = (X + (65 - X) * EXP(-Z*Q)) * R/60;
}
EOF
sed -e 's/^1          method: built-in parameters/3          method: expressions/' \
    -e '/^0          read control parameter/r block.txt' "$HERE/silting.txt" >method3.txt
prepare m3 method3.txt
run_in m3 1 1
expect_status 0 "method 3"
keep_outputs m3
for s in $STEPS; do
    for g in $GRIDS; do cmp -s "m1/${g}_$s" "m3/${g}_$s" || fail "method 3 differs from method 1: ${g}_$s"; done
done
cmp -s m1/runoff.stat m3/runoff.stat || fail "method 3 runoff table differs"

# --- method 2: A..H from the section ---------------------------------------------
# I_0 = 30 mm/h: capacity 13.56625 + 16.43375 · exp(-0.00445736 · 1336.1004).
printf '30\n12.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n-0.19\n' >parameters.txt
sed -e 's/^1          method: built-in parameters/2          method: parameters/' \
    -e '/^0          read control parameter/r parameters.txt' "$HERE/silting.txt" >method2.txt
prepare m2 method2.txt
run_in m2 1 1
expect_status 0 "method 2"
expected=$(awk 'BEGIN { printf "%.6f", 50 - (13.56625 + 16.43375 * exp(-0.00445736 * 1336.1004)) }')
near "$(cell m2/runoff_20000501.0100 1 1)" "$expected" 1e-4 "method 2 runoff"
keep_outputs m2

# --- state grids: a run of three hours, then one that reads their grids ------------
sed -e 's/^4     end hour/3     end hour/' "$HERE/silting.txt" >first.txt
sed -e 's/^1     start hour/4     start hour/' \
    -e 's/^0          read control parameter for storage grids/1          read control parameter for storage grids/' \
    "$HERE/silting.txt" >second.txt
prepare first first.txt
run_in first 1 2
expect_status 0 "the first three hours"
prepare second second.txt
cp first/disposition.asc first/pause.asc first/energy.asc first/tillage.asc second/
run_in second 1 2
expect_status 0 "the fourth hour from the stored grids"
for g in energy runoff pause; do
    for rc in "1 1" "1 4" "2 1" "2 3"; do
        set -- $rc
        near "$(cell "second/${g}_20000501.0400" "$1" "$2")" "$(cell "m1/${g}_20000501.0400" "$1" "$2")" 1e-3 \
            "$g ($1,$2) after a restart"
    done
done

# --- the same bytes on 1 and 2 instances with 1 and 4 threads -------------------
for method in 1 3; do
    control="$HERE/silting.txt"
    [ $method -eq 3 ] && control=method3.txt
    for setting in "1 4" "2 1" "2 4"; do
        set -- $setting
        dir="m${method}_np$1_omp$2"
        prepare "$dir" "$control"
        run_in "$dir" "$1" "$2"
        expect_status 0 "method $method, $1 instances, $2 threads"
        keep_outputs "$dir"
        expect_same_outputs "m$method" "$dir" 30
    done
done

# --- an expression error: one message, the same on any count ------------------------
sed -e 's/^1          method: built-in parameters/3          method: expressions/' \
    -e '/^0          read control parameter/a SiltingUpExpressions { Z=S; V=1; }' "$HERE/silting.txt" >bad3.txt
for setting in "1 1" "1 4" "2 1" "2 4"; do
    set -- $setting
    prepare bad bad3.txt
    run_in bad "$1" "$2"
    expect_status "$(exit_status_of 403)" "expression error, $1 instances, $2 threads"
    expect_count 1 "could not be parsed correctly" "expression error, $1 instances, $2 threads"
    expect_text "in instance SiltingUpModel" "expression error"
    expect_text "expression Z=S could not be parsed correctly. Parser message: Error: Unknown variable S (col 3)" \
        "expression error"
    expect_text "Program aborted with exit code 403" "expression error"
done

# --- a number beyond the double range ---------------------------------------------
# "1e309" reads as infinity, not as 0 (which would shut the infiltration):
# the capacity's finite check stops the run with one message naming the
# expression, on 1, 2 and 3 instances. (The cell named is the first of
# instance 1's own cells: row 1, column 1 only on one instance.)
sed -e 's/^1          method: built-in parameters/3          method: expressions/' \
    -e '/^0          read control parameter/a SiltingUpExpressions { Z=0.5; W=10; V=1e309; }' "$HERE/silting.txt" >huge.txt
for np in 1 2 3; do
    prepare huge huge.txt
    run_in huge "$np" 2
    what="V=1e309 on $np instance(s)"
    expect_status "$(exit_status_of 403)" "$what"
    expect_count 1 "SiltingUpModel: expression V=1e309 gives inf at row " "$what"
    expect_text " in the step ending 2000-05-01 01:00; the disposition, the kinetic energy per millimetre and the infiltration capacity must be finite numbers" "$what"
    [ "$np" -eq 1 ] && expect_text "V=1e309 gives inf at row 1, column 1 in the step" "$what"
    expect_text "Program aborted with exit code 403" "$what"
    expect_no_text "reached end of simulation" "$what"
done

# --- an expression failing only in cells of another instance ---------------------
# V is negative where the land use is below 0.5 (tilled sand, L = 0): the
# first such cell is row 1, column 3, which instance 1 does not hold on 2
# or 3 instances. Its message reaches instance 1's console and diagnostics
# file on every count (it stayed with the instance that met it).
sed -e 's/^1          method: built-in parameters/3          method: expressions/' \
    -e '/^0          read control parameter/a SiltingUpExpressions { Z=0.5; W=10; V=30-100*(L<0.5); }' \
    "$HERE/silting.txt" >elsewhere.txt
for np in 1 2 3; do
    prepare elsewhere elsewhere.txt
    run_in elsewhere "$np" 2
    what="V negative on another instance's cell, $np instance(s)"
    reason="SiltingUpModel: expression V=30-100*(L<0.5) gives -70 at row 1, column 3 in the step ending 2000-05-01 01:00; the infiltration capacity must not be negative"
    expect_status "$(exit_status_of 403)" "$what"
    expect_text "FATAL: $reason" "$what"
    # (the file writes "<" as "&lt;")
    grep -qF -- "$(printf '%s' "$reason" | sed 's/</\&lt;/g')" elsewhere/Quorv_Diag_0.xml ||
        fail "$what: not in the diagnostics file"
done

# --- bad sections ----------------------------------------------------------------
# code | sed edit | message; the exit status is the low byte of the code.
# A soil without sand never reaches the built-in relations, whose negative
# powers of the sand fraction would pass NaN on as runoff: the soil table
# refuses it. The surface storage left out of [variable_grids] goes with its
# lines: a count of 0 before them would stop earlier, at the lines left over.
while IFS='|' read -r code edit message; do
    sed -e "$edit" "$HERE/silting.txt" >edited.txt
    prepare bad edited.txt
    run_in bad 1 2
    expect_status "$(exit_status_of "$code")" "$message"
    expect_text "$message" "code $code"
    expect_text "Program aborted with exit code $code" "code $code"
done <<'EOF'
33|/^\[variable_grids\]/{n;s/^1/0/;n;N;N;d}|SurfStorSiltingUp not found in memory
2|/^\[variable_grids\]/{n;s/^1/2/};s/^0        read code: made, not read/&\nsilting_zones.asc GlacierCodes 0 0\n0\n0/|Silting-Up module cannot be used when glacier model is active
17|s/^2          every step under a dated name/x/|Writegrid for silting-up-disposition-grid, ; SiltingUpModelnot found!
10|s/^2 3        minimum rain pause/2 4/|error! there is no code 4 (from silting.txt) for a subbasin in SiltingUpModel
10|s/^10 0       days/10 x/|error reading RainPause[3] for SiltingUpModel (minimum rainpause)
402|s/^1          method: built-in parameters/3/|no SiltingUpExpressios found (at least X, Y and Z must be initialized)
400|s/^1          method: built-in parameters/3/;/^0          read control parameter/a SiltingUpExpressions\nZ=1;|error looking for opening bracket
403|s/^1          method: built-in parameters/3/;/^0          read control parameter/a SiltingUpExpressions { Z=1;; V=1; }|Parser message: Error: Empty expression (col 1)
403|s/^1          method: built-in parameters/3/;/^0          read control parameter/a SiltingUpExpressions { Z=0.5; W=10; V=-5; }|SiltingUpModel: expression V=-5 gives -5 at row 1, column 1 in the step ending 2000-05-01 01:00; the infiltration capacity must not be negative
403|s/^1          method: built-in parameters/3/;/^0          read control parameter/a SiltingUpExpressions { Z=0.5; W=10; V=SQRT(-1); }|nan at row 1, column 1 in the step ending 2000-05-01 01:00; the disposition, the kinetic energy per millimetre and the infiltration capacity must be finite numbers
29|s/GrainSizeDist = 1 0 0 0 0 0 0/GrainSizeDist = 0 0.5 0.5 0 0 0 0/|Grainsize distribution: fraction of sand must be > 0
EOF

# A block left open at the end of the file stops at the start-up's check of
# the braces (17). Appended after the last section, the block belongs to
# [precipitation]: closed on a last line without a line break, it stops as a
# line that section does not hold (17).
for ending in '' '}'; do
    sed -e 's/^1          method: built-in parameters/3/' "$HERE/silting.txt" >open.txt
    printf 'SiltingUpExpressions {\nZ=1; V=1;\n%s' "$ending" >>open.txt
    prepare bad open.txt
    run_in bad 1 1
    expect_status "$(exit_status_of 17)" "block at the end of the file ('$ending')"
    if [ -z "$ending" ]; then
        expect_text "is not closed before the end of the file" "no closing brace"
    else
        expect_text '[precipitation] holds more lines than its values ("SiltingUpExpressions" is left over)' \
            "block after the last section"
    fi
done

finish
