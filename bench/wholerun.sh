#!/usr/bin/env bash
# Whole-run benchmark: the example catchment on 100 m cells (580 x 835,
# made by bench/make_grids_100m.sh) for the first DAYS days of 2001, on
# 1, 2, 4, 8 instances x 1 thread and 1 instance x 1, 2, 4, 8 threads, with
# "MpiSpeedFactor.dat" of equal weights. Prints wall time, cell-steps per
# second (zone cells x days / wall time), the peak memory (largest resident
# size of each instance, summed over the instances, per zone cell) and the
# load average of the machine before and after each run; ROUNDS rounds are
# interleaved and the median is given. On a shared machine the wall times
# follow the load; the CPU time summed over the instances (user + system,
# waiting instances poll and so count their waits) gives a second
# efficiency, CPU time of 1x1 / summed CPU time, that the load moves less.
# The resident sizes count the pages of the shared libraries (MPI, netCDF,
# the C++ runtime: about 19 MB here) once per instance, although the machine
# holds them once; a second memory figure sums the largest proportional set
# size of each instance (shared pages divided among the processes that map
# them), sampled from /proc five times a second while the run lasts.
#
# With a second build folder the two programs run side by side, A B A B
# within every round and configuration, so that a change of the machine's
# load falls on both alike; the table then has a row per build and the
# ratio of their cell-steps per second. With PROFILE=1 each program makes
# one more 1x1 run under perf, and the share of its samples in the soil
# model (the functions of the soil library and the soil table's look-ups)
# is printed.
#
# With WARM=1 the runs start from a stored state, as runs after a spin-up
# do: a first run of 1 to 10 January from the cold start (8 instances, the
# first build) writes the state, and every measured run covers the DAYS
# days from 11 January (DAYS at most 21) from that state. Only such runs
# measure their rows' work over the first day and start again with strips
# of equal work; a cold start's first day shows the soil at rest.
# Usage:
#   bench/wholerun.sh [build dir [second build dir]] [work dir]
#       (DAYS=20 ROUNDS=3 CONFIGS="1x1 2x1 ..." PROFILE=0 WARM=0 by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
shift || true
builds=("$build")
if [ -n "${1:-}" ] && [ -x "$1/quorv" ]; then
    builds+=("$(cd "$1" && pwd)")
    shift
fi
work=${1:-/tmp/quorv_wholerun}
days=${DAYS:-20}
rounds=${ROUNDS:-3}
configs=${CONFIGS:-"1x1 2x1 4x1 8x1 1x2 1x4 1x8"}
for b in "${builds[@]}"; do [ -x "$b/quorv" ] || { echo "no $b/quorv"; exit 1; }; done
if [ "$(id -u)" -eq 0 ]; then export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1; fi
export OMP_WAIT_POLICY=PASSIVE
cores=$(nproc)

mkdir -p "$work"
work="$(cd "$work" && pwd)"
[ -f "$work/grids100/dem.asc" ] || bash "$root/bench/make_grids_100m.sh" "$work/grids100" >/dev/null
rm -rf "$work/meteo" && cp -r "$root/examples/meteo" "$work/"
# The example's start state (examples/state/) is one of 500 m cells: on the
# 100 m grids the run starts cold, from the initial groundwater level, no
# snow, empty leaves and no water on the ground.
sed -e '/^\[unsatzon_model\]/,/^\[/s/^1        read control.*/0        read control/' \
    -e '/^\[snow_model\]/,/^\[/s/^1        start from the state grids.*/0        start from an empty snow cover/' \
    -e '/^\[interception_model\]/,/^\[/s/^1        storages from the state grids.*/0        storages start empty/' \
    -e '/^\[standard_grids\]/,/^\[/s/^\(surface_storage\.asc SurfStorSiltingUp .*\)readcode = 1 /\1readcode = 0 /' \
    -e "s|^\$set \$meteo = .*|\$set \$meteo = $work/meteo/|" \
    -e "s|^\$set \$grids = .*|\$set \$grids = $work/run/grids/|" \
    -e "s|^\$set \$output = .*|\$set \$output = $work/run/out/|" \
    -e '/^\[model_time\]/,/^\[/{
            s/^31    end day/'"$(printf '%-6s' "$days")"'end day/
            s/^12    end month/1     end month/
            s/^2002  end year/2001  end year/
        }' "$root/examples/upper_sure.txt" >"$work/bench.txt"
grep -q "^1     end month" "$work/bench.txt" || { echo "control file: period not set"; exit 1; }
warm=${WARM:-0}
if [ "$warm" = 1 ]; then
    [ "$days" -le 21 ] || { echo "WARM=1 takes at most 21 days"; exit 1; }
    source "$root/tests/e2e/warm_start_lib.sh"
    sed -e '/^\[model_time\]/,/^\[/s/^[0-9]* *end day/10    end day/' "$work/bench.txt" >"$work/spinup.txt"
    state_write_codes "$work/spinup.txt"
    sed -e '/^\[model_time\]/,/^\[/{
                s/^1     start day/11    start day/
                s/^[0-9]* *end day/'"$(printf '%-6s' "$((10 + days))")"'end day/
            }' "$work/bench.txt" >"$work/warm.txt"
    warm_start_switches "$work/warm.txt"
