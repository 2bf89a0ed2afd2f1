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

cmake -S . -B build -G Ninja "${flags[@]}"
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")

# Optimised, so the example's runs over months with the soil model stay
# within their time limits on a small machine; the sanitizers still see
# every access. The layers are shared libraries here: a sanitized test
# program that linked the whole model statically weighed some tens of
# megabytes.
cmake -S . -B build-asan -G Ninja "${flags[@]}" -DQUORV_SANITIZE=ON -DQUORV_SHARED_LIBS=ON \
      -DQUORV_BENCH=OFF
cmake --build build-asan -j "$jobs"
(cd build-asan && ctest --output-on-failure -j "$jobs")
echo "disk after the tests:"; df -h . | tail -n 1
