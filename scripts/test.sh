#!/usr/bin/env bash
# Installs what is missing, builds, runs every test; then builds and runs the
# whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
echo "disk before the build:"; df -h . | tail -n 1

# Line tables only: a failing test still shows file and line, and the two
# build trees stay within about two gigabytes together (with full debug
# information every one of the hundred-odd test programs carried its own
# copy of the model's, some gigabytes in all).
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

# The tests spend part of their time waiting: on the start of mpirun, on
# the runs they start and stop, on their files. Twice as many tests as
# cores keep the cores busy meanwhile.
testjobs=$((2 * jobs))

cmake -S . -B build -G Ninja "${flags[@]}"
cmake --build build -j "$jobs"

# Optimised, so the example's runs over months with the soil model stay
# within their time limits on a small machine; the sanitizers still see
# every access. The layers are shared libraries here: a sanitized test
# program that linked the whole model statically weighed some tens of
# megabytes.
cmake -S . -B build-asan -G Ninja "${flags[@]}" -DQUORV_SANITIZE=ON -DQUORV_SHARED_LIBS=ON \
      -DQUORV_BENCH=OFF

# The sanitizer build fills the time the plain tests wait; its output goes
# to a log, shown if it fails.
asan_log=build-asan/build.log
cmake --build build-asan -j "$jobs" >"$asan_log" 2>&1 &
asan_build=$!
status=0
(cd build && ctest --output-on-failure -j "$testjobs") || status=$?
if ! wait "$asan_build"; then
    cat "$asan_log"
    echo "the sanitizer build failed" >&2
    exit 1
fi
echo "sanitizer build: $(tail -n 1 "$asan_log")"
[ "$status" -eq 0 ] || { echo "tests failed (without sanitizers)" >&2; exit "$status"; }
(cd build-asan && ctest --output-on-failure -j "$testjobs")
echo "disk after the tests:"; df -h . | tail -n 1
