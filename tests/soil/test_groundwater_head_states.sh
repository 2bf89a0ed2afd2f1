#!/bin/bash
# Heads the aquifer may hold and heads that only a solve out of its stable
# range gives, through whole runs of the program on the groundwater
# catchment with both methods on 1, 2 and 3 instances:
# - artesian: the lower layer (5 m thick, its top 2 m below the ground)
#   confined with heads 6.363 m above its top, held by fixed heads around
#   it; a head parallel to the ground is a steady state, so every head stays
#   where it started (the cell whose top lies at 498 m holds 504.363 m);
# - dry: the lower layer's heads 28 m below its base; dry cells exchange no
#   water with dry neighbours, so every head stays, except the cell with the
#   prescribed inflow of 2e-7 m/s, which rises by 8 sub-steps x 1800 s x
#   2e-7 m/s over its storage coefficient: below its top both methods store
#   it with layer 1's coefficient, which the soil model sets between 0.01
#   and its pore space (0.45), so 0.0064 .. 0.288 m (the row solve once
#   took the layer's own 1e-3, 2.88 m, where the balance took layer 1's);
# - runaway: the lower layer barely stores (S 1e-4) and conducts well across
#   the rows (T 0.2 m^2/s over 1000 m cells in sub-steps of 1800 s, 7 times
#   the row solve's limit; the point iteration explicit, alpha 0, 14 times
#   its limit): the heads grow by an order of magnitude from sub-step to
#   sub-step, changing sign, and the run stops naming the first cell.
# The two valid states run to the end with the same bytes on every count;
# the leakage between the layers is off so that the lower layer's heads
# have hand values.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/groundwater_run_lib.sh"

# go <instances>: runs the prepared run directory, within two minutes.
go() {
    (cd run && timeout 120 "$MPIRUN" --oversubscribe -np "$1" "$PROGRAM" run.txt >out.txt 2>&1 </dev/null)
    status=$?
    mv run/out.txt out.txt
}

# setup <case> <method>: the run directory of a case.
setup() {
    prepare
    # Links from row 2 on (row 4 would need one run more than the row
    # solver's list holds on three instances).
    grid run/river.asc 'c == 4 && r > 1 ? 1 : (c == 5 && r > 1 ? 2 : -9999)'
    sed -i -e "s/^1 method in\$/$2 method in/" run/run.txt
    case $1 in
    artesian)
        sed -i -e 's/^gk1.asc gw_kolmation_1 .*/gk1.asc gw_kolmation_1 fillcode = 0 readcode = 0 defaultValue = 0/' \
            -e 's/^at2.asc aquifer_thickness_2 .*/at2.asc aquifer_thickness_2 fillcode = 0 readcode = 0 defaultValue = 5/' \
            -e 's/^fixh2.asc gw_boundary_fix_h_2 .*/fixh2.asc gw_boundary_fix_h_2 0/' run/run.txt
        grid run/fixq2.asc -9999
        # The rim, and the cell beside the catchment's gap, held.
        grid run/fixh2.asc 'r == 1 || r == 4 || c == 1 || c == 8 || (r == 3 && c == 2) ? e + 4.363 : -9999'
        grid run/heads2.asc 'e + 4.363'
        ;;
    dry)
        sed -i -e 's/^gk1.asc gw_kolmation_1 .*/gk1.asc gw_kolmation_1 fillcode = 0 readcode = 0 defaultValue = 0/' \
            run/run.txt
        grid run/heads2.asc 'e - 50'
        ;;
    runaway)
        sed -i -e 's/^s2.asc gw_storage_coeff_2 .*/s2.asc gw_storage_coeff_2 fillcode = 0 readcode = 0 defaultValue = 1e-4/' \
            -e 's/^ky2.asc gw_k_y_2 .*/ky2.asc gw_k_y_2 fillcode = 0 readcode = 0 defaultValue = 1e-2/' run/run.txt
        [ "$2" -eq 1 ] && sed -i 's/^1.0 alpha in$/0 alpha in/' run/run.txt
        ;;
    esac
    cp run/heads2.asc run/heads2_old.asc
}

# lower_heads <run dir> <case> <method>: checks the lower layer's heads at
# the end against the hand values; prints what does not match.
lower_heads() {
    /usr/bin/python3 - "$@" "$NROWS" "$NCOLS" <<'PY'
import struct, sys
d, case, method, R, C = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
b = open(f"{d}/heads2.asc", "rb").read()
v = struct.unpack(f"<{len(b) // 8}d", b)
assert int(v[0]) == C and int(v[1]) == R
dem = [[float(x) for x in l.split()] for l in open(f"{d}/soil_dem.asc").read().splitlines()[6:]]
bad = 0
for r in range(R):
    for c in range(C):
        e, h = dem[r][c], v[12 + r * C + c]
        if e == -9999:
            continue
        if case == "artesian":
            ok = abs(h - (e + 4.363)) < 1e-9
            want = e + 4.363
        elif (r, c) == (1, 6):
            rise = h - (e - 50)
            ok = 0.0064 - 1e-9 < rise < 0.288 + 1e-9
            want = "a rise within 0.0064 .. 0.288"
        else:
            ok = abs(h - (e - 50)) < 1e-9
            want = e - 50
        if not ok:
            bad += 1
            print(f"row {r + 1}, column {c + 1}: {h!r}, expected {want}")
# The cell whose top lies at 498 m.
if case == "artesian" and v[12 + 2 * C + 4] != 504.363:
    print(f"row 3, column 5: {v[12 + 2 * C + 4]!r}, expected 504.363")
sys.exit(1 if bad else 0)
PY
}

for method in 1 2; do
    for case in artesian dry; do
        for np in 1 2 3; do
            what="$case, method $method, $np instance(s)"
            setup "$case" "$method"
            go "$np"
            expect_status 0 "$what"
            expect_text "reached end of simulation sucessfully" "$what"
            expect_no_text "diverge" "$what"
            result=$(lower_heads run "$case" "$method") || fail "$what: $result"
            rm -rf "$case-$method-$np" && mkdir "$case-$method-$np"
            cp run/*.stat run/gwcontrol.txt run/heads?.asc run/flow[xy]?.asc run/balance?.sum run/gw.asc \
                "$case-$method-$np/"
        done
        expect_same_outputs "$case-$method-1" "$case-$method-2" 10
        expect_same_outputs "$case-$method-1" "$case-$method-3" 10
    done
    for np in 1 2 3; do
        what="runaway, method $method, $np instance(s)"
        setup runaway "$method"
        go "$np"
        expect_status "$(exit_status_of 217)" "$what"
        expect_count 1 "in modul groundwater_flow: the heads of layer 2 diverge: cell (row " "$what"
        expect_text "; check the storage coefficients, conductivities and the time step (method 2 is stable only within its limit)" "$what"
        expect_no_text "reached end of simulation" "$what"
        grep -F "the heads of layer 2 diverge" out.txt | sed 's/^.*in modul/in modul/' >"runaway-$method-$np.txt"
    done
    cmp -s "runaway-$method-1.txt" "runaway-$method-2.txt" && cmp -s "runaway-$method-1.txt" "runaway-$method-3.txt" ||
        fail "method $method: the runaway cell differs between the splits: $(cat runaway-"$method"-?.txt | tr '\n' ' ')"
done

finish
