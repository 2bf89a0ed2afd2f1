#!/bin/bash
# Sums, means and extremes per day, month, year and run of the example
# catchment cover the period their names say, across a warm start too.
#
# The example's control file with the write codes of five grids moved so
# that every period is asked for: temperature 383 (daily means, minimum and
# maximum over the run), precipitation 33 (monthly sums), direct runoff 40
# (daily sums), interflow 10 (sum over the run), snow outflow 53 (mean over
# the run); its own yearly sums and means, the monthly mean of the leaf
# area and the maximum of the snow cover stay.
#
#   month  1 to 31 January 2002 in one go, and split 15/16 January (the
#          second part on 1 and on 2 instances): every period file of the
#          second part (precipitation_200201.sum, the daily files from 16
#          January on, the run's sums, means, minimum and maximum) is the
#          run in one go's, byte for byte. The second part once restarted
#          January's sums (79.412 mm of precipitation instead of 100.87)
#          and wrote them under the month's name.
#   year   30 December 2001 to 2 January 2002 in one go, and split 30/31
#          December on 1 and 2 instances: the same. The run in one go starts
#          inside December and 2001: it writes no file of either
#          (precipitation_200112.sum, baseflow_200100.sum, ...; it wrote them with
#          two days' sums), says so in its diagnostics, and neither does the
#          second part, which carries the first part's sums of them.
#
# The state of the other modules goes across as tests/e2e/warm_start_lib.sh
# makes it (double binary grids in the first part), with the file of the
# periodic sums, period_sums.state. Under the sanitizers only the year runs.
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/warm_start_lib.sh"
EXAMPLE="$SRC/examples"

