# Shared helpers of the routing-only runs in run/ (sourced after e2e_lib.sh).

# run_in_dir <np> [args]: the program on run/routing.txt with -mode:routing;
# its console in out.txt.
run_in_dir() {
    local np=$1
    shift
    cd run
    run "$np" routing.txt -mode:routing "$@"
    cd ..
    mv run/out.txt out.txt
}
# column <table> <n>: value column n (1 = subbasin 1) of a statistics
# table's data rows.
column() { awk -F'\t' -v c="$2" 'NR > 3 && $1 ~ /^[0-9]/ { print $(4 + c) }' "$1"; }
# add_sink <pattern>: behind the description line matching pattern, a
# reservoir that never releases water (outflow 0 at any volume); the
# storage content file gives its volume and concentrations with 17 digits.
add_sink() {
    sed -i "/$1/a\\ SP 9 (file = sink.txt , V0 = 0, C0 = 0 0 0 0 0 0 0 0 0)" run/routing.txt
    printf '[abstraction_rule_reservoir_9]\n2\n0 0\n1e12 0\n' >>run/routing.txt
}
# sink_state: the stored volume (m3) and concentrations of the reservoir.
sink_state() { grep -A1 -x '1 (number of reservoirs)' run/storage.ftz | tail -1 | sed 's/ *(reservoir 1)//'; }
# close <got> <expected> <relative>: |got - expected| <= relative * expected.
close() { awk -v g="$1" -v e="$2" -v r="$3" 'BEGIN { d = g - e; if (d < 0) d = -d; exit !(d <= r * e) }'; }
