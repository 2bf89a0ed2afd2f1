#!/usr/bin/env bash
# Rewrites the stored reference outputs of tests/regression/upper_sure/ from
# a fresh build: the example catchment shortened to two months, run on one
# instance with one thread (tests/regression/regression_lib.sh says what is
# run and stored). Commit the new files with the reason why the results
# changed; the diff shows by how much.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j 4 --target quorv

export QUORV_SOURCE_DIR="$root" QUORV_BUILD_DIR="$root/build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
set +eu
source tests/e2e/e2e_lib.sh
source tests/regression/regression_lib.sh
prepare_reference_run "$work/run" || exit 1
if ! run_reference "$work/run" 1 1; then
    echo "the reference run failed; the end of its output:"
    tail -n 30 "$work/run/out.txt"
    exit 1
fi
set -eu

rm -rf "$REFERENCE_DIR"
mkdir -p "$REFERENCE_DIR"
for f in $REFERENCE_FILES; do
    cp "$work/run/$f" "$REFERENCE_DIR/$f"
done
echo "rewrote $REFERENCE_DIR:"
git status --short -- "$REFERENCE_DIR"
