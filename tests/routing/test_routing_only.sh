#!/bin/bash
# Routing-only runs (-mode:routing) of four subbasins from a total-runoff
# table: a tributary channel, two joined tributaries, an inflow table and a
# constant inflow. The routed-discharge table in mm and in m3/s, the
# water-level/discharge tables, the start-up and the efficiency criteria
# against an observed series computed here; the same bytes on one and two
# instances; every refusal of bad input with its code.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/routing_only_lib.sh"
FIX="$SRC/tests/routing/data"

# prepare <unit>: a fresh run directory with the fixture, routing switched
# on and the routed discharge in mm (0) or m3/s (1).
prepare() {
    rm -rf run && mkdir run
    cp "$FIX"/* run/
    sed -i "s/^SWITCH\$/1/; s/^UNIT /$1 /" run/routing.txt
    # Equal instance speeds: on a loaded machine the measured ones can leave
    # an instance of this small grid without a cell.
    echo 1 >run/MpiSpeedFactor.dat
}

for np in 1 2; do
    prepare 0
    run_in_dir "$np"
    expect_status 0 "$np instances"
    expect_text "reached end of simulation sucessfully" "$np instances"
    expect_text "number inbetween areas (routings)    : 2" "report of the descriptions"
    expect_text "so the total of routingchannels is   : 2" "report of the channels"
    expect_text "number of inflows              (ZL)  : 2" "report of the inflows"
    expect_text "routing the initialization discharges (" "start-up routing"
    rm -rf "out$np" && mkdir "out$np"
    cp run/routed.txt run/wq_table.* run/wq_tabZL.* "out$np/"
done
expect_same_outputs out1 out2 5

# describe <file>: the descriptions of the fixture replaced by those in file.
describe() {
    sed -i -e "/^TG 1 (AE=8.0/r $1" -e '/^TG 1 (AE=8.0/,/^ ZL 1 (mode = extern/d' run/routing.txt
}
# The same descriptions written bare give the same bytes as the project's
# form: each value behind its "=" without parentheses, names of another
# table, free text behind each entry; then with an internal abstraction
# feeding an internal inflow, an extern abstraction and a reservoir.
cat >bare.txt <<'END'
TG 1 area = 8.0, factor = 1.0 upper valley ZL 2 mode = constant 0.5 k1 = 1 k2 = 2 w1 = 2 w2 = 20 d = 0.5 n1 = 25 n2 = 10 s = 0.004 l = 3000 a = 1 a spring
TG 2 area = 16.0, factor = 1.0 OL 1 k1=2, k2=5, w1=3, w2=30, d=0.8, n1=30, n2=15, s=0.002, l=12000, a=9 (the long reach)
 SUMTRIB 3 & 4 k1=1.5 k2=4 w1=2 w2=25 d=0.6 n1=28 n2=12 s=0.003 l=6000 a=4 two brooks
 ZL 1 mode = extern inflow.txt 2 5 k1=1, k2=3, w1=2, w2=20, d=0.5, n1=25, n2=10, s=0.002, l=5000, a=20 pumped in
END
cat >entries.txt <<'END'
TG 1 (AE=8.0, AErel=1.0) AL 2 (mode = intern 0.02 0.5 0.015 mm)
TG 2 (AE=16.0, AErel=1.0) OL 1 (kh=2, kv=5, Bm=3, Bv=30, Tm=0.8, Mm=30, Mv=15, I=0.002, L=12000, AE=9)
 SUMTRIB 3 & 4 (kh=1.5, kv=4, Bm=2, Bv=25, Tm=0.6, Mm=28, Mv=12, I=0.003, L=6000, AE=4)
 ZL 1 (mode = extern inflow.txt 2 5 (kh=1, kv=3, Bm=2, Bv=20, Tm=0.5, Mm=25, Mv=10, I=0.002, L=5000, AE=20)
 ZL 2 (mode = intern (kh=1, kv=2, Bm=2, Bv=20, Tm=0.5, Mm=25, Mv=10, I=0.004, L=3000, AE=1)
 AL 1 (mode = extern al1.txt 0.01 0.5 100 mm) SP 9 (file = pond.txt , V0 = 1000, C0 = 0 0 0 0 0 0 0 0 0)
END
cat >bare_entries.txt <<'END'
TG 1 AE=8.0, AErel=1.0 AL 2 mode = intern 0.02 0.5 0.015 mm the canal
TG 2 AE=16.0, AErel=1.0 OL 1 kh=2, kv=5, Bm=3, Bv=30, Tm=0.8, Mm=30, Mv=15, I=0.002, L=12000, AE=9
 SUMTRIB 3 & 4 kh=1.5, kv=4, Bm=2, Bv=25, Tm=0.6, Mm=28, Mv=12, I=0.003, L=6000, AE=4
 ZL 1 mode = extern inflow.txt 2 5 kh=1, kv=3, Bm=2, Bv=20, Tm=0.5, Mm=25, Mv=10, I=0.002, L=5000, AE=20
 ZL 2 mode = intern kh=1, kv=2, Bm=2, Bv=20, Tm=0.5, Mm=25, Mv=10, I=0.004, L=3000, AE=1 from the canal
 AL 1 mode = extern al1.txt 0.01 0.5 100 mm to the town SP 9 file = pond.txt , V0 = 1000, C0 = 0 0 0 0 0 0 0 0 0 a pond
END
for form in bare entries bare_entries; do
    prepare 0
    describe "$form.txt"
    [ "$form" = bare ] || printf '[abstraction_rule_reservoir_9]\n2\n0 0\n1e12 1e6\n' >>run/routing.txt
    run_in_dir 1
    expect_status 0 "descriptions: $form"
    rm -rf "$form" && mkdir "$form"
    cp run/routed.txt run/wq_table.* run/wq_tabZL.* "$form/"
    [ "$form" = bare ] || cp run/al1.txt run/pond.txt "$form/"
done
expect_same_outputs out1 bare 5
expect_same_outputs entries bare_entries 7

# One row per hour of the two days, every subbasin, then the criteria.
rows=$(column out1/routed.txt 2 | wc -l)
[ "$rows" -eq 48 ] || fail "routed rows: $rows, expected 48"
grep -q "^routed discharge \[mm per subbasin\] _submodel:routing_model$" out1/routed.txt ||
    fail "title of the routed table in mm"
for f in wq_table.001 wq_table.003 wq_tabZL.001 wq_tabZL.002; do
    [ -s "out1/$f" ] || fail "$f not written"
done
grep -q "waterlevel-discharge-table for the channel of subbasins 3 and 4 to the outlet of subbasin 2" \
    out1/wq_table.003 || fail "title of the joined channel's table"
grep -q "waterlevel-discharge-table for the channel of inflow 2 to the outlet of subbasin 1" \
    out1/wq_tabZL.002 || fail "title of the inflow channel's table"

# Subbasin 1 has no channel: its own runoff (mm) plus the constant inflow of
# 0.5 m3/s over its 1 km2 channel area (1.8 mm per hour), weighted 1/8.
first=$(column out1/routed.txt 1 | head -1)
[ "$first" = "0.27500" ] || fail "subbasin 1 at the first hour: $first, expected 0.05 + 1.8/8"

# Efficiency at offset 0 for subbasin 2 from the routed column and the
# observed series (missing values and values <= 0 left out): Nash-Sutcliffe
# and its bias-free form.
paste <(column out1/routed.txt 2) <(awk 'NR > 1 && NR <= 49 { print $5 }' run/observed.txt) |
    awk '$2 > 0 { n++; d = $1 - $2; sd += d; sdd += d * d; st += $2; stt += $2 * $2 }
         END { vt = (stt - st * st / n) / (n - 1)
               printf "%.4f %.4f\n", 1 - sdd / (n - 1) / vt, 1 - (sdd - sd * sd / n) / (n - 1) / vt }' \
        >expected_criteria
read -r nse bias_free <expected_criteria
got_nse=$(awk -F'\t' '$1 == "LIN. R-SQUARE" { print $4 }' out1/routed.txt)
got_bias_free=$(awk -F'\t' '$1 == "COEFF.VAR.LIN" { print $4 }' out1/routed.txt)
near() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; exit !(d < 0.0015 && d > -0.0015) }'; }
near "$got_nse" "$nse" || fail "Nash-Sutcliffe $got_nse, computed $nse"
near "$got_bias_free" "$bias_free" || fail "bias-free efficiency $got_bias_free, computed $bias_free"
[ "$(grep -c -- '^----------------------$' out1/routed.txt)" -eq 5 ] || fail "criteria block separators"
[ "$(grep -c $'^log. R-square\t' out1/routed.txt)" -eq 20 ] || fail "logarithmic rows"

# The same run in m3/s: mm per hour over the subbasin's catchment times
# area / 3.6 (subbasin 2 drains all 16 km2, subbasin 3 covers 2 km2).
prepare 1
run_in_dir 1
expect_status 0 "m3/s"
grep -q "^routed discharge \[ m3 per sec \] _submodel:routing_model$" run/routed.txt ||
    fail "title of the routed table in m3/s"
for pair in "2 16" "3 2"; do
    set -- $pair
    paste <(column out1/routed.txt "$1") <(column run/routed.txt "$1") |
        awk -v a="$2" '{ e = $1 * a / 3.6; if ((e - $2) > 1e-4 + 1e-4 * e || ($2 - e) > 1e-4 + 1e-4 * e) bad++ }
                       END { exit bad > 0 }' || fail "m3/s of subbasin $1 differ from mm x $2 / 3.6"
done

# The run ends at its end date inside the table ...
prepare 0
sed -i 's/^2     end day/1     end day/' run/routing.txt
run_in_dir 1
expect_status 0 "end date inside the table"
[ "$(column run/routed.txt 2 | wc -l)" -eq 24 ] || fail "end date inside the table: rows"
# ... and after the last row of a table that ends before the end date,
# which is routed once.
prepare 0
head -n 33 "$FIX/totalrunoff.txt" >run/totalrunoff.txt
run_in_dir 2
expect_status 0 "table shorter than the run"
expect_text "the runoff table totalrunoff.txt ends with the row dated 2.1.2000 6:0 (line 33) before the end of the run 2000-01-02 24:00: the run ends after that row's step" "table shorter than the run"
[ "$(column run/routed.txt 2 | wc -l)" -eq 30 ] || fail "table shorter than the run: rows"
[ "$(awk -F'\t' 'NR > 3 && $1 ~ /^[0-9]/' run/routed.txt | tail -1 | cut -f3,4 | tr -d ' ')" = $'2\t6' ] ||
    fail "last routed row is not the table's last"

# A tracer: the inflow table carries 10 mg/l, the subbasins' runoff none, so
# the outlet of subbasin 2 mixes 10 mg/l with clean water and subbasin 1
# (constant inflow, no tracer) stays clean. The joined subbasins 3 and 4
# carry no water at all: their concentration is 0, never 0/0.
prepare 0
sed -i '/^\[substance_transport\]$/{n;s/^0$/1 tracer\nCl non_radioactive non_evaporating min_conc = 0 max_conc = 100 mg\/l soilini = 0 gwini = 0 statcode = 2001 gridcode = 0 path = .\/ statext = sta gridext = grd/}' run/routing.txt
awk 'NR == 1 { print $0 " Cl"; next } { print $0 " 10" }' "$FIX/inflow.txt" >run/inflow.txt
awk -F'\t' -v OFS='\t' 'NR > 3 { $7 = "0.00000"; $8 = "0.00000" } { print }' "$FIX/totalrunoff.txt" >run/totalrunoff.txt
run_in_dir 1
expect_status 0 "tracer"
tracer=run/cl_routi.sta
[ -s "$tracer" ] || fail "tracer table not written"
grep -qi nan "$tracer" run/routed.txt && fail "tracer: not a number in the tables"
[ "$(column "$tracer" 2 | wc -l)" -eq 48 ] || fail "tracer rows"
column "$tracer" 2 | awk '{ if (!($1 > 0.1 && $1 < 10)) bad++ } END { exit bad }' ||
    fail "tracer at subbasin 2 is not a mix of 10 mg/l and clean water"
column "$tracer" 1 | awk '{ if ($1 != 0) bad++ } END { exit bad }' || fail "tracer at subbasin 1"
column "$tracer" 3 | awk '{ if ($1 != 0) bad++ } END { exit bad }' || fail "tracer of the dry joined subbasins"

# Observed discharge fed into a tributary channel (switch 3: observed in
# m3/s): subbasin 1, carrying the water of its constant inflow but observed
# as 0 m3/s, gives subbasin 2 exactly what a run gets in which subbasin 1
# carries no water at all. (Subbasin 1 has no runoff of its own in either,
# and the channels of both start empty.)
prepare 0
awk -F'\t' -v OFS='\t' 'NR > 3 { $5 = "0.00000" } { print }' "$FIX/totalrunoff.txt" >run/totalrunoff.txt
sed -i 's/mode = constant 0.5/mode = constant 0/' run/routing.txt
run_in_dir 1
expect_status 0 "subbasin 1 dry"
mv run/routed.txt dry.txt
cp run/totalrunoff.txt dry_runoff.txt
prepare 0
sed -i '/^\[routing_model\]$/{n;s/^1$/3/}; s/^1                   one observed column/2 columns/; s/^2 1                 subbasin 2: column 1/2 1\n1 2/' run/routing.txt
awk 'NR == 1 { print $0 " obs1"; next } { print $0 " 0" }' "$FIX/observed.txt" >run/observed.txt
cp dry_runoff.txt run/totalrunoff.txt
run_in_dir 1
expect_status 0 "observed subbasin 1"
for c in 2 3 4; do
    [ "$(column dry.txt $c)" = "$(column run/routed.txt $c)" ] ||
        fail "subbasin $c with subbasin 1 observed as dry differs from the dry run"
done
[ "$(column dry.txt 1 | sort -u)" = "0.00000" ] || fail "the dry run's subbasin 1 carries water"
[ "$(column run/routed.txt 1 | sort -u | head -1)" != "0.00000" ] || fail "subbasin 1 itself lost its water"

# Half-hour routing steps in the hourly model step: a minute column, two
# rows per hour, each routing half the hour's runoff (subbasin 1: 0.05 / 2
# of its own plus 0.5 m3/s over 1 km2 for 30 minutes, 0.9 mm, weighted 1/8).
prepare 0
sed -i '/^\[routing_model\]$/{n;n;s/^60$/30/}; s/ ZL 1 (mode = extern inflow.txt 2 5/ ZL 1 (mode = constant 0.2/' run/routing.txt
run_in_dir 1
expect_status 0 "half-hour routing"
[ "$(head -1 run/routed.txt | cut -f5)" = "mm" ] || fail "half-hour routing: no minute column"
rows=$(awk -F'\t' 'NR > 3 && $1 ~ /^[0-9]/' run/routed.txt | wc -l)
[ "$rows" -eq 96 ] || fail "half-hour routing: $rows rows, expected 96"
first=$(awk -F'\t' 'NR == 4 { print $6 }' run/routed.txt)
[ "$first" = "0.13750" ] || fail "half-hour routing: subbasin 1 carries $first, expected 0.025 + 0.9/8"

# The channels start as a full run's do, from their initial flows with no
# runoff: the table's first row enters at the first step only. Under a
# steady runoff of 0.05 mm per hour in every subbasin and no inflows,
# half-hour routing steps carry 0.025 mm each once the channels are full:
# subbasin 2, fed by channels, rises from below that and never passes it
# (a fill with the first row before the first step once started it full,
# unlike the run the table came from; a fill with the hour's whole runoff
# drained a surplus). Subbasin 1 (no channel) and subbasin 3 carry their
# own 0.025 mm from the first row on.
prepare 0
sed -i '/^\[routing_model\]$/{n;n;s/^60$/30/}; s/ ZL 1 (mode = extern inflow.txt 2 5/ ZL 1 (mode = constant 0/; s/mode = constant 0.5/mode = constant 0/' run/routing.txt
awk -F'\t' -v OFS='\t' 'NR > 3 { for (i = 5; i <= 9; i++) $i = "0.05000" } { print }' "$FIX/totalrunoff.txt" >run/totalrunoff.txt
run_in_dir 1
expect_status 0 "steady runoff in half-hour steps"
# half_hours <subbasin>: its routed column of the table with a minute column.
half_hours() { awk -F'\t' -v c="$1" 'NR > 3 && $1 ~ /^[0-9]/ { print $(5 + c) }' run/routed.txt; }
half_hours 2 | awk '{ n++; v = $1 + 0; if (n == 1) first = v; if (v < last || v > 0.025) bad++; last = v }
    END { exit bad > 0 || n != 96 || first >= 0.02 || last < 0.024 }' ||
    fail "steady runoff in half-hour steps: subbasin 2 does not rise from empty towards 0.025: $(half_hours 2 | sed -n '1,3p;94,96p' | tr '\n' ' ')"
for c in 1 3; do
    own=$(half_hours $c | sort -u | tr '\n' ' ')
    [ "$own" = "0.02500 " ] || fail "steady runoff in half-hour steps: subbasin $c carries $own, expected 0.025 throughout"
done

# The values of a description count by their position, whatever names stand
# before their "=": the same description written with the names of another
# table (TG area and factor "AE" and "AF", channel values kh kv Bh Bv Th Mh
# Mv I L A, "modus =" for an inflow) gives the same bytes as the project's
# names, on one, two and three instances.
prepare 0
run_in_dir 1
expect_status 0 "project's names"
rm -rf named && mkdir named && cp run/routed.txt run/wq_table.* run/wq_tabZL.* named/
other_names() {
    sed -i -e '/^TG \|^ SUMTRIB \|^ ZL /{s/AErel=/AF=/; s/Bm=/Bh=/; s/Tm=/Th=/; s/Mm=/Mh=/; s/, AE=/, A=/; s/(mode =/(modus =/}' \
        run/routing.txt
}
for np in 1 2 3; do
    prepare 0
    other_names
    grep -q "^TG 2 (AE=16.0, AF=1.0) OL 1 (kh=2, kv=5, Bh=3, Bv=30, Th=0.8, Mh=30, Mv=15, I=0.002, L=12000, A=9)\$" \
        run/routing.txt || fail "other names: the edit missed the description"
    run_in_dir "$np"
    expect_status 0 "other names on $np instances"
    expect_no_text "not above 0" "other names on $np instances"
    rm -rf "other$np" && mkdir "other$np" && cp run/routed.txt run/wq_table.* run/wq_tabZL.* "other$np/"
    expect_same_outputs named "other$np" 5
done

# A pure lag: storage constants written as 0 take their default of 0.01 h,
# each with a warning naming the description, the entry and its line, and
# route exactly as the defaults written out.
prepare 0
sed -i 's/^ SUMTRIB 3 & 4 (kh=1.5, kv=4,/ SUMTRIB 3 \& 4 (kh=0.01, kv=0.01,/' run/routing.txt
run_in_dir 1
expect_status 0 "storage constants 0.01"
rm -rf lag_written && mkdir lag_written && cp run/routed.txt run/wq_table.003 lag_written/
for np in 1 2 3; do
    prepare 0
    sed -i 's/^ SUMTRIB 3 & 4 (kh=1.5, kv=4,/ SUMTRIB 3 \& 4 (kh = 0, kv = 0,/' run/routing.txt
    run_in_dir "$np"
    what="pure lag on $np instances"
    expect_status 0 "$what"
    expect_text 'value 1 (storage constant of the main channel, kh = 0) of the SUMTRIB 3 entry is not above 0 and takes its default 0.01 h in routing description 2 (TG 2), control file "routing.txt", line 93' "$what"
    expect_text 'value 2 (storage constant of the flood plain, kv = 0) of the SUMTRIB 3 entry is not above 0 and takes its default 0.01 h in routing description 2 (TG 2), control file "routing.txt", line 93' "$what"
    expect_count 2 "not above 0" "$what"
    [ "$(grep -c '<line level="2" description= "value [12] (storage constant of the ' run/Quorv_Diag_0.xml)" -eq 2 ] ||
        fail "$what: the two defaults are not warnings in the diagnostics file"
    rm -rf "lag$np" && mkdir "lag$np" && cp run/routed.txt run/wq_table.003 "lag$np/"
    expect_same_outputs lag_written "lag$np" 2
done
# Every channel value but the catchment area written as 0: the table shows
# the defaults (slope 0.0316^2 = 0.0010, storage constants 0.01 h, length
# 1 m) and nine warnings. (The default area of 1e-6 km2 carries so little
# water that its travel times exceed any delay line, which is refused.)
prepare 0
sed -i 's/^ SUMTRIB 3 & 4 (.*/ SUMTRIB 3 \& 4 (kh=0, kv=0, Bm=0, Bv=0, Tm=0, Mm=0, Mv=0, I=0, L=0, AE=4)/' run/routing.txt
run_in_dir 1
expect_status 0 "every channel value 0"
expect_count 9 "of the SUMTRIB 3 entry is not above 0 and takes its default" "every channel value 0"
grep -q "slope angle  *\[1/1\] *: *0.0010" run/wq_table.003 || fail "every channel value 0: slope in the table: $(grep slope run/wq_table.003)"
grep -q "^storage constant mean channel \[h\]: *0.01\$" run/wq_table.003 ||
    fail "every channel value 0: storage constant in the table: $(grep 'storage constant mean' run/wq_table.003)"
grep -q "^channel length  *\[m\] *: *1.0\$" run/wq_table.003 ||
    fail "every channel value 0: length in the table: $(grep 'channel length' run/wq_table.003)"

# Bad input: each case changes the fixture and expects the status (the
# code's low byte) and a text of the message.
bad() {
    local what=$1 status=$2 text=$3
    shift 3
    prepare 0
    (cd run && eval "$@")
    run_in_dir 1
    expect_status "$status" "$what"
    expect_text "$text" "$what"
}
ctl=routing.txt
bad "smallest specific discharge 0" 17 "must be above 0" "sed -i 's/^1.0 1000.0 20 2 /0 1000.0 20 2 /' $ctl"
bad "no sub-intervals" 17 "0 is out of range (1 ... 10000: a count of sub-intervals)" \
    "sed -i 's/^1.0 1000.0 20 2 /1.0 1000.0 20 0 /' $ctl"
# A number is its whole word: 1e308 sub-intervals were once read as 1.
bad "sub-intervals 1e308" 17 'sub-intervals of a routing step; routing_model: value "1e308" is not an integer' \
    "sed -i 's/^1.0 1000.0 20 2 /1.0 1000.0 20 1e308 /' $ctl"
bad "efficiency delay glued to text" 17 'steps before the efficiency sums; routing_model: value "0x" is not a number' \
    "sed -i 's/^0                   no delay/0x                  no delay/' $ctl"
bad "largest below smallest" 17 "must be above 0" "sed -i 's/^1.0 1000.0 20 2 /10 1 20 2 /' $ctl"
bad "interval not dividing the step" 17 "routing time interval of 45 minutes does not divide the model time step of 60" \
    "sed -i '/^SWITCH/,+1 s/^60\$/45/; /^\[routing_model\]/{n;n;s/^60\$/45/}' $ctl"
bad "routed table name too long" 40 "is longer than 2400 characters" "sed -i 's/^routed.txt 2001 /$(printf 'r%.0s' $(seq 2500)) 2001 /' $ctl"
bad "descriptor of no subbasin" 17 "names subbasin code 9" "sed -i 's/^2 1                 subbasin 2/9 1 /' $ctl"
bad "routed subbasin unknown" 41 "there is no subbasin with code 9" "sed -i 's/^TG 1 (AE=8.0/TG 9 (AE=8.0/' $ctl"
bad "factor 0" 41 "must be greater than 0" "sed -i 's/AE=8.0, AErel=1.0/AE=8.0, AErel=0/' $ctl"
bad "tributary is the routed subbasin" 41 "is equal to subbasin code" "sed -i 's/) OL 1 (kh=2/) OL 2 (kh=2/' $ctl"
bad "tributary routed later" 41 "list the descriptions upstream first" \
    "sed -i 's/^TG 1 (AE=8.0, AErel=1.0) ZL 2/TG 1 (AE=8.0, AErel=1.0) OL 2 (kh=1, kv=1, Bm=1, Bv=1, Tm=1, Mm=1, Mv=1, I=0.01, L=100, AE=1) ZL 2/' $ctl"
bad "subbasin in two channels" 41 "subbasin 3 flows through two channels" \
    "sed -i 's/^TG 2 (AE=16.0, AErel=1.0)/& OL 3 (kh=1, kv=1, Bm=1, Bv=1, Tm=1, Mm=1, Mv=1, I=0.01, L=100, AE=1)/' $ctl"
bad "more tributaries than the network table holds" 41 "name more than 8 tributaries" \
    "sed -i 's/ SUMTRIB 3 & 4 (kh/ SUMTRIB 3 \\& 4 \\& 4 \\& 4 \\& 4 \\& 4 \\& 4 \\& 4 (kh/' $ctl"
bad "inflow number too large" 42 "there is/are only 2 inflow(s)" "sed -i 's/ ZL 1 (mode = extern/ ZL 3 (mode = extern/' $ctl"
bad "inflow given twice" 42 "inflow 1 is given twice" "sed -i 's/ZL 2 (mode = constant/ZL 1 (mode = constant/' $ctl"
bad "unknown inflow mode" 42 "the modus \"pumped\" is not supported for inflow 2" "sed -i 's/mode = constant 0.5/mode = pumped 0.5/' $ctl"
bad "internal inflow without abstraction" 46 "Internal Inflow ZL 2 has no conenction" "sed -i 's/mode = constant 0.5/mode = intern/' $ctl"
expect_text '(control file "routing.txt", line 91)' "internal inflow without abstraction: its line"
bad "abstraction rule section missing" 34 "section [abstraction_rule_abstraction_1] not found in control file" "sed -i 's/^TG 1 (AE=8.0, AErel=1.0)/& AL 1 (mode = intern_with_rule_from_reservoir)/' $ctl"
bad "description line too long" 40 "string is too long (max. 2400 chars)" "sed -i 's/^TG 1 (AE=8.0.*/& $(printf 'x%.0s' $(seq 2500))/' $ctl"
# Malformed descriptions are refused, naming the description and the line,
# instead of running on with parts dropped or values taken from other entries.
bad "entry before the first TG" 38 "a routing entry stands before the first TG entry; every routing description begins with its TG entry. The line (control file \"routing.txt\", line 91):" \
    "sed -i '/^TG 1 (AE=8.0/i\\ OL 3 (kh=1, kv=1, Bm=1, Bv=1, Tm=1, Mm=1, Mv=1, I=0.01, L=100, AE=1)' $ctl"
bad "blank line inside a description" 38 "a routing entry stands after the end of the routing descriptions" \
    "sed -i '/^ SUMTRIB 3/{x;p;x}' $ctl"
bad "TG without its factor" 38 "the TG entry gives 1 value(s) inside its parentheses, it takes two (the area AE and the factor AErel) in routing description 2 (TG 2), control file \"routing.txt\", line 92:" \
    "sed -i 's/^TG 2 (AE=16.0, AErel=1.0)/TG 2 (AE=16.0)/' $ctl"
bad "channel with nine of its ten values" 38 "the SUMTRIB 3 entry gives 9 value(s) inside its parentheses, it takes ten (kh, kv, Bm, Bv, Tm, Mm, Mv, I, L, AE) in routing description 2 (TG 2), control file \"routing.txt\", line 93:" \
    "sed -i 's/L=6000, AE=4)/L=6000)/' $ctl"
bad "channel with eleven values" 38 "the OL 1 entry gives 11 value(s) inside its parentheses, it takes ten" \
    "sed -i 's/L=12000, AE=9)/L=12000, AE=9, AE=9)/' $ctl"
bad "usual names in another order" 38 "\"kv\" stands as value 1 of the OL 1 entry, where value 1 is kh (the values count by their position: kh, kv, Bm, Bv, Tm, Mm, Mv, I, L, AE) in routing description 2 (TG 2), control file \"routing.txt\", line 92:" \
    "sed -i 's/OL 1 (kh=2, kv=5,/OL 1 (kv=5, kh=2,/' $ctl"
bad "a second TG entry on a line" 38 "a second TG entry in routing description 2 (TG 2), control file \"routing.txt\", line 92:" \
    "sed -i 's/^TG 2 (AE=16.0, AErel=1.0)/& TG 3 (AE=1, AErel=1)/' $ctl"
bad "channel width not finite" 38 "the value \"nan\" of Bm in the inflow entry ZL 1 is no finite number in routing description 2 (TG 2), control file \"routing.txt\", line 94:" \
    "sed -i 's/ZL 1 (mode = extern inflow.txt 2 5 (kh=1, kv=3, Bm=2,/ZL 1 (mode = extern inflow.txt 2 5 (kh=1, kv=3, Bm=nan,/' $ctl"
bad "channel width beyond any river" 41 "value 3 (width of the main channel, Bm = 1e+11) of the SUMTRIB 3 entry lies above 10000 m, beyond any river in routing description 2 (TG 2), control file \"routing.txt\", line 93:" \
    "sed -i 's/SUMTRIB 3 & 4 (kh=1.5, kv=4, Bm=2,/SUMTRIB 3 \\& 4 (kh=1.5, kv=4, Bm=99999999999,/' $ctl"
# The same without parentheses, and parentheses or values that do not
# belong where they stand.
bad "bare TG without its factor" 38 "the TG entry gives 1 value(s), it takes two (the area AE and the factor AErel) in routing description 2 (TG 2), control file \"routing.txt\", line 92:" \
    "sed -i 's/^TG 2 (AE=16.0, AErel=1.0)/TG 2 AE=16.0/' $ctl"
bad "bare channel with nine of its ten values" 38 "the SUMTRIB 3 entry gives 9 value(s), it takes ten (kh, kv, Bm, Bv, Tm, Mm, Mv, I, L, AE) in routing description 2 (TG 2), control file \"routing.txt\", line 93:" \
    "sed -i 's/ SUMTRIB 3 & 4 (kh=1.5, kv=4, Bm=2, Bv=25, Tm=0.6, Mm=28, Mv=12, I=0.003, L=6000, AE=4)/ SUMTRIB 3 \\& 4 kh=1.5, kv=4, Bm=2, Bv=25, Tm=0.6, Mm=28, Mv=12, I=0.003, L=6000/' $ctl"
bad "bare usual names in another order" 38 "\"kv\" stands as value 1 of the inflow entry ZL 1, where value 1 is kh (the values count by their position: kh, kv, Bm, Bv, Tm, Mm, Mv, I, L, AE) in routing description 2 (TG 2), control file \"routing.txt\", line 94:" \
    "sed -i 's/ZL 1 (mode = extern inflow.txt 2 5 (kh=1, kv=3,\\(.*\\))\$/ZL 1 mode = extern inflow.txt 2 5 kv=3, kh=1,\\1/' $ctl"
bad "bare value not finite" 38 "the value \"inf\" of L in the inflow entry ZL 2 is no finite number in routing description 1 (TG 1), control file \"routing.txt\", line 91:" \
    "sed -i 's/ZL 2 (mode = constant 0.5 (kh=1, kv=2, Bm=2, Bv=20, Tm=0.5, Mm=25, Mv=10, I=0.004, L=3000, AE=1)/ZL 2 mode = constant 0.5 kh=1, kv=2, Bm=2, Bv=20, Tm=0.5, Mm=25, Mv=10, I=0.004, L=inf, AE=1/' $ctl"
bad "bare entry before the first TG" 38 "a routing entry stands before the first TG entry; every routing description begins with its TG entry. The line (control file \"routing.txt\", line 91):" \
    "sed -i '/^TG 1 (AE=8.0/i\\ OL 3 kh=1, kv=1, Bm=1, Bv=1, Tm=1, Mm=1, Mv=1, I=0.01, L=100, AE=1' $ctl"
bad "a value behind an entry's values" 38 "a value (\"=\") behind the values of the OL 1 entry, which takes no more in routing description 2 (TG 2), control file \"routing.txt\", line 92:" \
    "sed -i 's/L=12000, AE=9)/L=12000, AE=9) AE=9/' $ctl"
bad "a parenthesis that closes nothing" 38 "a \")\" that closes no \"(\" in the OL 1 entry in routing description 2 (TG 2), control file \"routing.txt\", line 92:" \
    "sed -i 's/L=12000, AE=9)/L=12000, AE=9) the hills)/' $ctl"
bad "a parenthesis that is not closed" 38 "the SUMTRIB 3 entry has no closing parenthesis in routing description 2 (TG 2), control file \"routing.txt\", line 93:" \
    "sed -i 's/L=6000, AE=4)/L=6000, AE=4/' $ctl"
bad "an abstraction's parenthesis not closed" 38 "the abstraction entry AL 1 has no closing parenthesis in routing description 1 (TG 1), control file \"routing.txt\", line 91:" \
    "sed -i 's/^TG 1 (AE=8.0, AErel=1.0)/& AL 1 (mode = extern al1.txt 0 0.5 1 mm/' $ctl"
bad "no description" 38 "holds no routing description" "sed -i '/^TG 1 (AE/,/^ ZL 1 (mode/d' $ctl"
bad "inflow table missing" 37 "error opening nothere.txt for inflow 1" "sed -i 's/extern inflow.txt/extern nothere.txt/' $ctl"
expect_text '(routing description 2 (TG 2), control file "routing.txt", line 94)' "inflow table missing: the entry's line"
bad "inflow below 0" 42 "the discharge -50 m3/s is negative or too large" "sed -i 's/^2000 1 1 3 0.200/2000 1 1 3 -50/' inflow.txt"
expect_text '(inflow.txt, line 4; routing description 2 (TG 2), control file "routing.txt", line 94)' "inflow below 0: the lines"
bad "inflow table with a gap" 36 "error comparing dates in inflow.txt" "sed -i '8d' inflow.txt"
bad "inflow table too short" 39 "reached end of file!" "sed -i '12,\$d' inflow.txt"
bad "inflow start row beyond the table" 38 "error searching in inflow.txt for row 90" "sed -i 's/extern inflow.txt 2 5/extern inflow.txt 90 5/' $ctl"
bad "observed table without rows" 203 "error analysing or reading observed.txt" "sed -i '2,\$d' observed.txt"
bad "total runoff missing" 120 "separate routing with -mode:routing can only be done" "rm totalrunoff.txt"
bad "total runoff without the catchment column" 130 "doesn't match the number of subbasins" "cut -f1-8 totalrunoff.txt >t && mv t totalrunoff.txt"
bad "total runoff without the start" 140 "error looking for start date 2000-01-01 01:00 (run into error at actual position: 2000-01-02 24:00)" "sed -i '4d' totalrunoff.txt"

# Damaged runoff tables stop before the first step, naming the table, the
# line and the column, on one and two instances: each row is one hourly
# step with a value for every subbasin, and the table's data start at
# line 4 (2000-01-01 01:00). Subbasin 2 is column 6.
# value <line> <text>: subbasin 2's value on that line replaced.
value() { echo "sed -i '$1s/^\\(\\([^\\t]*\\t\\)\\{5\\}\\)[^\\t]*/\\1$2/' totalrunoff.txt"; }
damaged() {
    local what=$1 text=$2 edit=$3 np
    for np in 1 2; do
        prepare 0
        (cd run && eval "$edit")
        run_in_dir "$np"
        expect_status 120 "$what on $np instances"
        expect_text "$text" "$what on $np instances"
        expect_no_text "reached end of simulation" "$what on $np instances"
        [ "$(column run/routed.txt 2 | wc -l)" -eq 0 ] || fail "$what on $np instances: rows routed"
    done
}
tr=totalrunoff.txt
damaged "missing value" "error reading $tr, line 10, column 6: the runoff of subbasin 2 is missing (-9999)" "$(value 10 -9999)"
damaged "negative runoff" "error reading $tr, line 10, column 6: the runoff -5 mm of subbasin 2 is negative" "$(value 10 -5)"
damaged "not a number" "error reading $tr, line 10, column 6: the value \"nan\" is not a number" "$(value 10 nan)"
damaged "not a number in the first row" "error reading $tr, line 4, column 6: the value \"nan\" is not a number" "$(value 4 nan)"
damaged "text value" "error reading $tr, line 30, column 6: the value \"0.5mm\" is not a number" "$(value 30 0.5mm)"
damaged "short row" "error reading $tr, line 10, column 9: the row holds 8 columns, the first row 9" \
    "sed -i '10s/\t[^\t]*\$//' totalrunoff.txt"
damaged "missing row" "error reading $tr, line 10, column 1: the row dated 1.1.2000 8:0 follows the row dated 1.1.2000 6:0 (line 9) after 120 minutes, but each row is one model step of 60 minutes" \
    "sed -i '10d' totalrunoff.txt"
damaged "duplicated date" "error reading $tr, line 11, column 1: the row dated 1.1.2000 7:0 follows the row dated 1.1.2000 7:0 (line 10) after 0 minutes" \
    "sed -i '10p' totalrunoff.txt"
damaged "row a year later" "line 20, column 1: the row dated 1.1.2001 17:0 follows the row dated 1.1.2000 16:0 (line 19)" \
    "sed -i '20s/^2000/2001/' totalrunoff.txt"
damaged "row going back" "line 40, column 1: the row dated 1.1.2000 13:0 follows the row dated 2.1.2000 12:0 (line 39)" \
    "sed -i '40s/^2000\\t 1\\t 2\\t 13/2000\\t 1\\t 1\\t 13/' totalrunoff.txt"
damaged "date that does not exist" "line 8, column 1: the date 1.13.2000 5:0 does not exist" \
    "sed -i '8s/^2000\t 1/2000\t13/' totalrunoff.txt"
# Rows after the end of the run are not the run's: a damaged one there is
# never read.
prepare 0
sed -i 's/^2     end day/1     end day/' run/routing.txt
(cd run && eval "$(value 40 nan)")
run_in_dir 2
expect_status 0 "damage after the end of the run"
[ "$(column run/routed.txt 2 | wc -l)" -eq 24 ] || fail "damage after the end of the run: rows"

# A normal run without a soil model has no runoff to route.
prepare 0
cd run
run 1 routing.txt
cd ..
mv run/out.txt out.txt
expect_status 43 "no runoff"
expect_text "No valid discharges for discharge routing!" "no runoff"

finish
