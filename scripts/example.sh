#!/usr/bin/env bash
# Runs the model on the example catchment of examples/ (the upper Sure in
# Luxembourg, 2001-2002, daily steps) on two MPI instances: installs what is
# missing, builds build/quorv, runs it in examples/output/ and prints where
# the results are, the zone statistics of the last step, the yearly water
# balance of every subbasin and the catchment, the outlet's discharge and the
# run's speed; then draws the pictures (scripts/pictures.sh).
#
# usage: scripts/example.sh [--cold] [NAME]
#   (none)        the example catchment, examples/upper_sure.txt, 2001-2002
#   --cold        the example catchment from a cold start (scripts/cold_start.sh: the soil from
#                 the initial groundwater level, no snow, empty leaves, no water on the ground)
#                 instead of its spun-up state of examples/state/
#   irrigation    a dry July plot watered from the river (examples/small/irrigation.txt)
#   glacier       a glacier cell set through a melt season (examples/small/glacier.txt)
#   assimilation  a synthetic observed lake level imposed on a reservoir
#                 (examples/small/assimilation.txt)
#   groundwater   the example catchment with the groundwater model
#                 (examples/upper_sure_groundwater.txt)
#   -h, --help    this text
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() { sed -n '/^# usage:/,/^#   -h/s/^# \{0,1\}//p' "$root/scripts/example.sh"; }
cold=0
if [ "${1:-}" = --cold ]; then cold=1; shift; fi
example=${1:-}
case "$example" in
  -h|--help) usage; exit 0 ;;
  "") ;;
  irrigation|glacier|assimilation|groundwater) [ "$cold" = 0 ] || { usage >&2; exit 2; } ;;
  *) usage >&2; exit 2 ;;
esac

bash scripts/deps.sh

