#!/bin/bash
# An evaporating tracer through the soil model of the program, at one
# concentration everywhere (4 in the rain, in the soil and in the
# groundwater): whatever the flows mix, every runoff component and so the
# subbasin's mixed runoff must carry 4. Heavy rain on the small catchment
# makes direct runoff from the third hourly step on, far more than the
# interflow and baseflow. The tracer statistic must have a row per step
# holding 4 in both subbasins: direct runoff handed on with concentration 0
# would pull it to about 0.01. The tracer control-point file must have a row
# per step with the control cell's layers at 4. Only the groundwater layers
# (4 and 5) may fall slightly below 4: water the column takes in from below
# brings no tracer, about 1e-3 per step here. Neither file may depend on the
# number of instances.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/soil_lib.sh"
HOURS=6

prepare() {
    rm -rf run && mkdir run
    tracer_control "$HOURS" "Cl non_radioactive evaporating min_conc = 0 max_conc = 100 mg/l soilini = 4 gwini = 4 statcode = 2001 gridcode = 0 path = ./ statext = stat gridext = asc" 4 \
        -e 's/ksat = 2e-6;/ksat = 2e-6; k_recession = 0.5;/' \
        -e 's/^prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 0/prec.asc precipitation fillcode = 0 readcode = 0 defaultValue = 60/'
    start_state run 0.3 0
}

check() {
    # Runoff of every kind ran in both subbasins by the last step.
    for s in qd qi qb; do
        awk -F'\t' -v h="$HOURS" 'NR > 3 { rows++; ok = $5 > 0 && $6 > 0 } END { exit !(rows == h && ok) }' \
            "run/$s.stat" || fail "$what: no runoff in $s.stat: $(cat "run/$s.stat")"
    done
    awk -F'\t' -v h="$HOURS" 'NR > 3 { rows++; for (i = 5; i <= 6; i++) { d = $i - 4; if (d > 0.005 || d < -0.005) bad++ } }
        END { exit !(rows == h && !bad) }' run/cl_unsat.stat ||
        fail "$what: tracer statistic not 4 in every row: $(cat run/cl_unsat.stat)"
    awk -F'\t' -v h="$HOURS" -v L="$LAYERS" 'NR > 1 { rows++; if (NF != 4 + L || $4 != rows) bad++
            for (i = 5; i <= NF; i++) { d = $i - 4; if (d > 1e-9 || d < (i <= 7 ? -1e-9 : -0.01)) bad++ } }
        END { exit !(rows == h && !bad) }' run/cl_point.stat ||
        fail "$what: tracer control-point rows: $(cat run/cl_point.stat)"
}
each_split check 5 '*.stat' qbottom.txt theta.txt

finish
