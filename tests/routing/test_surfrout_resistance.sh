#!/bin/bash
# The flow resistance of cultivated land inside the whole program: the
# surface routing (method 2, one flow direction per cell seen on the ground
# only) of tests/routing/data/surfrout_program.txt with the grassland entry
# as plain Strickler land, as conserving land (the residue law) and as
# nonconserving land (stem drag). Method 2 sees the ground only, so the root
# slope r of a cell's flow direction is the same in every run; the plain run
# gives it as r = v / (h^0.66667 k_St), with h = q / (v W) from the velocity
# and flux stacks. In the cultivated runs the coefficient the program used,
# v / (h^0.66667 r), must equal the land-use law evaluated here at the
# cell's own v and h. Stems thinner than 1 mm leave the plain coefficient:
# the same bytes as the plain run.
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$SRC/tests/routing/surfrout_program_lib.sh"
KST=8

# prepare <dir> <surface-routing keys of the grassland entry>
prepare() {
    rm -rf "$1" && mkdir "$1"
    local surface="sss.asc SurfStorSiltingUp fillcode = 0 readcode = 0 defaultValue = 0 writecode = 3"
    sed -e "s/^@METHOD@ /2 /; s/^@STARTHOUR@ /1 /; s/^@ENDHOUR@ /12 /; s/^@READ@ /0 /; s/^@SURFACE@\$/$surface/" \
        -e "s/^velocity.mpr\$/velocity.stack/; /^velocity.stack\$/{n;s/^0\$/3/}" \
        -e "s/^fluxes.mpr\$/fluxes.stack/; /^fluxes.stack\$/{n;s/^0\$/3/}" \
        -e "s/^1 grassland { method = VariableDayCount;/& $2/" \
        "$FIX/surfrout_program.txt" >"$1/run.txt"
    grep -q "SR_K_ST" "$1/run.txt" || fail "$1: the land-use keys did not reach the control file"
    surfrout_inputs "$1"
    cd "$1" || return
    run 1 run.txt
    cd ..
    mv "$1/out.txt" out.txt
    expect_status 0 "$1"
    expect_no_text "FATAL" "$1"
}

# flows <dir>: per cell and direction with flow "cell direction v h" from the
# velocity and flux stacks (single-precision binary: 12 header values, then
# levels 0 to numlevels of every cell; directions are levels 1 to 8) with
# h = q / (v W), W = 1.4142135 dx on the diagonals.
flows() {
    local head
    head=$(od -A n -t f4 -v -N48 "$1/velocity.stack" | tr -s ' \n' ' ')
    paste <(od -A n -t f4 -v -w4 -j48 "$1/velocity.stack") <(od -A n -t f4 -v -w4 -j48 "$1/fluxes.stack") |
        awk -v head="$head" 'BEGIN { split(head, H, " "); dx = H[5]; L = H[12] + 1 }
            { i = NR - 1; c = int(i / L); k = i % L
              if (k < 1 || k > 8 || !($1 > 0) || !($2 > 0)) next
              W = (k % 2 == 0) ? 1.4142135 * dx : dx
              printf "%d %d %.9g %.9g\n", c, k, $1, $2 / ($1 * W) }'
}

prepare plain "SR_cultivation = other; SR_K_ST = $KST;"
flows plain >plain.txt
[ "$(wc -l <plain.txt)" -ge 4 ] || fail "plain run: fewer than four cells with flow ($(wc -l <plain.txt))"

# check <dir> <awk expression of v, h and the root slope R> [awk functions]:
# on the cells where both runs carry water, the coefficient the program used
# against the law evaluated here.
check() {
    local what=$1 law=$2 functions=${3:-}
    flows "$what" >"$what.txt"
    awk -v K=$KST "$functions"'
        FNR == NR { r[$1 " " $2] = $3 / ($4 ^ 0.66667 * K); next }
        ($1 " " $2) in r && $4 >= 1e-4 { v = $3; h = $4; R = r[$1 " " $2]; used = v / (h ^ 0.66667 * R); law = '"$law"'
            n++; d = used - law; if (d < 0) d = -d; if (d > 1e-5 * law) { print "cell " $1 " dir " $2 ": used " used ", law " law; bad++ } }
        END { if (n < 4) { print "only " n " cells compared"; bad++ } exit bad > 0 }' plain.txt "$what.txt" >"$what.diff" ||
        fail "$what: the coefficient differs from the law: $(head -3 "$what.diff")"
}

