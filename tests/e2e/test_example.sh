#!/bin/bash
# The example catchment of examples/, shortened to the five days around the
# turn of 2001/2002, on one instance with one thread and on two instances
# with two threads each: the run ends normally, writes its tables and grids,
# the values follow from the station files, and both runs give the same
# files byte for byte.
source "$(dirname "$0")/e2e_lib.sh"
EXAMPLE="$SRC/examples"
STEPS=5
DATES="2001-12-29 2001-12-30 2001-12-31 2002-01-01 2002-01-02"
VARIABLES="temperature precipitation air_humidity wind_speed global_radiation sunshine_duration"
# station file of each variable
declare -A STATION=([temperature]=temperature [precipitation]=precipitation [air_humidity]=humidity
                    [wind_speed]=wind [global_radiation]=radiation [sunshine_duration]=sunshine)

# A run directory as scripts/example.sh makes it: a copy of the grids (the
# start-up writes its derived grids next to them) and the control file with
# the station files taken from the source tree and the shorter period.
prepare() {
    rm -rf "$1"
    mkdir "$1"
    cp -r "$EXAMPLE/grids" "$1/"
    sed -e "s|^\$set \$meteo = .*|\$set \$meteo = $EXAMPLE/meteo/|" \
        -e '/^\[model_time\]/,/^\[/{
                s/^1     start day/29    start day/
                s/^1     start month/12    start month/
                s/^31    end day/2     end day/
                s/^12    end month/1     end month/
            }' "$EXAMPLE/upper_sure.txt" >"$1/short.txt"
    # Equal instance speeds spare the runs the speed measurement.
    echo 1 >"$1/MpiSpeedFactor.dat"
}

# The edits must have taken: a failed sed would run the whole two years.
prepare one
grep -q "^\$set \$meteo = $EXAMPLE/meteo/$" one/short.txt || fail "station directory not replaced"
period=$(awk '/^\[model_time\]/{f=1; next} f && /^\[/{f=0} f && $1 ~ /^[0-9]+$/ {print $1}' one/short.txt)
[ "$(echo $period)" = "24 29 12 2001 24 2 1 2002" ] || fail "period not shortened: $(echo $period)"
prepare two

for np in 1 2; do
    dir=one
    [ "$np" -eq 2 ] && dir=two
    (
        cd "$dir" || exit 1
        if [ "$np" -eq 1 ]; then export OMP_NUM_THREADS=1; else export OMP_NUM_THREADS=2; fi
        run "$np" short.txt
        expect_status 0 "example, $np instances"
        expect_text "end of initialization reached..." "example, $np instances"
        expect_text "reached end of simulation sucessfully" "example, $np instances"
        expect_no_text "FATAL" "example, $np instances"
        exit "$failures"
    ) || fail "run on $np instances (see $dir/out.txt)"
done

# --- the files of the run ------------------------------------------------------
cd one || exit 1
tables="ground_elevation.stat"
for v in $VARIABLES; do tables="$tables $v.stat"; done
grids="temperature.asc precipitation.asc temperature_200100.mit precipitation_200100.sum
       landuse_start.asc.filled grids/zones.intern.rca grids/zones.intern.cx grids/zones.intern.cy
       grids/dem.intern.sl grids/dem.intern.ex"
for f in $tables $grids; do
    [ -s "$f" ] || fail "$f not written"
done
# The year ends inside the run; the next year's files are not due.
for f in temperature_200200.mit precipitation_200200.sum; do
    [ -e "$f" ] && fail "$f written before the end of 2002"
done

# --- tables: a row per step with the 7 subbasins and the total ---------------------
for t in $tables; do
    [ -s "$t" ] || continue
    [ "$(sed -n 1p "$t")" = "$(printf 'YY\tMM\tDD\tHH\t"1"\t"2"\t"3"\t"4"\t"5"\t"6"\t"7"\ttot_average')" ] ||
        fail "$t: heading row"
    [ "$(($(wc -l <"$t") - 3))" -eq "$STEPS" ] || fail "$t: $(($(wc -l <"$t") - 3)) rows, expected $STEPS"
    dates=$(awk -F'\t' 'NR>3{printf "%s%04d-%02d-%02d", (NR>4?" ":""), $1, $2, $3}' "$t")
    [ "$dates" = "$DATES" ] || fail "$t: dates $dates"
    awk -F'\t' 'NR>3 && (NF != 12 || $4 != 24) {bad=1} END{exit bad}' "$t" || fail "$t: row layout"