fi
[ "$(grep -c -e '^0        read control$' -e '^0        start from an empty snow cover$' -e '^0        storages start empty$' \
      -e '^surface_storage\.asc SurfStorSiltingUp .*readcode = 0 ' "$work/bench.txt")" -eq 4 ] ||
    { echo "control file: cold start not set"; exit 1; }
cells=$(awk 'NR > 6 { for (i = 1; i <= NF; i++) if ($i != -9999 && $i != "-9999.000") n++ } END { print n }' \
    "$work/grids100/zones.asc")
echo "grid: $(sed -n 1p "$work/grids100/zones.asc" | awk '{print $2}') x $(sed -n 2p "$work/grids100/zones.asc" | awk '{print $2}'), $cells cells in zones, $days daily steps, $cores cores"

load() { cut -d' ' -f1 /proc/loadavg; }
control="$work/bench.txt"
if [ "$warm" = 1 ]; then
    rm -rf "$work/run" "$work/state" && mkdir -p "$work/run/out" "$work/state"
    cp -r "$work/grids100" "$work/run/grids"
    echo 1 >"$work/run/MpiSpeedFactor.dat"
    (cd "$work/run" && OMP_NUM_THREADS=1 mpirun --oversubscribe --bind-to none -x OMP_NUM_THREADS -np 8 \
        "${builds[0]}/quorv" "$work/spinup.txt" </dev/null >out.txt 2>&1) || { echo "spin-up run failed"; exit 1; }
    for f in $STATE_FILES surface_storage.asc; do
        [ -s "$work/run/out/$f" ] || { echo "spin-up run wrote no $f"; exit 1; }
        cp "$work/run/out/$f" "$work/state/"
    done
    control="$work/warm.txt"
    echo "warm start: the state of 10 January, then $days days"
