#!/bin/bash
# What the outlet carries in the first hours of a cold start: the irrigation
# example without irrigation and without its inflow, subbasin 1 a tributary
# of subbasin 2's channel, a wet soil (the table 0.3 m down) and no rain, so
# the runoff is the columns' drainage, about 0.1 mm an hour over the 31 km2
# (qg.stat, the catchment column), for 1 July. The routing's start-up fills
# the channels with the runoff held before the first step (the columns'
# start baseflow; the surface routing is off): the outlet (routed.txt,
# subbasin 2 over its whole catchment) carries 98.5 % of the catchment's
# runoff in hour 1, not the little an empty channel would pass. The runoff
# is 3 % higher from hour 2 on, and the channel's storage takes that rise in
# slowly: 97.2 % in hour 2, rising every hour, 98.2 % in hour 24. These are
# the figures examples/README.md quotes.
source "$(dirname "$0")/e2e_lib.sh"
EXAMPLES="$SRC/examples"

d=coldstart
rm -rf "$d" && mkdir "$d"
/usr/bin/python3 "$EXAMPLES/tools/make_small_examples.py" irrigation "$d" >/dev/null || fail "inputs not written"
sed -e 's/^qg\.stat 0/qg.stat 2001/' -e '/^TG 1 (AE=15.0/d' -e '/^\[model_time\]/,/^\[/s/^31    end day/1     end day/' \
    "$EXAMPLES/small/irrigation.txt" >"$d/run.txt"
awk 'NR <= 6 { print; next } { for (i = 1; i <= NF; i++) $i = -0.3; print }' "$d/gw.asc" >"$d/t" && mv "$d/t" "$d/gw.asc"
awk 'NR <= 6 { print; next } { for (i = 1; i <= NF; i++) if ($i != -9999) $i = 0; print }' "$d/irrcodes.asc" >"$d/t" &&
    mv "$d/t" "$d/irrcodes.asc"
grep -q '^TG 1 ' "$d/run.txt" && fail "subbasin 1 still has its own description"
run_to_end "$d" 1
# hour | outlet over the runoff of the catchment
paste <(awk -F'\t' '$1 + 0 > 1000 { print $4 + 0, $6 }' "$d/routed.txt") <(awk -F'\t' '$1 + 0 > 1000 { print $7 }' "$d/qg.stat") |
    awk '{ printf "%d %.4f\n", $1, $2 / $3 }' >ratios.txt
[ "$(wc -l <ratios.txt)" -eq 24 ] || fail "not 24 hours: $(wc -l <ratios.txt)"
awk '$1 == 1 && !($2 >= 0.98 && $2 <= 0.99) { print "hour 1: " $2; bad = 1 }
     $1 == 2 && !($2 >= 0.97 && $2 <= 0.975) { print "hour 2: " $2; bad = 1 }
     $1 > 2 && $2 < last { print "hour " $1 ": " $2 " below the hour before"; bad = 1 }
     $1 == 24 && !($2 >= 0.98 && $2 <= 0.985) { print "hour 24: " $2; bad = 1 }
     { last = $2 } END { exit bad }' ratios.txt >errors.txt ||
    fail "the outlet's share of the catchment's runoff: $(tr '\n' ';' <errors.txt) (all: $(tr '\n' ' ' <ratios.txt))"
# The runoff rises by about 3 % from hour 1 to hour 2.
awk -F'\t' '$1 + 0 > 1000 { n++; if (n == 1) a = $7; if (n == 2) b = $7 } END { r = b / a; exit !(r > 1.025 && r < 1.035) }' \
    "$d/qg.stat" || fail "the runoff does not rise by 3 % in hour 2"

finish
