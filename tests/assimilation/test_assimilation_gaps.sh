#!/bin/bash
# An observed grid with gaps, through the program: the lake example (hourly,
# soil model with ponding) with grid rules at 1 January 06:00 on the soil
# model's "ponding_storage" and on two variable grids that differ only in
# their fill code. The observation holds 30 mm everywhere except three
# cells of subbasin 1 (nodata there).
#   - ponding_storage (fill code 0 of the soil's own grid): the three cells
#     keep their ponding and their soil water byte for byte as in the same
#     run without the rule, through the step of the rule and after it; the
#     other cells of subbasin 1 take the observation (30 mm more soil
#     water once the step has let it in). Before, the nodata
#     went into the ponding and the columns lost 135-157 mm of soil water.
#   - variable grid with fill code 0: the gaps keep the grid's 7; with fill
#     code 2 and value -5: the gaps take -5, as the line asks.
#   - one WARNING per rule and date counts the kept cells; what the ponding
#     rule moved is in its table per subbasin, and examples/tools/
#     water_balance.py --check closes the run with it; the same bytes on 1
#     and 2 instances.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
EXAMPLE="$SRC/examples/small/assimilation.txt"
GAPS="1,2 2,3 3,1"

rm -rf inputs && mkdir inputs
/usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" assimilation inputs >/dev/null || fail "inputs not written"
# The observation (30, nodata in the gaps) and a variable grid of 7s.
awk -v gaps=" $GAPS " 'NR <= 6 { print; next } {
        for (c = 1; c <= NF; c++) $c = ($c == -9999 ? -9999 : (index(gaps, " " NR - 6 "," c " ") ? -9999 : 30))
        print }' inputs/soil_zones.asc >inputs/observed_pond.asc
awk 'NR <= 6 { print; next } { for (c = 1; c <= NF; c++) $c = ($c == -9999 ? -9999 : 7); print }' \
    inputs/soil_zones.asc >inputs/keep.asc
cp inputs/keep.asc inputs/fill.asc
printf 'observed ponding\nw w w w 1\nw w w w 2\nw w w w 3\nw w w w w\n2000 1 1 6 observed_pond.asc\n' \
    >inputs/pond_list.txt

# prepare <dir> <with rules: 0|1>: eight hours of 1 January, ponding and the
# soil water of the top metre written every step as text with every digit.
prepare() {
    rm -rf "$1" && cp -r inputs "$1"
    local rules='1        number of rules'
    local grids='0'
    if [ "$2" -eq 1 ]; then
        rules='4        number of rules\ngrid {\n grid-ID = ponding_storage; listfilename = pond_list.txt;\n}\ngrid {\n grid-ID = probe_keep; listfilename = pond_list.txt;\n}\ngrid {\n grid-ID = probe_fill; listfilename = pond_list.txt;\n}'
        grids='2\nkeep.asc probe_keep 0 -5\n2\n1\nfill.asc probe_fill 2 -5\n2\n1'
    fi
    sed -e "/^\[model_time\]/,/^\[/{s/^24    end hour/8     end hour/
                                    s/^3     end day/1     end day/}" \
        -e 's/^0        minutes to the end of the interval.*/&\nWriteAsciiGrids = 1\nWriteDoubleGrids = 1/' \
        -e '/^\(sb1\.asc\|pond\.asc\)$/{n;s/^0$/2/}' \
        -e "/^\[variable_grids\]/{n;s/^0$/$grids/}" \
        -e "s/^1        number of rules/$rules/" \
        "$EXAMPLE" >"$1/run.txt"
}

value() { awk -v r="$2" -v c="$3" 'NR == 6 + r { print $c }' "$1"; }

