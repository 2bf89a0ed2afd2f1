#!/usr/bin/env bash
# Writes a copy of a control file of the example catchment that starts cold:
# the soil water derived from the initial groundwater level instead of the
# state grids, no snow, empty leaves and no water on the ground. These are
# the four switches a warm start of examples/upper_sure.txt sets:
#   [unsatzon_model]      "1        read control"            -> 0 (the routing, the
#                         surface routing and the snow model follow it for their
#                         sections of the storage content file)
#   [snow_model]          "1        start from the state grids" -> 0
#   [interception_model]  "1        storages from the state grids" -> 0
#   [standard_grids]      surface_storage.asc ... "readcode = 1" -> 0
# Fails unless all four read so afterwards.
#
# usage: scripts/cold_start.sh IN OUT
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^# usage: /s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
[ $# -eq 2 ] || { sed -n 's/^# usage: //p' "$0" >&2; exit 2; }
sed -e '/^\[unsatzon_model\]/,/^\[/s/^1        read control.*/0        read control: the start state is derived from the initial groundwater level/' \
    -e '/^\[snow_model\]/,/^\[/s/^1        start from the state grids.*/0        start from an empty snow cover/' \
    -e '/^\[interception_model\]/,/^\[/s/^1        storages from the state grids.*/0        storages start empty/' \
    -e '/^\[standard_grids\]/,/^\[/s/^\(surface_storage\.asc SurfStorSiltingUp .*\)readcode = 1 /\1readcode = 0 /' \
    "$1" >"$2"
switches=$(grep -c -e '^0        read control' -e '^0        start from an empty snow cover$' -e '^0        storages start empty$' \
                -e '^surface_storage\.asc SurfStorSiltingUp .*readcode = 0 ' "$2" || true)
if [ "$switches" -ne 4 ]; then
  echo "cold start: $switches of the 4 start switches set in $2 (see scripts/cold_start.sh)" >&2
  exit 1
fi
