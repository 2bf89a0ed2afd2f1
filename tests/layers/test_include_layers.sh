#!/usr/bin/env bash
# The source folders are layers: a file may include only its own folder and
# the layers below it, and sub-models never include each other (they meet
# through the driver's wiring). An include that breaks this fails here,
# before it can grow into a link cycle.
set -euo pipefail
src="${QUORV_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
cd "$src"

below() {
  case "$1" in
    base) echo "base" ;;
    statistics) echo "base statistics" ;;
    config) echo "base statistics config" ;;
    framework) echo "base statistics config framework" ;;
    meteo|landsurface|snow|soil|routing|siltingup|assimilation) echo "base statistics config framework $1" ;;
    app) echo "base statistics config framework meteo landsurface snow soil routing siltingup assimilation app" ;;
  esac
}

bad=0
for folder in base statistics config framework meteo landsurface snow soil routing siltingup assimilation app; do
  [ -d "$folder" ] || continue
  allowed=" $(below "$folder") "
  while IFS= read -r line; do
    # The folder the include names, matched in the shell: a program
    # started per line cost minutes over the tree's thousand includes on a
    # loaded machine.
    [[ $line =~ .*#include\ \"([a-z]+)/ ]]
    target=${BASH_REMATCH[1]}
    if [[ "$allowed" != *" $target "* ]]; then
      echo "layer violation: $line"
      bad=1
    fi
  done < <(grep -rnE '^\s*#include "[a-z]+/' "$folder" --include='*.h' --include='*.cpp' || true)
done
if [ "$bad" -ne 0 ]; then
  exit 1
fi
echo "include layers: every include points to its own folder or a layer below"