fi
labels=(A B)
for i in "${!builds[@]}"; do echo "${labels[$i]}: ${builds[$i]}/quorv"; done
declare -A times loads memory proportional cpu
# run_once <label> <program> <instances> <threads> [command prefix...]: one
# run in $work/run; sets ms, kb, pss and cs.
run_once() {
    local label=$1 program=$2 np=$3 threads=$4
    shift 4
    rm -rf "$work/run" && mkdir -p "$work/run/out"
    cp -r "$work/grids100" "$work/run/grids"
    [ "$warm" = 1 ] && cp "$work"/state/* "$work/run/"
    echo 1 >"$work/run/MpiSpeedFactor.dat"
    local extra=()
    [ "$np" -gt "$cores" ] && extra=(--mca mpi_yield_when_idle 1)
    # Open MPI binds the instances of small jobs to fixed cores (all of
    # an instance's threads on one core; on a shared machine a core busy
    # with other work slowed a 1x1 run tenfold): the kernel places them.
    extra+=(--bind-to none)
    local start sampler
    # Proportional set sizes of the program's processes (kB), one line per
    # process and sample.
    (while :; do
         for p in $(pgrep -f "^$program $control" || true); do
             awk -v p="$p" '/^Pss:/ { print p, $2 }' "/proc/$p/smaps_rollup" 2>/dev/null || true
         done
         sleep 0.2
     done >"$work/run/pss.samples") &
    sampler=$!
    start=$(date +%s%N)
    # Each instance under /usr/bin/time: largest resident size (kB), user
    # and system CPU seconds.
    (cd "$work/run" && OMP_NUM_THREADS=$threads mpirun --oversubscribe "${extra[@]}" -x OMP_NUM_THREADS \
        -x OMP_WAIT_POLICY -np "$np" "$@" sh -c '/usr/bin/time -f "%M %U %S" -o "mem.$OMPI_COMM_WORLD_RANK" "$0" "$1"' \
        "$program" "$control" </dev/null >out.txt 2>&1) ||
        { echo "$label ${np}x$threads: run failed"; tail -5 "$work/run/out.txt"; exit 1; }
    ms=$(( ($(date +%s%N) - start) / 1000000 ))
    kill "$sampler" 2>/dev/null || true
    wait "$sampler" 2>/dev/null || true
    pss=$(awk '{ if ($2 > m[$1]) m[$1] = $2 } END { for (p in m) s += m[p]; print s + 0 }' "$work/run/pss.samples")
    grep -qF "reached end of simulation sucessfully" "$work/run/out.txt" ||
        { echo "$label ${np}x$threads: no normal end"; exit 1; }
    kb=$(cat "$work"/run/mem.* | awk '{ s += $1 } END { print s }')
    cs=$(cat "$work"/run/mem.* | awk '{ s += $2 + $3 } END { print s }')
}
for round in $(seq 1 "$rounds"); do
    for cfg in $configs; do
        np=${cfg%x*} threads=${cfg#*x}
        for i in "${!builds[@]}"; do
            label=${labels[$i]}
            key="$label $cfg"
            before=$(load)
            run_once "$label" "${builds[$i]}/quorv" "$np" "$threads"
            after=$(load)
            memory[$key]="${memory[$key]:-} $kb"
            proportional[$key]="${proportional[$key]:-} $pss"
            cpu[$key]="${cpu[$key]:-} $cs"
            times[$key]="${times[$key]:-} $ms"
            loads[$key]="${loads[$key]:-} $before/$after"
            printf 'round %d  %s %-4s  %7.2f s  cpu %8.1f s  %7.0f MB  %7.0f MB proportional  load %s -> %s\n' \
                "$round" "$label" "$cfg" "$(echo "$ms / 1000" | bc -l)" "$cs" "$(echo "$kb / 1024" | bc -l)" \
                "$(echo "$pss / 1024" | bc -l)" "$before" "$after"
        done
    done
done
echo
median() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
printf '%-8s %10s %16s %10s %11s %10s %11s %12s %12s  %s\n' "build inst x thr" "median s" "cell-steps/s" "speed-up" \
    "efficiency" "cpu s" "cpu effic." "peak kB/cell" "PSS kB/cell" "load avg before/after each round"
declare -A rate
for i in "${!builds[@]}"; do
    label=${labels[$i]}
    base=""
    cpubase=""
    for cfg in $configs; do
        key="$label $cfg"
        median=$(echo ${times[$key]} | median)
        [ -z "$base" ] && base=$median
        workers=$(( ${cfg%x*} * ${cfg#*x} ))
        kb=$(echo ${memory[$key]} | tr ' ' '\n' | sort -n | tail -1)
        pss=$(echo ${proportional[$key]} | tr ' ' '\n' | sort -n | tail -1)
        cs=$(echo ${cpu[$key]} | median)
        [ -z "$cpubase" ] && cpubase=$cs
        rate[$key]=$(echo "$cells * $days * 1000 / $median" | bc -l)
        printf '%-1s %-14s %10.2f %16.0f %10.2f %10.0f%% %10.1f %10.0f%% %12.2f %12.2f  %s\n' "$label" "$cfg" \
            "$(echo "$median / 1000" | bc -l)" "${rate[$key]}" "$(echo "$base / $median" | bc -l)" \
            "$(echo "100 * $base / $median / $workers" | bc -l)" "$cs" "$(echo "100 * $cpubase / $cs" | bc -l)" \
            "$(echo "$kb / $cells" | bc -l)" "$(echo "$pss / $cells" | bc -l)" "${loads[$key]}"
    done
done
if [ "${#builds[@]}" -eq 2 ]; then
    echo
    echo "cell-steps per second, A / B (medians of the rounds):"
    for cfg in $configs; do
        printf '  %-4s  %.2f\n' "$cfg" "$(echo "${rate[A $cfg]} / ${rate[B $cfg]}" | bc -l)"
    done
fi

# The soil model's share of one 1x1 run: the program has no timing of its
# own per sub-model, so perf samples it. Soil model: the functions defined
# in the soil library and the soil table's look-ups (SoilTypeEntry::);
# their inlined callees count with them.
if [ "${PROFILE:-0}" = 1 ]; then
    command -v perf >/dev/null || { echo "PROFILE=1: no perf"; exit 1; }
    echo
    for i in "${!builds[@]}"; do
        label=${labels[$i]}
        b=${builds[$i]}
        data="$work/perf.$label.data"
        # perf samples the one instance through mpirun's child.
        run_once "$label" "$b/quorv" 1 1 perf record -q -F 499 -o "$data"
        lib=$(find "$b" -maxdepth 1 -name 'libquorv_soil.a' | head -1)
        [ -n "$lib" ] || { echo "$label: no libquorv_soil.a beside quorv for the soil functions"; continue; }
        nm -C --defined-only "$lib" 2>/dev/null | awk '$2 ~ /^[TtWw]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); sub(/\(.*/, ""); print }' |
            sort -u >"$work/soil_functions.$label"
        perf report -q -i "$data" --no-children --sort sym -F overhead,sym 2>/dev/null |
            awk -v list="$work/soil_functions.$label" '
                BEGIN { while ((getline l < list) > 0) soil[l] = 1 }
                { pct = $1; sub(/%/, "", pct); $1 = ""; $2 = ""; name = $0; sub(/^ +/, "", name)
                  sub(/\(.*/, "", name); sub(/\.(constprop|isra|part|cold).*/, "", name)
                  total += pct; if (name in soil || name ~ /^SoilTypeEntry::/) s += pct }
                END { printf "%s: soil model %.1f%% of the samples of a 1x1 run (%.1f%% attributed)\n", "'"$label"'", s, total }'
    done
fi
