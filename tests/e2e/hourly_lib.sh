# The example catchment in hourly steps (sourced after e2e_lib.sh): every
# module's interval 60 minutes, the station series of the example's days
# spread over their hours, the run starting from the shipped state.

# hourly_series <daily file> <variable> <first day> <last day> (days as
# YYYYMMDD): the header and the hours of the days. Temperature follows a
# day's cycle of +-4 K around the day's mean (coldest at 03:00), the daily
# radiation falls on the hours of 07 to 18 as a half sine, precipitation is
# spread evenly; the other variables keep the day's value in every hour.
hourly_series() {
    awk -F'\t' -v OFS='\t' -v var="$2" -v from="$3" -v to="$4" '
        BEGIN { pi = 3.141592653589793; for (h = 7; h <= 18; h++) shape += sin(pi * (h - 6.5) / 12) }
        NR <= 5 { print; next }
        {
            day = sprintf("%04d%02d%02d", $1, $2, $3)
            if (day < from || day > to) next
            for (h = 1; h <= 24; h++) {
                $4 = h
                line = $1 OFS $2 OFS $3 OFS h
                for (i = 5; i <= NF; i++) {
                    v = $i
                    if (v > -9998 && v < 9998) {
                        if (var == "temperature") v = v + 4 * sin(2 * pi * (h - 9) / 24)
                        else if (var == "precipitation") v = v / 24
                        else if (var == "radiation") v = (h >= 7 && h <= 18) ? v * sin(pi * (h - 6.5) / 12) / shape : 0
                        v = sprintf("%.4f", v)
                    }
                    line = line OFS v
                }
                print line
            }
        }' "$1"
}

# hourly_example <dir> <first day> <last day> (YYYYMMDD): grids, the
# shipped state, the hourly series of these days in meteo/ and the
# example's control file short.txt with every interval 60 minutes (the
# exposure correction in one sub-step per hour); the period is the
# example's until the caller sets it.
hourly_example() {
    local dir=$1 v
    mkdir -p "$dir/meteo"
    cp -r "$SRC/examples/grids" "$dir/" && cp "$SRC"/examples/state/* "$dir/" && echo 1 >"$dir/MpiSpeedFactor.dat" ||
        return 1
    for v in humidity precipitation radiation sunshine temperature wind; do
        hourly_series "$SRC/examples/meteo/$v.txt" "$v" "$2" "$3" >"$dir/meteo/$v.txt" || return 1
    done
    sed -e "s|^\$set \$meteo = .*|\$set \$meteo = meteo/|" \
        -e 's/^1440     time interval/60       time interval/' \
        -e 's/^12       sub-steps per step/1        sub-steps per step/' "$SRC/examples/upper_sure.txt" >"$dir/short.txt"
    [ "$(grep -c '^60       time interval' "$dir/short.txt")" -ge 6 ] && grep -q '^\$set \$meteo = meteo/$' "$dir/short.txt"
}
