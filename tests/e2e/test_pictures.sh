#!/bin/bash
# scripts/pictures.sh draws the run it is given, not the example catchment:
# the small two-subbasin catchment of examples/small/irrigation.txt (8 x 2 km
# of 1 km cells, two stations, 31 days of hourly steps) with its
# precipitation summed over the run and written as a zone table. The
# titles must name this catchment, its outlet (subbasin 2, which takes in
# subbasin 1) and its area (31 km2 from the routing description), the
# largest discharge must be the one of the routed table, and what the run did
# not write must be named as not drawn. A run folder without a routed table
# and a control file that cannot be found are said so, not drawn as the
# example.
source "$(dirname "$0")/e2e_lib.sh"

rm -rf plot
/usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" irrigation plot >/dev/null || fail "inputs not written"
# ASCII grids; the precipitation summed over the run (write code 10) and
# written per subbasin and step (statistics code 4001).
sed -e 's/^[0-9]* *minutes to the end of the interval.*$/&\nWriteAsciiGrids = 1/' \
    -e '/^\[precipitation\]/,/^\[/{
            s/^0       write code/10      write code/
            s/^precipitation_stat\.txt 0$/precipitation_stat.txt 4001/
        }' "$SRC/examples/small/irrigation.txt" >plot/plot.txt
# The example may write the statistic already; each edit's line must be there.
grep -qx "WriteAsciiGrids = 1" plot/plot.txt && grep -qx "10      write code" plot/plot.txt &&
    grep -qx "precipitation_stat.txt 4001" plot/plot.txt || fail "edits did not take"
cd plot
OMP_NUM_THREADS=1 run 1 plot.txt
expect_status 0 "the run"
cd ..

bash "$SRC/scripts/pictures.sh" plot --name "test plot" >pictures.txt 2>&1 || fail "pictures: $(tail -n 5 pictures.txt)"
cat pictures.txt
grep -q "^pictures of test plot in .*/plot/pictures/ (control file .*/plot/plot.txt):$" pictures.txt ||
    fail "the run's control file and name"
# The outlet and its area from the routing description, not the example's.
grep -q "hydrograph.png  *test plot at the outlet (subbasin 2, 31.0 km2): discharge and catchment precipitation, 2000-07-01 to 2000-07-31;" pictures.txt ||
    fail "hydrograph title"
grep -q "upper\|1232" pictures.txt && fail "the example's name or area in the pictures of another run"
# The largest discharge: routed mm per hour over 31 km2, as m3/s, from the
# third day on.
peak=$(awk -F'\t' '$1 ~ /^[0-9]+$/ && ++n > 48 && $6 * 31 / 3.6 > m { m = $6 * 31 / 3.6 } END { printf "%.3g", m }' plot/routed.txt)
grep -q "largest discharge $peak m3/s on " pictures.txt || fail "largest discharge not $peak m3/s"
# The run's precipitation sum drawn, the grids the run did not write named.
grep -q "precipitation.png  *precipitation, 2000-07-01 to 2000-07-31, mm: legend from " pictures.txt || fail "precipitation map"
grep -q "(real_evapotranspiration)  *not drawn: the run wrote no yearly or run grid" pictures.txt || fail "missing grid not named"
for f in precipitation hydrograph; do
    [ "$(head -c 4 "plot/pictures/$f.png" | od -An -c | tr -d ' ')" = "211PNG" ] || fail "$f.png not a PNG"
done
[ ! -e plot/pictures/real_evapotranspiration.png ] || fail "a picture of a grid the run did not write"

# Without a routed table: said so, exit 0, no hydrograph.
rm -rf noroute && cp -r plot noroute && rm -rf noroute/pictures noroute/routed.txt
bash "$SRC/scripts/pictures.sh" noroute >noroute.txt 2>&1 || fail "no routed table: status $?"
grep -q "(hydrograph)  *not drawn: the run routed no discharge" noroute.txt || fail "no routed table not said: $(cat noroute.txt)"
[ ! -e noroute/pictures/hydrograph.png ] || fail "a hydrograph without a routed table"

# No control file in the run folder or above it: said so, non-zero.
mkdir -p alone/run && cp plot/routed.txt alone/run/
if bash "$SRC/scripts/pictures.sh" alone/run >alone.txt 2>&1; then fail "no control file: status 0"; fi
grep -q "no control file in .*alone/run or above it: say which with --control" alone.txt || fail "no control file not said"
finish
