#!/bin/bash
# Routing-only runs with an abstraction from the outlet of subbasin 1 (8
# km2): "intern" feeding the internal inflow 2 of subbasin 2, "extern"
# leaving the routing through its table, both against the share, minimum
# and maximum worked out here from a run without abstraction; the refusals
# of the connection between internal abstractions and inflows.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/routing_only_lib.sh"
FIX="$SRC/tests/routing/data"

# prepare <AL entry of TG 1>: subbasin 1 loses its constant inflow, subbasin
# 2 gets the internal inflow 2 through a channel of its own.
prepare() {
    rm -rf run && mkdir run
    cp "$FIX"/* run/
    sed -i "s/^SWITCH\$/1/; s/^UNIT /0 /" run/routing.txt
    sed -i "s|^TG 1 (AE=8.0, AErel=1.0) ZL 2 (mode = constant 0.5 (kh=1.*|TG 1 (AE=8.0, AErel=1.0) $1|" run/routing.txt
    sed -i '/^ ZL 1 (mode = extern/a\ ZL 2 (mode = intern (kh=1, kv=2, Bm=2, Bv=20, Tm=0.5, Mm=25, Mv=10, I=0.004, L=3000, AE=1)' run/routing.txt
}

# Reference: an abstraction that takes nothing.
prepare "AL 2 (mode = intern 0 0 1000 mm)"
run_in_dir 1
expect_status 0 "no abstraction"
mv run/routed.txt ref.txt

# Intern: half the flow above 0.02 mm, at most 0.015 mm per hour.
for np in 1 2; do
    prepare "AL 2 (mode = intern 0.02 0.5 0.015 mm)"
    run_in_dir "$np"
    expect_status 0 "intern on $np instances"
    expect_text "checking connection of internal inflows and abstractions" "intern"
    rm -rf "out$np" && mkdir "out$np" && cp run/routed.txt run/wq_tabZL.002 "out$np/"
done
expect_same_outputs out1 out2 2
expected_left() {
    column ref.txt 1 | awk -v qmin="$1" -v f="$2" -v amax="$3" '{
        a = $1 >= qmin ? ($1 - qmin) * f : 0; if ($1 - a < qmin) a = $1 - qmin
        if (a < 0) a = 0; if (a > amax) a = amax; printf "%.5f\n", $1 - a }'
}
[ "$(expected_left 0.02 0.5 0.015)" = "$(column out1/routed.txt 1)" ] ||
    fail "subbasin 1 keeps other than its flow less the abstraction"
[ "$(column ref.txt 1 | sort -u)" != "$(column out1/routed.txt 1 | sort -u)" ] || fail "nothing abstracted"
# The water reaches subbasin 2 through the internal inflow: more there than
# in the same run with the water leaving the routing.
cp out1/routed.txt intern.txt

# Extern, the limits in m3/s: 0.02 mm per hour over 8 km2 is 0.0444 m3/s.
prepare "AL 2 (mode = extern al2.txt 0.0444444 0.5 0.0333333 m3/s)"
sed -i 's/ ZL 2 (mode = intern/ ZL 2 (mode = constant 0/' run/routing.txt
run_in_dir 1
expect_status 0 "extern"
T=run/al2.txt
[ "$(sed -n 2p $T)" = "abstraction_2" ] || fail "title line of the abstraction table"
[ "$(head -1 $T)" = $'YY\tMM\tDD\tHH\tm^3/s' ] || fail "header of the abstraction table"
[ "$(expected_left 0.02 0.5 0.015)" = "$(column run/routed.txt 1)" ] ||
    fail "extern: subbasin 1 keeps other than its flow less the abstraction"
paste <(column ref.txt 1 | awk '{ a = ($1 - 0.02) * 0.5; if (a < 0) a = 0; if (a > 0.015) a = 0.015; print a * 8 / 3.6 }') \
    <(awk -F'\t' 'NR > 3 && $1 > 0 { print $5 }' $T) |
    awk '{ if (($1 - $2) > 1e-5 + 1e-4 * $1 || ($2 - $1) > 1e-5 + 1e-4 * $1) bad++ } END { exit !(NR == 48 && bad == 0) }' ||
    fail "abstracted m3/s in the table"
paste <(column intern.txt 2) <(column run/routed.txt 2) | awk '$1 < $2 { bad++ } { d += $1 - $2 } END { exit !(bad == 0 && d > 0) }' ||
    fail "the internal abstraction does not reach subbasin 2"

# The same with the description's area given as 4 km2: adjusted to the zone
# grid's 8 km2, and the limits in m3/s stay those m3/s (at most 0.0333, not
# twice as much).
cp run/al2.txt extern_al2.txt
cp run/routed.txt extern_routed.txt
prepare "AL 2 (mode = extern al2.txt 0.0444444 0.5 0.0333333 m3/s)"
sed -i 's/ ZL 2 (mode = intern/ ZL 2 (mode = constant 0/; s/^TG 1 (AE=8.0, AErel=1.0)/TG 1 (AE=4.0, AErel=1.0)/' run/routing.txt
run_in_dir 1
expect_status 0 "extern, area adjusted"
expect_text "Basin 1: area in contr.file: 4 <-> zone-grid 8 (adjusted to the latter)" "extern, area adjusted"
cmp -s extern_al2.txt run/al2.txt || fail "extern, area adjusted: the abstraction table differs from the one with the right area"
cmp -s extern_routed.txt run/routed.txt || fail "extern, area adjusted: the routed discharge differs from the one with the right area"

# A rule abstraction at subbasin 2 feeding the internal inflow of subbasin
# 1, whose description has no tributary: no capacity limits it (a TargetCap
# applies to the first tributary of the receiving description), so half of
# subbasin 2's flow reaches subbasin 1, which carries more than without it.
rule_into_one() {
    rm -rf run && mkdir run
    cp "$FIX"/* run/
    sed -i "s/^SWITCH\$/1/; s/^UNIT /0 /" run/routing.txt
    sed -i 's/ZL 2 (mode = constant 0.5/ZL 2 (mode = intern/' run/routing.txt
    sed -i "/^ ZL 1 (mode = extern/a\\ AL 2 (mode = $1)" run/routing.txt
    printf '%s\n' "[abstraction_rule_abstraction_2]" "2" "0 0" "1000 500" >>run/routing.txt
    run_in_dir 1
    expect_status 0 "$1 into a description without tributary"
}
rule_into_one "intern 0 0 0 mm"
cp run/routed.txt rule_ref.txt
rule_into_one "intern_with_rule"
paste <(column rule_ref.txt 1) <(column run/routed.txt 1) | awk '$2 < $1 { bad++ } { d += $2 - $1 } END { exit !(bad == 0 && d > 0) }' ||
    fail "the rule abstraction into a description without tributary abstracts nothing"

# Table-read and rule abstractions leave the routing like "extern"; the flow
# left at subbasin 1 and the table are checked against the reference run.
prepare_extern() {
    prepare "$1"
    sed -i 's/ ZL 2 (mode = intern/ ZL 2 (mode = constant 0/' run/routing.txt
}
# left_and_table <expected abstraction in m3/s per row of ref.txt> <what>
left_and_table() {
    local want=$1 what=$2
    paste <(column ref.txt 1) "$want" <(column run/routed.txt 1) |
        awk '{ a = $2 * 3.6 / 8; if (a > $1) a = $1; d = $1 - a - $3; if (d > 2e-5 || -d > 2e-5) bad++ }
             END { exit !(NR == 48 && bad == 0) }' || fail "$what: subbasin 1 keeps other than its flow less the abstraction"
    paste <(column ref.txt 1) "$want" <(awk -F'\t' 'NR > 3 && $1 > 0 { print $5 }' run/al2.txt) |
        awk '{ a = $2; if (a > $1 * 8 / 3.6) a = $1 * 8 / 3.6; d = a - $3; if (d > 2e-5 + 1e-4 * a || -d > 2e-5 + 1e-4 * a) bad++ }
             END { exit !(NR == 48 && bad == 0) }' || fail "$what: abstracted m3/s in the table"
}

# From a table: column 2 of pumping.txt, 0.02 m3/s in odd hours, 0.5 m3/s
# (more than the river carries) in even ones; one row before the start.
pumping() {
    { echo "YY MM DD HH a b"; echo "1999 12 31 24 9 9"
      for d in 1 2 3; do for h in $(seq 1 24); do
          echo "2000 1 $d $h 7 $([ $((h % 2)) = 1 ] && echo 0.02 || echo 0.5)"; done; done; } > run/pumping.txt
}
for np in 1 2; do
    prepare_extern "AL 2 (mode = from_file input_file = pumping.txt column = 2 output = al2.txt)"
    pumping
    run_in_dir "$np"
    expect_status 0 "from_file on $np instances"
    rm -rf "file$np" && mkdir "file$np" && cp run/routed.txt run/al2.txt "file$np/"
done
expect_same_outputs file1 file2 2
[ "$(sed -n 2p run/al2.txt)" = "abstraction_2" ] || fail "title line of the from_file table"
seq 1 48 | awk '{ print ($1 % 2 == 1) ? 0.02 : 0.5 }' > want_file.txt
left_and_table want_file.txt "from_file"

# Rule by the river flow: half the flow up to 10 m3/s, 5 m3/s above.
rule() {
    printf '\n[abstraction_rule_abstraction_2]\n%s\n' "$1" >> run/routing.txt
}
for np in 1 2; do
    prepare_extern "AL 2 (mode = extern_with_rule al2.txt)"
    rule $'3 1\n0 0\n10 5\n20 5'
    run_in_dir "$np"
    expect_status 0 "extern_with_rule on $np instances"
    rm -rf "rule$np" && mkdir "rule$np" && cp run/routed.txt run/al2.txt "rule$np/"
done
expect_same_outputs rule1 rule2 2
column ref.txt 1 | awk '{ print $1 * 8 / 3.6 / 2 }' > want_rule.txt
left_and_table want_rule.txt "extern_with_rule"

# Bad rule sections and tables.
bad_rule() {
    local what=$1 status=$2 text=$3 entry=$4
    prepare_extern "AL 2 ($entry)"
    pumping
    [ -n "${5:-}" ] && rule "$5"
    [ -n "${6:-}" ] && (cd run && eval "$6")
    run_in_dir 1
    expect_status "$status" "$what"
    expect_text "$text" "$what"
}
R="mode = extern_with_rule al2.txt"
F="mode = from_file input_file = pumping.txt column = 2 output = al2.txt"
bad_rule "rule section missing" 34 "section [abstraction_rule_abstraction_2] not found in control file" "$R" ""
bad_rule "rule table without rows" 29 "abstraction 2 (section [abstraction_rule_abstraction_2], control file \"routing.txt\", line 117): the first line gives no row count above 0" "$R" $'0 1\n'
bad_rule "rule table with equal keys" 29 "keys of the first column must ascend strictly (rows 1 and 2)" "$R" $'2 1\n5 0\n5 1'
# A negative abstraction in the table would give water to the river.
bad_rule "rule abstraction below 0" 29 "abstraction 2 (section [abstraction_rule_abstraction_2], control file \"routing.txt\", line 119): row 2, column 1: the value -5.000000 is negative" "$R" $'2 1\n0 0\n10 -5'
bad_rule "missing value in the table" 38 "abstraction 2: missing value (-9999) in column 2 of pumping.txt, line 7, at 1.1.2000, 5:0 h, in routing description 1 (TG 1), control file \"routing.txt\", line 91" "$F" "" \
    "sed -i 's/^2000 1 1 5 7 0.02/2000 1 1 5 7 -9999/' pumping.txt"
bad_rule "column outside the table" 38 "abstraction 2: missing value (-9999) in column 7" \
    "mode = from_file input_file = pumping.txt column = 7 output = al2.txt" ""
bad_rule "start date not in the table" 38 "starting date 1.1.2000, 1. h in pumping.txt not found." "$F" "" \
    "sed -i '/^2000 1 1 1 /d' pumping.txt"
bad_rule "input table missing" 37 "error opening none.txt for abstraction 2" \
    "mode = from_file input_file = none.txt column = 2 output = al2.txt" ""

# Refusals.
bad() {
    local what=$1 status=$2 text=$3
    shift 3
    prepare "AL 2 (mode = intern 0.02 0.5 1 mm)"
    (cd run && eval "$@")
    run_in_dir 1
    expect_status "$status" "$what"
    expect_text "$text" "$what"
}
ctl=routing.txt
bad "two abstractions for one inflow" 44 "Inflow 2 is already connected to an internal abstraction." \
    "sed -i 's/^ SUMTRIB 3/ AL 2 (mode = intern 0 0 0 mm)&/' $ctl"
bad "abstraction into its own subbasin" 45 "are both defined for the same routing-subbasin TG 2" \
    "sed -i 's/AL 2 (mode = intern 0.02 0.5 1 mm)//; s/^ SUMTRIB 3/ AL 2 (mode = intern 0 0 0 mm)&/' $ctl"
bad "internal inflow without abstraction" 46 "Internal Inflow ZL 2 has no conenction" \
    "sed -i 's/AL 2 (mode = intern 0.02 0.5 1 mm)//' $ctl"
bad "internal abstraction without inflow" 47 "Internal abstraction AL 3 is not connected to any internal inflow." \
    "sed -i 's/AL 2 (mode = intern 0.02 0.5 1 mm)/& AL 3 (mode = intern 0 1 1 mm)/' $ctl"
bad "unknown mode" 44 'the modus "pumped" is not supported for abstraction 2' "sed -i 's/mode = intern 0.02/mode = pumped 0.02/' $ctl"
bad "table-driven mode without its table" 38 "abstraction 2: no readable externalAbstractionFile in its entry" "sed -i 's/mode = intern 0.02 0.5 1 mm/mode = intern_from_file_from_reservoir/' $ctl"
bad "no unit" 38 "abstraction 2: no readable unit" "sed -i 's/mode = intern 0.02 0.5 1 mm)/mode = intern 0.02 0.5 1)/' $ctl"
bad "table not creatable" 37 "error opening nodir/x.txt for abstraction 2" "sed -i 's/mode = intern 0.02/mode = extern nodir\\/x.txt 0.02/' $ctl"

finish