done

# Every interpolated zone value lies within the values of that day's stations
# (inverse distance weights and nearest stations never leave them); the
# temperature moves by 0.0065 K/m over at most 290 m between a cell
# (203-546 m) and a station (270-491 m).
for v in $VARIABLES; do
    margin=0
    [ "$v" = temperature ] && margin=2.3
    awk -F'\t' -v margin=$margin -v v=$v '
        FNR==NR { if (FNR>5) { lo=1e9; hi=-1e9
                      for (i=5;i<=NF;i++) if ($i != -9999) { if ($i<lo) lo=$i; if ($i>hi) hi=$i }
                      key=sprintf("%d-%d-%d", $1, $2, $3); low[key]=lo; high[key]=hi }
                  next }
        FNR>3 { key=sprintf("%d-%d-%d", $1, $2, $3)
                for (i=5;i<=12;i++) if ($i < low[key]-margin-0.001 || $i > high[key]+margin+0.001) {
                    printf "%s %s column %d: %s outside %s..%s\n", v, key, i, $i, low[key], high[key]; bad=1 } }
        END { exit bad }' "$EXAMPLE/meteo/${STATION[$v]}.txt" "$v.stat" || fail "$v: zone values outside the station range"
done

# The mean elevation of each subbasin, from the elevation model and the zone
# grid directly.
expected=$(awk 'FNR==1{f++} FNR>6 { for (i=1;i<=NF;i++) { if (f==1) z[FNR,i]=$i
                   else if ($i != -9999) { s[$i]+=z[FNR,i]; n[$i]++; t+=z[FNR,i]; c++ } } }
               END { for (k=1;k<=7;k++) printf "%.5f\t", s[k]/n[k]; printf "%.5f", t/c }' \
               "$EXAMPLE/grids/dem.asc" "$EXAMPLE/grids/zones.asc")
got=$(awk -F'\t' 'NR==4{for (i=5;i<=12;i++) printf "%s%s", $i, (i<12?"\t":"")}' ground_elevation.stat)
[ "$got" = "$expected" ] || fail "mean elevation per subbasin: $got, expected $expected"

# --- grids: the last step at the stations' own cells ------------------------------
# The cell that holds a station has the station's elevation and lies nearest
# to it, so the temperature there is the station's value unchanged.
awk -F'\t' '
    FNR==1 { f++ }
    f==1 && FNR==3 { for (i=5;i<=NF;i++) x[i]=$i }
    f==1 && FNR==4 { for (i=5;i<=NF;i++) y[i]=$i }
    f==1 && $1==2002 && $2==1 && $3==2 { for (i=5;i<=NF;i++) t[i]=$i; n=NF }
    f==2 && FNR<=6 { h[$1]=$2 }
    f==2 && FNR>6 { for (k=1;k<=NF;k++) g[FNR-6,k]=$k }
    END { for (i=5;i<=n;i++) {
              col=int((x[i]-h["xllcorner"])/h["cellsize"])+1
              row=h["nrows"]-int((y[i]-h["yllcorner"])/h["cellsize"])
              v=g[row,col]
              if (v == -9999) continue     # station outside the catchment
              checked++
              if (v+0 != t[i]+0) { printf "station %d: cell %d,%d holds %s, station %s\n", i-4, row, col, v, t[i]; bad=1 } }
          if (checked < 6) { print "only " checked " stations inside the catchment"; bad=1 }
          exit bad }' "$EXAMPLE/meteo/temperature.txt" temperature.asc || fail "temperature at the station cells"

# Plausible values in every cell of the catchment: precipitation sums of three
# days, temperature means of three days in December.
range() { # file low high
    awk -v lo="$2" -v hi="$3" 'FNR>6 { for (i=1;i<=NF;i++) if ($i != -9999) { n++; if ($i<lo || $i>hi) bad++ } }
        END { if (n != 4929 || bad) { print FILENAME ": " n " cells, " bad+0 " outside " lo ".." hi; exit 1 } }' "$1"
}
range precipitation_200100.sum 0 200 || fail "precipitation sums"
range temperature_200100.mit -25 20 || fail "temperature means"
range precipitation.asc 0 200 || fail "precipitation grid"
cd ..

# --- one instance and two give the same files ---------------------------------------
for f in $tables $grids; do
    [ -e "one/$f" ] || continue
    cmp -s "one/$f" "two/$f" || fail "$f differs between one and two instances"
done
finish