# run_quorv <dir> <control file> <mpirun options...>: the program in <dir>,
# its console output in <dir>/quorv.log, and meanwhile one line that shows
# the day reached of the days to run (from the daily "actual parameters"
# lines of the log), the share done and the time left; returns the
# program's exit status.
run_quorv() {
  local dir=$1 control=$2 days pid status=0 start shown=-1
  shift 2
  days=$(awk '/^\[model_time\]/ { f = 1; next } f && /^\[/ { exit } f && $1 ~ /^[0-9]+$/ { v[++n] = $1 }
              END { if (n >= 8) print int((mktime(v[8] " " v[7] " " v[6] " 12 0 0") - mktime(v[4] " " v[3] " " v[2] " 12 0 0")) / 86400 + 0.5) + 1 }' \
           "$dir/$control")
  start=$(date +%s)
  (cd "$dir" && exec mpirun "$@" "$root/build/quorv" "$control" </dev/null >quorv.log 2>&1) &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    sleep 2
    [ -n "$days" ] || continue
    local done_days now left pct
    done_days=$(grep -c "actual parameters" "$dir/quorv.log" 2>/dev/null || true)
    [ "${done_days:-0}" -gt 0 ] && [ "$done_days" -ne "$shown" ] || continue
    [ "$done_days" -le "$days" ] || done_days=$days
    now=$(date +%s); pct=$(( 100 * done_days / days ))
    left=$(( (now - start) * (days - done_days) / done_days ))
    if [ -t 1 ]; then
      printf "\r  day %d of %d (%d %%), about %d min %02d s left   " "$done_days" "$days" "$pct" $((left / 60)) $((left % 60))
    elif [ $(( pct / 10 )) -ne $(( shown < 0 ? -1 : 100 * shown / days / 10 )) ]; then
      printf "  day %d of %d (%d %%), about %d min %02d s left\n" "$done_days" "$days" "$pct" $((left / 60)) $((left % 60))
    fi
    shown=$done_days
  done
  wait "$pid" || status=$?
  [ -t 1 ] && [ "$shown" -ge 0 ] && printf "\n"
  return "$status"
}

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target quorv

# A small further example: its inputs written by its generator (fixed seeds)
# into examples/output/NAME/ with its control file, one instance.
if [ -n "$example" ] && [ "$example" != groundwater ]; then
  out=examples/output/$example
  rm -rf "$out"
  mkdir -p "$out"
  /usr/bin/python3 examples/tools/make_small_examples.py "$example" "$out"
  cp "examples/small/$example.txt" "$out/"
  if [ "$(id -u)" -eq 0 ]; then
    export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
  fi
  export OMP_NUM_THREADS="${OMP_NUM_THREADS:-1}"
  echo "running build/quorv on examples/small/$example.txt with 1 instance ..."
  status=0
  run_quorv "$out" "$example.txt" --oversubscribe -np 1 || status=$?
  if [ "$status" -ne 0 ] || ! grep -q "reached end of simulation sucessfully" "$out/quorv.log"; then
    echo "the run failed (status $status); the end of $out/quorv.log:"
    tail -n 30 "$out/quorv.log"
    exit 1
  fi
  echo "done. Results in $root/$out/ (quorv.log is the console output; examples/README.md,"
  echo "Small further examples, says what each file holds):"
  (cd "$out" && ls -1 -- *.stat *.txt *.sum *.mit *.max *.asc 2>/dev/null | sort -u | tr '\n' ' ' | fold -s -w 100)
  echo
  exit 0
fi

# A fresh run directory: the control file, a copy of the grids (the start-up
# writes its derived grids next to them), the results. The example catchment
# starts from its spun-up state of examples/state/ (scripts/spinup.sh makes
# it again), which its control file reads from the run directory. The
# groundwater run also gets the groundwater model's grids in gwgrids/ (the
# last day's heads are written back over the start heads there).
out=examples/output
control=upper_sure.txt
rm -rf "$out"
mkdir -p "$out"
cp -r examples/grids "$out/"
if [ "$example" != groundwater ] && [ "$cold" = 0 ]; then
  cp examples/state/* "$out/"
fi
if [ "$example" = groundwater ]; then
  control=upper_sure_groundwater.txt
  /usr/bin/python3 examples/tools/make_groundwater_grids.py examples/grids "$out/gwgrids"
fi
if [ "$cold" = 1 ]; then
  bash scripts/cold_start.sh "examples/$control" "$out/$control"
else
  cp "examples/$control" "$out/"
fi

# Open MPI refuses root unless told, and wants a slot per instance.
if [ "$(id -u)" -eq 0 ]; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
fi
# Two instances share the cores.
instances=2
threads=$(( jobs / 2 ))
[ "$threads" -ge 1 ] || threads=1
export OMP_NUM_THREADS="${OMP_NUM_THREADS:-$threads}"
# More instances than cores: an instance waiting for another (instance 0
# writing output) gives its core away instead of polling on it.
if [ "$instances" -gt "$jobs" ]; then
  export OMPI_MCA_mpi_yield_when_idle=1
fi

# Open MPI binds each instance of a job of one or two to a single core, where
# all of its threads would take turns: threads need the binding lifted.
binding=()
if [ "$OMP_NUM_THREADS" -gt 1 ]; then
  binding=(--bind-to none)
fi

# The groundwater run first spins up its heads: the year 2001 twice in
# spinup/, each pass starting from the last-day heads of the one before
# (the model writes them over its copy of the start heads); the heads of the
# second pass become the start heads of the two years shown. The soil starts
# again from its start table; the heads are the slow storage.
if [ "$example" = groundwater ]; then
  mkdir -p "$out/spinup"
  cp -r examples/grids "$out/gwgrids" "$out/spinup/"
  sed -e '/^\[model_time\]/,/^\[/{s/^31    end day/31    end day/;s/^2002  end year/2001  end year/}' \
      -e 's|^\$set \$meteo = ../meteo/|$set $meteo = ../../meteo/|' "$out/$control" >"$out/spinup/$control"
  for pass in 1 2; do
    echo "spin-up of the groundwater heads, year $pass of 2: build/quorv on 2001 in $out/spinup/ ..."
    status=0
    run_quorv "$out/spinup" "$control" --oversubscribe "${binding[@]}" -np "$instances" || status=$?
    if [ "$status" -ne 0 ] || ! grep -q "reached end of simulation sucessfully" "$out/spinup/quorv.log"; then
      echo "the spin-up failed (status $status); the end of $out/spinup/quorv.log:"
      tail -n 30 "$out/spinup/quorv.log"
      exit 1
    fi
  done
  for f in heads1 heads2 heads1_old heads2_old; do
    cp "$out/spinup/gwgrids/$f.asc" "$out/gwgrids/$f.asc"
  done
fi

how="examples/$control"
[ "$cold" = 0 ] || how="examples/$control from a cold start"
echo "running build/quorv on $how with $instances instances x $OMP_NUM_THREADS threads ..."
start=$(date +%s%N)
status=0
run_quorv "$out" "$control" --oversubscribe "${binding[@]}" -np "$instances" || status=$?
ms=$(( ($(date +%s%N) - start) / 1000000 ))
seconds=$(printf "%d.%01d" $((ms / 1000)) $((ms % 1000 / 100)))
if [ "$status" -ne 0 ] || ! grep -q "reached end of simulation sucessfully" "$out/quorv.log"; then
  echo "the run failed (status $status); the end of $out/quorv.log:"
  tail -n 30 "$out/quorv.log"
  exit 1
fi

cat <<EOF

done in ${seconds} s. Results in $root/$out/:
  quorv.log                      console output of the run
  Quorv_Diag_0.xml               diagnostics file
  *.stat                         zone statistics, one row per day: subbasins 1-7 and the catchment
                                 (temperature, air_humidity, wind_speed, global_radiation,
                                 sunshine_duration, ground_elevation: means; precipitation: sums)
  temperature_2001*.mit, temperature_2002*.mit       yearly mean temperature grids
  precipitation_2001*.sum, precipitation_2002*.sum   yearly sums of the wind-corrected precipitation
  exposure_factor_2001*.mit, exposure_factor_2002*.mit
                                 yearly means of the terrain's radiation factor (slope, aspect, shadow)
  exposure_temperature_2001*.mit, exposure_temperature_2002*.mit
                                 yearly means of the temperature corrected for exposure
  leaf_area_index_YYYYMM.mit     monthly mean leaf area index (24 grids; dynamic leaf-out of the
                                 deciduous forest)
  pot_transpiration_2001*.sum, pot_transpiration_2002*.sum
                                 yearly potential evapotranspiration (Penman-Monteith, daily)
  interception_storage_2001*.mit, interception_storage_2002*.mit
                                 yearly mean water held on the leaves
  pot_transpiration.stat, pot_evaporation.stat, pot_interception.stat, real_evapotranspiration.stat,
  throughfall.stat, interception_evaporation.stat, interception_storage.stat, corrected_radiation.stat,
  cloudiness.stat                daily zone means of the evapotranspiration and interception
  temperature.asc, precipitation.asc, exposure_factor.asc, exposure_temperature.asc
                                 the grids of the last day
  landuse_start.asc.filled       the land-use grid as read
  snow_storage.stat, snow_outflow.stat, snow_melt.stat
                                 snow cover per subbasin and day: snow water equivalent (mm, mean),
                                 water leaving the snow cover and snowmelt (mm, sums)
  snow_storage_2001*.mit, snow_storage_2002*.mit     yearly mean snow water equivalent grids
  snow_outflow_2001*.sum, snow_outflow_2002*.sum     yearly sums of the water leaving the snow cover
  sb1.stat, sb2.stat, gwstand.stat
                                 soil model per subbasin and day: root-zone soil moisture (m3/m3),
                                 soil water of the column (mm), groundwater depth (m)
  qd.stat, qi.stat, qb.stat, qg.stat
                                 direct runoff, interflow, baseflow and their sum Qg leaving the soil
                                 columns (mm per day; handed on at once to the surface routing)
  qdsr.stat, qisr.stat, qbsr.stat, qgsr.stat
                                 surface routing per subbasin and day: direct runoff and interflow
                                 leaving its linear storages, baseflow and their sum, the total runoff
                                 that the channel routing routes (mm per day)
  surface_storage.stat           water standing on the ground at the end of each day (mm, mean)
  qd_*.sum, qi_*.sum, baseflow_*.sum  yearly sums of the cells' runoff components
  storage.txt_0                  the soil model's runoff storages at the end (for a warm start)
  real_evapotranspiration_2001*.sum, real_evapotranspiration_2002*.sum
                                 yearly sums of the real evapotranspiration
  sb05_2001*.mit, sb05_2002*.mit yearly mean root-zone soil moisture (m3/m3)
  snow_storage.max               largest snow water equivalent of the run
  upper_sure_lake.txt            balance of the lake above the dam (subbasin 1) per routing step
  grids/*.intern.*               derived grids (cell sizes, coordinates, slope, aspect, region weights)

Zone statistics of the last step:
EOF
printf '%-20s%-21s' "variable" "date"
awk -F'\t' 'NR==1 { for (i=5; i<NF; i++) { gsub(/"/, "", $i); printf "%10s", "zone " $i }
                   printf "%12s\n", "catchment"; exit }' \
  "$out/temperature.stat"
for name in temperature precipitation air_humidity wind_speed global_radiation sunshine_duration ground_elevation; do
  awk -F'\t' -v name="$name" 'END { printf "%-20s%04d-%02d-%02d %02d:00     ", name, $1, $2, $3, $4
                                    for (i=5; i<NF; i++) printf "%10.3f", $i; printf "%12.3f\n", $NF }' "$out/$name.stat"
done
echo
echo "Evapotranspiration and interception of the last step (mm; zone means):"
printf '%-26s%-21s' "variable" "date"
awk -F'\t' 'NR==1 { for (i=5; i<NF; i++) { gsub(/"/, "", $i); printf "%10s", "zone " $i }
                   printf "%12s\n", "catchment"; exit }' \
  "$out/pot_transpiration.stat"
for name in pot_transpiration pot_evaporation real_evapotranspiration throughfall interception_evaporation interception_storage; do
  awk -F'\t' -v name="$name" 'END { printf "%-26s%04d-%02d-%02d %02d:00     ", name, $1, $2, $3, $4
                                    for (i=5; i<NF; i++) printf "%10.3f", $i; printf "%12.3f\n", $NF }' "$out/$name.stat"
done

# Snow cover over the whole run, per subbasin: the largest daily snow water
# equivalent and the sums of snowmelt and of the water leaving the cover.
echo
echo "Snow cover of the run (degree-day method):"
printf '%-41s' "quantity"
awk -F'\t' 'NR==1 { for (i=5; i<NF; i++) { gsub(/"/, "", $i); printf "%10s", "zone " $i }
                   printf "%12s\n", "catchment"; exit }' "$out/snow_storage.stat"
awk -F'\t' 'NR > 3 { for (i=5; i<=NF; i++) if ($i > m[i]) m[i] = $i; n = NF }
            END { printf "%-41s", "largest snow water equivalent (mm)"
                  for (i=5; i<n; i++) printf "%10.1f", m[i]; printf "%12.1f\n", m[n] }' "$out/snow_storage.stat"
for pair in "snow_melt snowmelt" "snow_outflow water leaving the snow cover"; do
  file=${pair%% *} what=${pair#* }
  awk -F'\t' -v what="$what (mm)" 'NR > 3 { for (i=5; i<=NF; i++) s[i] += $i; n = NF }
              END { printf "%-41s", what; for (i=5; i<n; i++) printf "%10.1f", s[i]; printf "%12.1f\n", s[n] }' \
    "$out/$file.stat"
done

# --- soil model ----------------------------------------------------------------------
# Per subbasin over the run: the mean soil water and the runoff components
# (the water balance follows below, year by year).
echo
echo "Soil model of the run (mm unless noted; zone means):"
printf '%-41s' "quantity"
awk -F'\t' 'NR==1 { for (i=5; i<NF; i++) { gsub(/"/, "", $i); printf "%10s", "zone " $i }
                   printf "%12s\n", "catchment"; exit }' "$out/qg.stat"
# mean <file> <label> <format>: the mean of each column over the days.
mean() {
  awk -F'\t' -v what="$2" -v f="$3" 'NR > 3 { for (i=5; i<=NF; i++) s[i] += $i; n = NF; rows++ }
       END { printf "%-41s", what; for (i=5; i<n; i++) printf f, s[i] / rows; printf "  " f "\n", s[n] / rows }' "$out/$1"
}
# total <file> <label>: the sum of each column over the days.
total() {
  awk -F'\t' -v what="$2" 'NR > 3 { for (i=5; i<=NF; i++) s[i] += $i; n = NF }
       END { printf "%-41s", what; for (i=5; i<n; i++) printf "%10.1f", s[i]; printf "%12.1f\n", s[n] }' "$out/$1"
}
mean sb1.stat "root-zone soil moisture (m3/m3, mean)" "%10.3f"
mean sb2.stat "soil water of the column (mean)" "%10.1f"
mean gwstand.stat "groundwater depth (m, mean)" "%10.2f"
# With the surface routing the water left on the ground goes back to the
# columns the next day, and what they do not take runs off again: the
# columns' direct runoff counts that water once for each day it runs off, so
# QD and Qg are gross sums and may exceed the precipitation. The net runoff
# is the surface routing's (and the water balance's below).
gross=""
[ -e "$out/qgsr.stat" ] && gross=" (gross*)"
total qd.stat "direct runoff QD$gross"
total qi.stat "interflow QI"
total qb.stat "baseflow QB"
total qg.stat "runoff leaving the columns Qg$gross"
# The surface routing's (not in the groundwater run).
if [ -e "$out/qgsr.stat" ]; then
  mean surface_storage.stat "water on the ground (mean)" "%10.2f"
  total qgsr.stat "total runoff of the surface routing (net)"
  cat <<'EOF1'
  * Gross: water still on the ground at the end of a day goes back to the columns the next day
    and what they do not take runs off again, so it is counted once for every day it runs off.
    QD and Qg may therefore exceed the precipitation; the net runoff is the surface routing's
    total runoff (and the Qg of the water balance below).
EOF1
fi

# --- channel routing -----------------------------------------------------------------
# The river network routes the surface routing's total runoff in the same run.
cat <<EOF2

Channel routing of the surface routing's runoff, results in $root/$out/:
  routed.stat                    routed discharge of every subbasin per hourly routing step, mm
                                 over the subbasin's whole catchment (subbasins 5, 6 and 7 receive
                                 the others; 7 is the outlet)
  wq_table.00N                   water-level/discharge table of the channel from subbasin N

EOF2
if [ "$example" = groundwater ]; then
  cat <<EOF3
Groundwater model (two aquifer layers), results in $root/$out/:
  gwin.stat, gwex.stat           inflow into and exfiltration from the aquifer per subbasin (mm per day)
  gwgrids/heads1.asc, gwgrids/heads2.asc
                                 heads of both layers on the last day (written over the start heads)
  heads1_2001*.mit, heads2_2001*.mit (and 2002)   yearly mean heads
  gwcontrol.txt                  heads around the control point per step

EOF3
fi
# --- yearly water balance, outlet discharge, speed ---------------------------------------
# The cells the model computes: those of the zone grid.
cells=$(awk 'NR > 6 { for (i = 1; i <= NF; i++) if ($i != -9999) n++ } END { print n }' examples/grids/zones.asc)
/usr/bin/python3 examples/tools/water_balance.py "$out" examples/grids/subbasins.txt "$seconds" "$cells"
if [ "$example" = groundwater ]; then
  cat <<'EOF4'
  (With the groundwater model the balance above does not count the aquifer: the water the
  soil hands to it and gets back, the aquifer's storage change, the flow through it across
  subbasin borders and the rivers' exchange with it (gwin.stat, gwex.stat). Its closing
  error holds those terms; it is not the error of the model's own balances.)
EOF4
fi

# --- pictures ------------------------------------------------------------------------------
echo
bash scripts/pictures.sh "$out" --control "$out/$control" --name "upper Sûre"
echo "(examples/README.md, Pictures, says how to open them)"
