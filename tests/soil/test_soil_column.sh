# Whole soil columns through soil_column: the water-step iteration and the
# heat steps together, checked against references computed independently
# (retention at equilibrium, a fine-grid Richards solution of infiltration
# into dry soil, the semi-infinite-solid response to a surface step) and
# against the water balance of a closed column.
set -u
BUILD="${QUORV_BUILD_DIR:?QUORV_BUILD_DIR not set}"
PROGRAM="$BUILD/soil_column"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM missing"; exit 1; }

# run <case file>: output in out.txt.
run() {
    timeout 300 "$PROGRAM" "$1" >out.txt 2>err.txt
    status=$?
    [ "$status" -eq 0 ] || fail "$1: status $status: $(cat err.txt)"
}

# layer <k> <column>: field of a layer line (2 theta, 3 liquid share, 4 T).
layer() { awk -v k="$1" -v f="$2" '$1 == k { print $f }' out.txt; }
balance() { awk -v f="$1" '$1 == "water_mm" { print $f }' out.txt; }
# near <value> <expected> <tolerance> <what>
near() {
    awk -v v="$1" -v e="$2" -v t="$3" 'BEGIN { d = v - e; if (d < 0) d = -d; exit !(d <= t) }' ||
        fail "$4: $1, expected $2 +- $3"
}

S1='soil = 1 s1 { method = MultipleHorizons; layers = 10; ksat = 1e-5; theta_sat = 0.40; theta_res = 0.05; alpha = 4; Par_n = 2; thickness = 0.2; }'
S1DEEP='soil = 1 s1 { method = MultipleHorizons; layers = 20; ksat = 1e-5; theta_sat = 0.40; theta_res = 0.05; alpha = 4; Par_n = 2; thickness = 0.2; DryThermalConduct = 0.58; DryHeatCapacity = 800; DryDensity = 1500; }'

# --- A column in equilibrium with a table at the centre of layer 6 stays
# still, one pass per water step; its profile is the retention curve
# (contents of the 30-step table at 1.0/0.8/0.6/0.4 m above the table).
printf '%s\ntable = -1.1\nstep = 3600\nhours = 24\n' "$S1" >still.case
run still.case
near "$(layer 1 2)" 0.137890 1e-6 "equilibrium layer 1"
near "$(layer 2 2)" 0.154396 1e-6 "equilibrium layer 2"
near "$(layer 3 2)" 0.184615 1e-6 "equilibrium layer 3"
near "$(layer 4 2)" 0.235500 1e-6 "equilibrium layer 4"
for k in 6 7 8 9 10; do near "$(layer $k 2)" 0.4 1e-12 "saturated layer $k"; done
[ "$(awk '$1 == "water_mm" { print $7 }' out.txt)" = 24 ] || fail "equilibrium: passes $(awk '/water_mm/ { print $7 }' out.txt), expected 24"
near "$(balance 3)" "$(balance 2)" 1e-9 "equilibrium keeps its water"
printf '%s\ntable = -1.1\nstep = 3600\nhours = 0\n' "$S1" >start.case
run start.case
cp out.txt start.txt
run still.case
awk 'NR == FNR { a[$1] = $2; next } $1 ~ /^[0-9]+$/ && $1 in a { d = $2 - a[$1]; if (d < 0) d = -d; if (d > 1e-12) exit 1 }' start.txt out.txt ||
    fail "equilibrium contents moved"

