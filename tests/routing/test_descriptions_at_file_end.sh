#!/bin/bash
# A control file may end on its last routing description: the example
# catchment with the rule section of its lake moved before [routing_model]
# (a section may stand anywhere), cut after its last "OL" line, runs to its
# end, with and without the final line end, and writes the same bytes as
# the same file with one empty line more. Two daily steps on one instance
# and the file without line end once more on two instances. The channel
# tables of the routing go into the output folder the control file names.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
export OMP_NUM_THREADS=1

# prepare <dir> <tail>: the example's run directory whose control file is
# cut after its last description; tail is printf text appended to it.
prepare() {
    rm -rf "$1" && mkdir -p "$1/results"
    cp -r "$SRC"/examples/grids "$1"/ && cp "$SRC"/examples/state/* "$1"/
    echo 1 >"$1"/MpiSpeedFactor.dat
    sed -e "s#^\$set \$meteo = \.\./meteo/#\$set \$meteo = $SRC/examples/meteo/#" \
        -e 's#^\$set \$output = \./$#$set $output = results/#' \
        -e '/^\[model_time\]/,/^\[/{s/^31    end day/2     end day/;s/^12    end month/1     end month/;s/^2002  end year/2001  end year/}' \
        "$SRC/examples/upper_sure.txt" |
        awk '{ line[NR] = $0 }
             /^\[abstraction_rule_reservoir_1\]/ { rules = NR }
             /^\[/ && rules && NR > rules && !rulesEnd { rulesEnd = NR - 1 }
             /^\[routing_model\]/ { routing = NR }
             /^ OL / { last = NR }
             END { if (!rulesEnd) rulesEnd = NR
                   for (i = 1; i < routing; i++) if (i < rules || i > rulesEnd) print line[i]
                   for (i = rules; i <= rulesEnd; i++) print line[i]
                   for (i = routing; i <= last; i++) printf "%s%s", line[i], (i < last ? "\n" : "") }' >"$1/run.txt"
    printf "$2" >>"$1/run.txt"
}

prepare newline '\n'
prepare noeol ''
prepare empty '\n\n'
prepare noeol2 ''
tail -n 1 noeol/run.txt | grep -q '^ OL 6 (.*)$' || fail "the cut file does not end on the last OL line"
[ "$(tail -c 1 noeol/run.txt | od -An -c | tr -d ' ')" = ")" ] || fail "the cut file ends with a line end"
grep -q '^TG 1 .* SP 1 (' noeol/run.txt || fail "the lake's entry is gone"
[ "$(grep -n '^\[abstraction_rule_reservoir_1\]' noeol/run.txt | cut -d: -f1)" -lt "$(grep -n '^\[routing_model\]' noeol/run.txt | cut -d: -f1)" ] ||
    fail "the lake's rules do not stand before the routing"

for dir in newline noeol empty; do
    run_to_end "$dir" 1
    grep -F FATAL out.txt | head -n 3
done
run_to_end noeol2 2
grep -F FATAL out.txt | head -n 3

# The tables of the routing: the routed discharge and one channel table per
# tributary, all in results/, none beside the control file.
for f in routed.stat wq_table.001 wq_table.002 wq_table.003 wq_table.004; do
    [ -s "empty/results/$f" ] || fail "results/$f not written"
done
ls empty/wq_tab* >/dev/null 2>&1 && fail "channel tables written beside the control file"
# The decomposition's own grid and the storage file of every further
# instance differ with the number of instances.
for dir in newline noeol noeol2; do
    diff -r -q -x 'MPIRegions_*' -x 'storage.txt_[1-9]*' "empty/results" "$dir/results" >/dev/null ||
        fail "$dir: outputs differ from the file with an empty line: $(diff -r -q -x 'MPIRegions_*' -x 'storage.txt_[1-9]*' empty/results "$dir/results" | head -n 3 | tr '\n' ' ')"
done
[ "$(find empty/results -type f | wc -l)" -ge 10 ] || fail "too few outputs: $(ls empty/results | tr '\n' ' ')"
finish