prepare plain 0
run_to_end plain 1
for np in 1 2; do
    d=gaps_np$np
    prepare "$d" 1
    run_to_end "$d" "$np"
    expect_count 2 "cell(s) of the catchment; they keep their state" "$np instances"
    expect_count 1 "data assimilation of ponding_storage at 2000-01-01 06:00: observed_pond.asc holds no value for 3 cell(s) of the catchment; they keep their state" "$np instances"
    expect_count 1 "data assimilation of probe_keep at 2000-01-01 06:00" "$np instances"
    expect_no_text "data assimilation of probe_fill at" "$np instances"
done
ls plain | grep -q '^pond_20000101.0600' || fail "no ponding grid of 06:00 written: $(ls plain | tr '\n' ' ')"
for step in 0500 0600 0700 0800; do
    for g in pond sb1; do
        f=$(cd plain && ls | grep "^${g}_20000101.$step" | head -1)
        [ -n "$f" ] || { fail "no $g grid at $step"; continue; }
        for cell in $GAPS; do
            r=${cell%,*} c=${cell#*,}
            [ "$(value "gaps_np1/$f" "$r" "$c")" = "$(value "plain/$f" "$r" "$c")" ] ||
                fail "$g ($r,$c) at $step: $(value "gaps_np1/$f" "$r" "$c"), without the rule $(value "plain/$f" "$r" "$c")"
        done
    done
done
# The other cells of subbasin 1 take the observed 30 mm of ponding, which
# the step lets into the soil whole: 30 mm more soil water than without
# the rule.
f=$(cd plain && ls | grep '^sb1_20000101.0600' | head -1)
for cell in 1,1 2,2 4,4; do
    r=${cell%,*} c=${cell#*,}
    awk -v a="$(value "gaps_np1/$f" "$r" "$c")" -v b="$(value "plain/$f" "$r" "$c")" \
        'BEGIN { d = a - b - 30; exit !(d < 1e-6 && d > -1e-6) }' ||
        fail "soil water ($r,$c) at 06:00: $(value "gaps_np1/$f" "$r" "$c"), without the rule $(value "plain/$f" "$r" "$c")"
done
# The variable grids: 30 where observed; in the gaps 7 kept (fill code 0)
# or -5 filled (fill code 2).
for entry in keep:7 fill:-5; do
    which=${entry%:*} gap=${entry#*:}
    f=$(cd gaps_np1 && ls | grep "^${which}_20000101.0600" | head -1)
    [ -n "$f" ] || { fail "no $which grid at 06:00: $(ls gaps_np1 | tr '\n' ' ')"; continue; }
    for cell in $GAPS; do
        r=${cell%,*} c=${cell#*,}
        awk -v a="$(value "gaps_np1/$f" "$r" "$c")" -v b="$gap" 'BEGIN { exit !(a == b) }' ||
            fail "$which ($r,$c): $(value "gaps_np1/$f" "$r" "$c"), expected $gap"
    done
    awk -v a="$(value "gaps_np1/$f" 1 1)" 'BEGIN { exit !(a == 30) }' || fail "$which (1,1): $(value "gaps_np1/$f" 1 1), expected 30"
done
# What the ponding rule moved is in its table (subbasin 1: 12 of its 15
# cells took 30 mm, 24 mm on the mean; subbasin 2: the 7 cells outside the
# lake, whose cells the lake books itself, 13.125 mm), and the balance
# tool books it: the run closes to the rounding of the tables.
awk -F'\t' '$1 == 2000 && $4 + 0 == 6 { exit !($5 == 24 && $6 == 13.125) }' gaps_np1/assimilated_ponding_storage.stat ||
    fail "the ponding rule's table: $(cat gaps_np1/assimilated_ponding_storage.stat)"
for np in 1 2; do
    /usr/bin/python3 "$SRC/examples/tools/water_balance.py" --check 1e-9 "gaps_np$np" >"check$np.txt" 2>&1 ||
        fail "the balance of the run with the rules on $np instances: $(cat "check$np.txt")"
done
mkdir -p out1 out2
for np in 1 2; do
    (cd "gaps_np$np" && cp *_2000* *.stat res1.txt "../out$np/" 2>/dev/null)
done
expect_same_outputs out1 out2 20
finish