# Conserving land: k = 1 / (a1 (100 RC)^a2 Re^-a3), Re = 4e6 v h, residue
# cover RC = 0.16 every day; the second coefficient set from Re = 20000 on.
# The two sets meet at Re = 20000 (a jump there would leave the velocity
# iteration of a cell near it bouncing between them), so a cell's v and h
# fulfil the law of its own side; the runs have cells on either side.
prepare conserving "SR_cultivation = conserving; SR_K_ST = $KST; SR_rough_coeff1 = 1.0 0.2 0.3; SR_rough_coeff2 = 0.13797296614612148 0.2 0.1; SR_ResidCovrg = 0.16 0.16 0.16 0.16;"
check conserving '(4e6 * v * h >= 20000 ? 1 / (0.13797296614612148 * 16 ^ 0.2 * (4e6 * v * h) ^ -0.1) : 1 / (1.0 * 16 ^ 0.2 * (4e6 * v * h) ^ -0.3))'
awk '{ re = 4e6 * $3 * $4; if (re < 20000) low++; else high++ } END { exit !(low > 0 && high > 0) }' conserving.txt ||
    fail "conserving: the cells do not reach both sides of Re = 20000"

# Nonconserving land: stems of 5 mm in rows 0.3 m apart (the section's
# wake-length tolerance 0.001 m in at most 10 steps, no minimum depth).
stemlaw='
function cd(re) { return re < 800 ? 3.07 * re ^ -0.168 : re < 8000 ? 1.0 : re < 10000 ? 1.2 : 1.5 }
function stems(v, h, R,   d, kst, ax, ay, C, J, a, prev, i, b, A, Fr, B, Bn, done, lam, y, X) {
    d = 0.005; kst = K; ax = 0.3; ay = 0.3
    C = cd(d * v * 1e6); J = R; if (C * J / (v * v) > 0.04) J = 0.04 * v * v / C
    a = 50 * d; prev = 0
    if (a > 0.001) for (i = 0; i < 10; i++) { a = (19.6318 / (v * v) * a * J + 1) ^ -2.14 * C * 128.9 * d
        if ((a - prev) ^ 2 <= 1e-6) break; prev = a }
    b = 5 * d > ay ? 5 * d : ay; A = b / (b - d)
    Fr = v / sqrt(9.8159 * h); if (A ^ 3 * Fr > 0.666) Fr = 0.6666666666666666 / A ^ 3; if (Fr < 0.05) Fr = 0.05
    B = 0.6; for (i = 0; i < 10; i++) { Bn = 2 * Fr * (B - A) / (B * B - 1); done = (B - Bn) ^ 2 <= 1e-8; B = Bn; if (done) break }
    lam = (1.5065 * C * (a / ax) ^ -0.48 + 0.655 * C * (0.24 * (C * d) ^ 0.41 * a ^ 0.59 / ay) ^ 1.1 + 2 * (1 - B) / (Fr * Fr)) * 4 * h * d / (b * ax)
    y = h ^ 0.3333; X = 78.5272 / ((78.5272 / (y * kst * kst) + lam) * y)
    return X > 0 ? sqrt(X) : 0.001 }'
prepare stems "SR_cultivation = nonconserving; SR_K_ST = $KST; SR_StemDiameter = 0.005 0.005 0.005 0.005; SR_CropDistX = 0.3; SR_CropDistY = 0.3;"
check stems 'stems(v, h, R)' "$stemlaw"
# The stems slow the flow: a coefficient below k_St somewhere.
awk -v K=$KST 'FNR == NR { r[$1 " " $2] = $3 / ($4 ^ 0.66667 * K); next }
    ($1 " " $2) in r && $4 >= 1e-4 && $3 / ($4 ^ 0.66667 * r[$1 " " $2]) < 0.99 * K { slower = 1 } END { exit !slower }' \
    plain.txt stems.txt || fail "stems: no cell slowed by the stems"

# Stems thinner than 1 mm: the plain coefficient, the same bytes.
prepare thin "SR_cultivation = nonconserving; SR_K_ST = $KST; SR_StemDiameter = 0.0009 0.0009 0.0009 0.0009;"
for f in velocity.stack fluxes.stack qgsr.stat routed.txt; do
    cmp -s "plain/$f" "thin/$f" || fail "thin stems: $f differs from the plain run"
done
# ... which a different coefficient does not give.
prepare other "SR_cultivation = other; SR_K_ST = 10;"
cmp -s plain/velocity.stack other/velocity.stack && fail "k_St 10 gives the velocities of k_St $KST"

finish