# prepare <dir> <start d m y> <end d m y>: a run directory with the grids,
# stations and shipped start state, the period and the five write codes.
prepare() {
    local dir=$1 sd=$2 sm=$3 sy=$4 ed=$5 em=$6 ey=$7
    rm -rf "$dir" && mkdir -p "$dir"
    cp -r "$EXAMPLE/grids" "$EXAMPLE/meteo" "$dir/"
    cp "$EXAMPLE"/state/* "$dir/"
    echo 1 >"$dir/MpiSpeedFactor.dat"
    sed -e "s|^\$set \$meteo = .*|\$set \$meteo = meteo/|" \
        -e "/^\[model_time\]/,/^\[/{
                s/^1     start day/$(printf '%-6s' "$sd")start day/
                s/^1     start month/$(printf '%-6s' "$sm")start month/
                s/^2001  start year/$sy  start year/
                s/^31    end day/$(printf '%-6s' "$ed")end day/
                s/^12    end month/$(printf '%-6s' "$em")end month/
                s/^2002  end year/$ey  end year/
            }" \
        -e '/^temperature\.asc  *result grid/{n;s/^63 /383 /}' \
        -e '/^precipitation\.asc  *result grid/{n;s/^23 /33 /}' \
        -e '/^qd\.asc$/{n;s/^20 /40 /}' \
        -e '/^qi\.asc$/{n;s/^20 /10 /}' \
        -e '/^snow_outflow\.asc$/{n;s/^23 /53 /}' \
        "$EXAMPLE/upper_sure.txt" >"$dir/short.txt"
    local period edits
    period=$(awk '/^\[model_time\]/{f=1; next} f && /^\[/{f=0} f && $1 ~ /^[0-9]+$/ {print $1}' "$dir/short.txt")
    edits=$(diff "$EXAMPLE/upper_sure.txt" "$dir/short.txt" | grep -c '^>')
    [ "$(echo $period)" = "24 $sd $sm $sy 24 $ed $em $ey" ] && [ "$edits" -ge 8 ] ||
        { fail "$dir: control file not edited (period $(echo $period), $edits lines)"; return 1; }
}

# go <dir> <instances>: runs it; fails unless it reached its end.
go() {
    (
        cd "$1" || exit 1
        OMP_NUM_THREADS=1 run "$2" short.txt
        [ "$status" -eq 0 ] && grep -qF "reached end of simulation sucessfully" out.txt
    ) || { fail "$1 on $2 instance(s) did not end normally: $(tail -n 3 "$1/out.txt" | tr '\n' ' ')"; return 1; }
}

# The period files of a directory: sums, means, extremes.
period_files() {
    (cd "$1" && ls | grep -E '\.(sum|mit|min|max)$|_00[0-9]{4}\.[0-9]{2}[sm]$' | sort)
}

# split <name> <whole: d m y d m y> <first: d m y d m y> <second: d m y d m y>
split() {
    local name=$1
    prepare "$name" $2 $3 $4 $5 $6 $7 && go "$name" 1 || return 1
    prepare "${name}_1" $8 $9 ${10} ${11} ${12} ${13} || return 1
    state_write_codes "${name}_1/short.txt"
    double_grids "${name}_1/short.txt"
    touch "${name}_1/started"
    go "${name}_1" 1 || return 1
    local state="$STATE_FILES period_sums.state"
    grep -q '^surface_storage\.asc SurfStorSiltingUp .*readcode = [01] ' "${name}_1/short.txt" &&
        state="$state surface_storage.asc"
    for np in 1 2; do
        local second="${name}_2np$np"
        prepare "$second" ${14} ${15} ${16} ${17} ${18} ${19} || return 1
        state_write_codes "$second/short.txt"
        for f in $state; do
            [ "${name}_1/$f" -nt "${name}_1/started" ] || { fail "$name: the first part wrote no $f"; return 1; }
            cp "${name}_1/$f" "$second/"
        done
        go "$second" "$np" || continue
        grep -qF "taken over from" "$second/Quorv_Diag_0.xml" ||
            fail "$second: the sums of the first part were not taken over"
        local files
        files=$(period_files "$second")
        [ -n "$files" ] || { fail "$second wrote no period file"; continue; }
        for f in $files; do
            if [ ! -e "$name/$f" ]; then
                fail "$second writes $f, the run in one go does not"
            elif ! cmp -s "$name/$f" "$second/$f"; then
                fail "$second: $f differs from the run in one go's"
            fi
        done
        echo "$second: $(echo $files | wc -w) period files as in one go"
    done
    # The state at the end is the same whichever split wrote it.
    cmp -s "${name}_2np1/period_sums.state" "${name}_2np2/period_sums.state" ||
        fail "$name: period_sums.state of the second part differs on 1 and 2 instances"
}

# The value of the first zone cell of an ASCII grid where the zone is.
first_value() {
    awk 'NR > 6 { for (i = 1; i <= NF; i++) if ($i != -9999) { print $i; exit } }' "$1"
}

# --- month ---------------------------------------------------------------------
if [ -z "${QUORV_SANITIZE:-}" ]; then
    split month 1 1 2002 31 1 2002 1 1 2002 15 1 2002 16 1 2002 31 1 2002
    for f in precipitation_200201.sum leaf_area_index_200201.mit temperature_000201.31m qd_000201.16s \
        qi.sum snow_outflow.mit temperature.min temperature.max snow_storage.max; do
        [ -s "month/$f" ] || fail "month: the run in one go wrote no $f"
        [ -s "month_2np1/$f" ] || fail "month: the second part wrote no $f"
    done
    # What the run in one go keeps for the first part: nothing of it.
    for f in qd_000201.15s temperature_000201.01m; do
        [ -e "month_2np1/$f" ] && fail "month: the second part wrote $f, a day of the first part"
    done
    echo "January's precipitation over the first zone cell: $(first_value month/precipitation_200201.sum) mm in one go," \
        "$(first_value month_2np1/precipitation_200201.sum) mm split"
fi

# --- year ----------------------------------------------------------------------
split year 30 12 2001 2 1 2002 30 12 2001 30 12 2001 31 12 2001 2 1 2002
for dir in year year_2np1 year_2np2; do
    [ -d "$dir" ] || continue
    partial=$(cd "$dir" && ls | grep -E '_2001(00|12)\.(sum|mit)$')
    [ -z "$partial" ] || fail "$dir writes periods it covers in part: $(echo $partial)"
    for f in temperature_000112.31m temperature_000201.01m qd_000201.02s qi.sum temperature.max; do
        [ -s "$dir/$f" ] || fail "$dir wrote no $f"
    done
done
[ -s year/temperature_000112.30m ] || fail "year: the run in one go wrote no mean of its first day, 30 December"
grep -qF "precipitation_200112.sum not written: the run started inside its period" year/Quorv_Diag_0.xml ||
    fail "year: the diagnostics do not say why precipitation_200112.sum is not written"
grep -qF "baseflow_200100.sum not written" year/Quorv_Diag_0.xml ||
    fail "year: the diagnostics do not say why baseflow_200100.sum is not written"

finish