# --- Flux infiltration into dry soil (loam of Celia et al. 1990 on the
# 30-step table, suction 10 m, 4e-7 m/s for 24 h, closed bottom at 1.5 m,
# 2 cm layers). Reference: the discrete problem the kernels solve (the same
# 2 cm layers, 30-step tables and interface conductivity max(K1, K2)),
# solved by a time-converged mixed-form Richards solution: front (theta
# 0.11979) at 0.542 m, theta 0.2005 at the surface, 0.180 at 0.31 m,
# untouched below 0.57 m (the model's front is a little wider). The
# converged solution of the physical problem (exact van Genuchten-Mualem
# curves, arithmetic-mean interface conductivity, 0.25 cm layers) has its
# front at 0.483 m: the layers and the interface rule put the front about
# 0.06 m deeper, outside the tolerance below (test_soil_infiltration_front
# computes both fronts).
C90='soil = 1 c90 { method = MultipleHorizons; layers = 75; ksat = 9.22e-5; theta_sat = 0.368; theta_res = 0.102; alpha = 3.35; Par_n = 2; thickness = 0.02; }'
for step in 600 3600; do
    printf '%s\ntheta = 0.11172\ninput = 4e-7\nstep = %s\nhours = 24\n' "$C90" "$step" >infiltration.case
    run infiltration.case
    near "$(awk '/water_mm/ { print $5 }' out.txt)" 34.56 1e-6 "infiltrated water (step $step)"
    near "$(balance 3)" "$(awk '/water_mm/ { print $2 + $5 }' out.txt)" 1e-6 "infiltration balance (step $step)"
    front=$(awk '$1 ~ /^[0-9]+$/ { c = ($1 - 0.5) * 0.02; if (p != "" && pt > 0.11979 && $2 <= 0.11979) { print pc + (pt - 0.11979) / (pt - $2) * (c - pc); exit } pc = c; pt = $2; p = 1 }' out.txt)
    near "$front" 0.542 0.02 "infiltration front (step $step)"
    near "$(layer 1 2)" 0.2005 0.002 "surface content (step $step)"
    near "$(layer 16 2)" 0.180 0.002 "content at 0.31 m (step $step)"
    for k in 33 45 60; do near "$(layer $k 2)" 0.11172 1e-5 "dry layer $k (step $step)"; done
done

# --- Rain faster than the soil takes it: the water let in must not depend
# on the water-step length. Per column: fixed water steps up to the model
# step and the model's own dynamic rule ("step = rule"), each within 5 % of
# the same column at 60 s steps, every run keeping its water to round-off
# and the input it rejects being rain minus infiltration. Columns: a sandy
# loam under 60 mm/h for an hour (hourly model steps), the loam above under
# 720 mm/h for 15 min (model step 15 min), a silt loam under 199 mm in a
# day (daily steps), and the loam under 1.44 mm/h for a day, which never
# ponds (its results are those of the kernels before ponded steps were
# solved again).
SANDY='soil = 1 s { method = MultipleHorizons; layers = 18; ksat = 1.2e-5; theta_sat = 0.41; theta_res = 0.05; alpha = 2.7; Par_n = 1.6; thickness = 0.1; }'
SILT='soil = 1 sl { method = MultipleHorizons; layers = 30; ksat = 2e-6; theta_sat = 0.46; theta_res = 0.07; alpha = 0.5; Par_n = 1.4; thickness = 0.1; }'
# column <name> <soil> <theta> <input> <hours> <model step> <fixed steps...>
column() {
    local name=$1 soil=$2 theta=$3 input=$4 hours=$5 model=$6
    shift 6
    printf '%s
theta = %s
input = %s
step = 60
hours = %s
' "$soil" "$theta" "$input" "$hours" >ponding.case
    run ponding.case
    local fine
    fine=$(awk '/water_mm/ { print $5 }' out.txt)
    for step in "$@" rule; do
        printf '%s
theta = %s
input = %s
step = %s
modelstep = %s
hours = %s
' \
            "$soil" "$theta" "$input" "$step" "$model" "$hours" >ponding.case
        run ponding.case
        local got
        got=$(awk '/water_mm/ { print $5 }' out.txt)
        printf '%-7s step %-6s infiltrated %8.2f mm (60 s: %8.2f), %s\n' "$name" "$step" "$got" "$fine" \
            "$(grep water_steps out.txt)"
        near "$got" "$fine" "$(awk -v f="$fine" 'BEGIN { print 0.05 * f }')" "$name: infiltrated at step $step"
        # (amounts printed to 9 digits: 1e-4 mm is their rounding)
        near "$(balance 3)" "$(awk '/water_mm/ { printf "%.9f", $2 + $5 }' out.txt)" 1e-4 "$name: balance at step $step"
        near "$(awk '/rejected_mm/ { print $6 }' out.txt)" \
            "$(awk -v i="$input" -v h="$hours" '/water_mm/ { printf "%.9f", i * h * 3600000 - $5 }' out.txt)" 1e-4 \
            "$name: rejected input at step $step"
    done
}
column sandy "$SANDY" 0.2 1.67e-5 1 3600 600 1200 3600
column loam "$C90" 0.11172 2e-4 0.25 900 180 300 900
column silt "$SILT" 0.38 2.303241e-6 24 86400 3600 21600 43200 86400
column dry "$C90" 0.11172 4e-7 24 3600 600 3600
# The rule takes one water step per model step for the sandy loam, 5 of
# 180 s for the loam and 2 of 12 h for the silt loam (tau = thickness / ksat
# while water comes in), and solves ponded steps again.
# soil | theta | input | model step | hours | water_steps line | failure
while IFS='|' read -r soil theta input model hours expected what; do
    printf '%s\ntheta = %s\ninput = %s\nstep = rule\nmodelstep = %s\nhours = %s\n' \
        "${!soil}" "$theta" "$input" "$model" "$hours" >ponding.case
    run ponding.case
    grep -q "$expected" out.txt || fail "$what: $(grep water_steps out.txt)"
