# Run directories of the examples for the tests of damaged control files
# (sourced after tests/e2e/e2e_lib.sh). setup_<name> <dir> makes one;
# control_<name> is its control file.

# The small irrigation example (a date table of four waterings from the
# river), shortened to its first day.
setup_irrigation() {
    rm -rf "$1"
    /usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" irrigation "$1" >/dev/null
    sed -e 's/^31    end day$/1     end day/' "$SRC/examples/small/irrigation.txt" >"$1"/irrigation.txt
}
control_irrigation=irrigation.txt
# The example catchment with its stored start state (the meteo folder in
# the run directory).
setup_example() {
    rm -rf "$1" && mkdir -p "$1"
    cp -r "$SRC"/examples/grids "$SRC"/examples/meteo "$1"/ && cp "$SRC"/examples/state/* "$1"/
    sed 's#^\$set \$meteo = \.\./meteo/#$set $meteo = meteo/#' "$SRC"/examples/upper_sure.txt >"$1"/upper_sure.txt
    echo 1 >"$1"/MpiSpeedFactor.dat
}
control_example=upper_sure.txt
# The small glacier example (Glacier-Method 1, two subbasins of codes 1
# and 2) and the small assimilation example; both as they are.
setup_glacier() {
    rm -rf "$1"
    /usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" glacier "$1" >/dev/null &&
        cp "$SRC/examples/small/glacier.txt" "$1"/
}
control_glacier=glacier.txt
setup_assimilation() {
    rm -rf "$1"
    /usr/bin/python3 "$SRC/examples/tools/make_small_examples.py" assimilation "$1" >/dev/null &&
        cp "$SRC/examples/small/assimilation.txt" "$1"/
}
control_assimilation=assimilation.txt
# The silting-up model's run of four hourly steps (tests/siltingup/data).
setup_silting() {
    rm -rf "$1" && mkdir -p "$1" && cp "$SRC"/tests/siltingup/data/silting* "$1"/ && echo 1 >"$1"/MpiSpeedFactor.dat
}
control_silting=silting.txt

# run_both <prefix> <control file>: runs the control file in <prefix>_np1 on
# one instance and in <prefix>_np2 on two, both at once (each spends most
# of its time starting and ending); each run's status in the file status of
# its directory.
run_both() {
    (cd "$1_np1" && run 1 "$2"; echo "$status" >status) &
    (cd "$1_np2" && run 2 "$2"; echo "$status" >status)
    wait
}
# xml_text <text>: text as the diagnostics file writes it in an attribute.
xml_text() { sed -e 's/&/\&amp;/g' -e 's/"/\&quot;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' <<<"$1"; }
