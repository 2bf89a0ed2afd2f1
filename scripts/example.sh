#!/usr/bin/env bash
# Runs the model on the example catchment of examples/ (the upper Sure in
# Luxembourg, 2001-2002, daily steps) on two MPI instances: installs what is
# missing, builds build/quorv, runs it in examples/output/ and prints where
# the results are and the zone statistics of the last step.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/deps.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target quorv

# A fresh run directory: the control file, a copy of the grids (the start-up
# writes its derived grids next to them), the results.
out=examples/output
rm -rf "$out"
mkdir -p "$out"
cp -r examples/grids "$out/"
cp examples/upper_sure.txt "$out/"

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

echo "running build/quorv on examples/upper_sure.txt with $instances instances x $OMP_NUM_THREADS threads ..."
start=$(date +%s%N)
status=0
(cd "$out" && mpirun --oversubscribe -np "$instances" "$root/build/quorv" upper_sure.txt </dev/null >quorv.log 2>&1) ||
  status=$?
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