done <<'CASES'
SILT|0.38|2.303241e-6|86400|24|^water_steps 2 ponded_steps 2 rejected_mm |silt loam under the rule
C90|0.11172|2e-4|900|0.25|^water_steps 5 ponded_steps 5 rejected_mm |loam under the rule
C90|0.11172|4e-7|3600|24|ponded_steps 0 rejected_mm 0$|dry loam ponds
CASES

# --- Surface step from 2 to 10 degrees C on a saturated column (4 m, lower
# boundary 2 degrees C): T = 2 + 8 erfc(z / (2 sqrt(kappa t))) after 240 h,
# kappa from the geometric-mean conductivity of a saturated, unfrozen soil
# and the heat capacity of water and solid. Both schemes.
for method in 1 11; do
    printf '%s\ntheta = 0.4\nstep = 3600\nhours = 240\nheat = %s\ntstart = 2\ntsurface = 10\ntlower = 2\n' \
        "$S1DEEP" "$method" >heat.case
    run heat.case
    cp out.txt "heat_$method.txt"
    for k in 1 2 3 5; do
        expected=$(awk -v k="$k" 'BEGIN {
            lambda = exp(0.4 * log(0.5562) + 0.6 * log(0.58)); c = 0.4 * 4187 * 1000 + 800 * 1500
            z = (k - 0.5) * 0.2; x = z / (2 * sqrt(lambda / c * 240 * 3600))
            t = 1 / (1 + 0.3275911 * x)   # erfc after Abramowitz and Stegun 7.1.26
            e = t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)))) * exp(-x * x)
            printf "%.6f", 2 + 8 * e }')
        near "$(layer $k 4)" "$expected" 0.08 "temperature of layer $k, method $method"
    done
    near "$(balance 3)" "$(balance 2)" 1e-9 "saturated column keeps its water (method $method)"
done
paste heat_1.txt heat_11.txt | awk '$1 ~ /^[0-9]+$/ { d = $4 - $8; if (d < 0) d = -d; if (d > 0.01) exit 1 }' ||
    fail "explicit and implicit schemes differ by more than 0.01 K"

# --- A closed column keeps its water while it freezes from the top.
for method in 1 12; do
    printf '%s\ntable = -2.1\nstep = 3600\nhours = 240\nheat = %s\ntstart = 2\ntsurface = -10\ntlower = 2\n' \
        "$S1DEEP" "$method" >freeze.case
    run freeze.case
    near "$(balance 3)" "$(balance 2)" 1e-8 "freezing column keeps its water (method $method)"
    awk '$1 == 1 { exit !($3 < 0.1 && $4 < -5) }' out.txt || fail "top layer not frozen (method $method)"
    awk '$1 == 20 { exit !($3 == 1 && $4 > 1.9) }' out.txt || fail "bottom layer frozen (method $method)"
done

# --- Bad input stops with a message.
printf 'theta = 0.3\n' >bad.case
timeout 60 "$PROGRAM" bad.case >out.txt 2>err.txt && fail "missing soil accepted"
grep -q "FATAL" err.txt || fail "missing soil: no FATAL message"
printf '%s\ntheta = 0.3\nstep = abc\n' "$S1" >bad.case
timeout 60 "$PROGRAM" bad.case >out.txt 2>err.txt && fail "bad step accepted"
printf '%s\ntheta = 0.3\nstep = rule\nmodelstep = 0\n' "$S1" >bad.case
timeout 60 "$PROGRAM" bad.case >out.txt 2>err.txt && fail "model step 0 accepted"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "all soil column cases passed"
