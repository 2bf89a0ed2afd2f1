#!/usr/bin/env bash
# Makes the start state of the example catchment (examples/state/) from the
# example's own inputs: runs examples/upper_sure.txt from a cold start (soil
# water derived from the initial groundwater level, no snow, empty leaves, no water
# on the ground, channels filled by the start-up routing, the lake at its
# start volume) through the year 2001 and keeps the state of its last day.
#
# Why a year: the slow stores of the example are the soil columns with the
# water table in them (the baseflow law drains a few mm a day), the
# interflow storages (kelsqi 240 h) and the lake above the dam (45 million
# m3, about 2 m3/s in and out). A whole year passes them through a summer's
# drying and a winter's wetting, and its last day, 31 December, is the
# season the example starts in (1 January). The example then starts on
# 1 January 2001 from the catchment's own winter state instead of draining
# the cold start for its first weeks.
#
# The state files (the soil model's stacks and grids, the snow, interception
# and surface water grids of the last day, and the storage content file of
# instance 0 with the soil, snow, surface routing and channel routing
# sections) go to examples/state/; scripts/example.sh and the tests copy them
# into the run directory, where the example's control file reads them.
#
# usage: scripts/spinup.sh [INSTANCES [THREADS]]   (default 2 instances x 2 threads)
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^# usage: /s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
root=$(pwd)
instances=${1:-2}
threads=${2:-2}

bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target quorv

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r examples/grids "$work/"

# The example's control file, with
# - the period cut to 2001;
# - the cold start of scripts/cold_start.sh: the soil state derived from the
#   initial groundwater level (read control 0, which the routing, the surface
#   routing and the snow model follow for their sections of the storage
#   content file), the snow cover and the leaves empty, no water on the
#   ground read;
# - the state written at the end of the run (write code 3): the soil model's
#   stacks and grids and its baseflow grid, the snow model's solid and
#   liquid storage, days and age, the water on the ground (the interception
#   storage and snow water equivalent grids already hold the last day).
bash scripts/cold_start.sh examples/upper_sure.txt "$work/cold.txt"
sed -e 's|^\$set \$meteo = .*|$set $meteo = '"$root"'/examples/meteo/|' \
    -e '/^\[model_time\]/,/^\[/s/^2002  end year/2001  end year/' \
    -e '/^\[unsatzon_model\]/,/^\[/{
            /^\(theta\.stack\|hh\.stack\|hgeo\.stack\|gw\.asc\|gwtheta\.asc\|gwlevel\.asc\)$/{n;s/^0$/3/}
            /^baseflow\.asc$/{n;s/^20 /23 /}
        }' \
    -e '/^\[snow_model\]/,/^\[/{
            /^\(snow_solid\.asc\|snow_liquid\.asc\|snow_days\.asc\|snow_age\.asc\)$/{n;s/^0 /3 /}
        }' \
    -e '/^\[standard_grids\]/,/^\[/s/^\(surface_storage\.asc SurfStorSiltingUp .*\)readcode = 0 \(.*\)$/\1readcode = 0 \2 writecode = 3/' \
    "$work/cold.txt" >"$work/spinup.txt"
# The station directory, the end year, 3 start switches (soil, snow,
# interception), 11 write codes
# and the surface water's read and write code: a failed edit would spin up
# from the shipped state or keep no state.
edits=$(diff examples/upper_sure.txt "$work/spinup.txt" | grep -c '^>' || true)
if [ "$edits" -ne 17 ]; then
  echo "spin-up: the control file's edits did not all take ($edits of 17):"
  diff examples/upper_sure.txt "$work/spinup.txt" || true
  exit 1
fi

if [ "$(id -u)" -eq 0 ]; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
fi
export OMP_NUM_THREADS=$threads
echo 1 >"$work/MpiSpeedFactor.dat"
echo "spin-up: build/quorv on examples/upper_sure.txt, 2001 from a cold start, $instances instances x $threads threads ..."
start=$(date +%s)
status=0
(cd "$work" && mpirun --oversubscribe --bind-to none -x OMP_NUM_THREADS -np "$instances" "$root/build/quorv" spinup.txt \
    </dev/null >quorv.log 2>&1) || status=$?
if [ "$status" -ne 0 ] || ! grep -q "reached end of simulation sucessfully" "$work/quorv.log"; then
  echo "the spin-up failed (status $status); the end of its console output:"
  tail -n 30 "$work/quorv.log"
  exit 1
fi

files="theta.stack hh.stack hgeo.stack gw.asc gwtheta.asc gwlevel.asc baseflow.asc
       snow_solid.asc snow_liquid.asc snow_storage.asc snow_days.asc snow_age.asc
       interception_storage.asc interception_storage_Layer_1.asc surface_storage.asc storage.txt_0"
for f in $files; do
  [ -s "$work/$f" ] || { echo "spin-up: the run wrote no $f"; exit 1; }
done
rm -rf examples/state
mkdir -p examples/state
for f in $files; do cp "$work/$f" examples/state/; done
echo "done in $(( $(date +%s) - start )) s: the state of 31 December 2001 in examples/state/"
