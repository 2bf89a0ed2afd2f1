#!/bin/bash
# The soil model set up by the program on a small catchment for each way of
# starting it: derived from the initial groundwater level (read control 0),
# derived from a read groundwater distance (2) and read from stored stacks
# and grids (3), on one and two instances. The start-up report must give
# the soil water of the profile computed here from the van Genuchten-Mualem
# curve, the control cell's line must go to the log of the instance that
# holds the cell, and the report, the statistics headers and the
# control-point files must not depend on the number of instances.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/soil_lib.sh"

prepare() {
    rm -rf run && mkdir run
    sed "s/@READGRID@/$1/" "$SOILDATA/soil_start.txt" >run/run.txt
    cp "$SOILDATA"/soil_*.asc "$DATA/step_stations.txt" run/
    echo 1 >run/MpiSpeedFactor.dat
    case $1 in
    2)
        grid run/gw.asc -1.0
        grid run/pond.asc 0
        ;;
    3)
        grid run/gw.asc -1.2
        grid run/pond.asc 0
        grid run/gwlevel.asc 4
        grid run/gwtheta.asc 0.3
        grid run/baseflow.asc 0
        stack run/theta.stack 0.3
        stack run/hgeo.stack "e - $THICKNESS * l"
        stack run/hh.stack "e - $THICKNESS * l"
        stack run/temper.stack 0
        ;;
    esac
}

# Soil water (m) of a column whose first k layers are in equilibrium with
# the middle of layer k + 1 and whose other layers are saturated: the
# retention curve of the soil table at suctions that are table steps.
column_water() {
    awk -v k="$1" -v L="$LAYERS" -v t="$THICKNESS" 'BEGIN {
        ts = 0.45; tr = 0.06; a = 1.2; n = 1.4; m = 1 - 1 / n; w = 0
        for (j = 1; j <= L; j++) {
            if (j > k) { w += ts * t; continue }
            psi = (k + 1 - j) * t
            w += (tr + (ts - tr) * (1 + (a * psi) ^ n) ^ (-m)) * t
        }
        printf "%.9f", w }'
}

for readgrid in 0 2 3; do
    case $readgrid in
    0) water=$(column_water 3) ;;  # floor((5 - 1) / 2) + 1 = 3 layers above the table
    2) water=$(column_water 2) ;;  # a table at 1.0 m: layers ending at 0.4 and 0.8 m above it
    3) water=0.6 ;;              # 0.3 in five layers of 0.4 m
    esac
    # With a derived start the lake cell's column is saturated but for its
    # bottom layer (saturated anyway); with ponds of 0 it keeps its state.
    lake=$water
    [ "$readgrid" -eq 0 ] && lake=$(awk -v L="$LAYERS" -v t="$THICKNESS" 'BEGIN { print 0.45 * L * t }')
    mean=$(awk -v w="$water" -v l="$lake" 'BEGIN { printf "%.6f", (30 * w + l) / 31 }')
    for np in 1 2; do
        what="read control $readgrid, $np instance(s)"
        prepare "$readgrid"
        cd run
        run "$np" run.txt
        cd ..
        mv run/out.txt out.txt
        expect_status 0 "$what"
        expect_text "reached end of simulation sucessfully" "$what"
        expect_count 0 "but it does not compute yet" "$what"

        # The mean over the 31 cells with data, without glaciers.
        log=run/modell_0.log
        grep -qF "mean soil water content for all cells at model-start: $mean m^3/m^2" "$log" ||
            fail "$what: mean soil water, expected $mean: $(cat "$log")"
        grep -qF "mean soil water content for partly or completely glacierized cells at model-start: 0.000000 m^3/m^2" "$log" ||
            fail "$what: glacierized mean"
        # The control cell (row 1, column 8) belongs to instance 1 of two.
        owner=run/modell_$((np - 1)).log
        line="soil water content (for control point r=1 c=8) at model-start:"
        grep -qF "$line" "$owner" || fail "$what: no control cell line in $owner"
        [ "$(cat run/modell_*.log | grep -cF "$line")" -eq 1 ] || fail "$what: control cell line not once"
        grep -F "$line" "$owner" | awk -v w="$water" '{ d = $(NF - 1) - w * 1000; exit !(d < 1e-4 && d > -1e-4) }' ||
            fail "$what: control cell water, expected $water m: $(grep -F "$line" "$owner")"

        # Headers of the statistics and of the control-point files.
        grep -qF "groundwater level [m below surface] (GWSTAND)_submodel:unsatzon_model" run/gwstand.stat ||
            fail "$what: GWSTAND header"
        grep -qF "soil thaw depth [m] _submodel:unsatzon_model" run/temper.stat || fail "$what: thaw depth header"
        [ ! -e run/gwn.stat ] || fail "$what: a statistic with code 0 was written"
        [ "$(head -1 run/hhyd.txt)" = "$(printf 'YY\tMM\tDD\tHH\thhyd[1][8][1]\t[2]\t[3]\t[4]\t[5]\t')" ] ||
            fail "$what: hhyd header $(head -1 run/hhyd.txt)"
        # One row per sub-step of the two hourly steps, dated by its step,
        # with a value per layer (the evapotranspiration detail from layer
        # 0, the other data 18 values and 6 of the one vegetation layer);
        # the control cell's water contents lie between theta_res and
        # theta_sat. (tests/soil/test_soil_run.sh checks the values against
        # the state and the sums the program writes.)
        for f in qbottom:5 theta:5 hhyd:5 other:24 etr:6 interflow:5 temper:5; do
            awk -F'\t' -v n="${f#*:}" 'NR > 1 { rows++; if (NF != 4 + n || $1 != 2000 || $2 != 1 || $3 != 1 ||
                                          $4 != rows) bad++ } END { exit !(rows == 2 && !bad) }' "run/${f%%:*}.txt" ||
                fail "$what: control-point rows of ${f%%:*}.txt: $(cat "run/${f%%:*}.txt")"
        done
        awk -F'\t' 'NR > 1 { for (i = 5; i <= NF; i++) if (!($i >= 0.06 && $i <= 0.45)) bad++ } END { exit bad }' \
            run/theta.txt || fail "$what: water contents of theta.txt out of range: $(cat run/theta.txt)"
        [ -s run/T_Lower_Boundary_Condition_000 ] || fail "$what: lower-boundary temperature not written"

        # What may differ with the instance count: the logs of the other
        # instance, the lower boundary of each instance's rows, diagnostics,
        # and the instance number that the end-of-run line of the control
        # cell names.
        mkdir -p "cmp$readgrid-$np"
        cat run/modell_*.log | sed 's/^(mpi_rank [0-9]*) //' | sort >"cmp$readgrid-$np/report.txt"
        cp run/*.stat run/hhyd.txt run/qbottom.txt run/theta.txt run/other.txt run/etr.txt run/interflow.txt \
            run/temper.txt run/storage.txt_0 run/soil_dem.asc_out "cmp$readgrid-$np/"
        rm -rf "run$readgrid-$np" && mv run "run$readgrid-$np"
    done
    expect_same_outputs "cmp$readgrid-1" "cmp$readgrid-2" 10
done

finish
