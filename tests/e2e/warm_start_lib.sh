# Helpers of the warm-start tests (sourced after e2e_lib.sh): the edits that
# make a control file of the example catchment write its state at the end
# of the run or start from it, and the comparison with the straight run.

# The state files of the soil, snow and interception models and the storage
# content file of instance 0, as the edits below name them.
STATE_FILES="theta.stack hh.stack hgeo.stack gw.asc gwtheta.asc gwlevel.asc baseflow.asc
             snow_solid.asc snow_liquid.asc snow_storage.asc snow_days.asc snow_age.asc
             interception_storage.asc interception_storage_Layer_1.asc storage.txt_0"

# state_write_codes <control file>: the soil model's stacks and grids
# (theta, hydraulic and geodetic heads, groundwater distance, level and its
# water content, baseflow) and the snow model's solid and liquid storage,
# days and age of the snow written at the end of the run (write code 3), and
# the water on the ground when a standard grid keeps it.
state_write_codes() {
    sed -i -e '/^\[unsatzon_model\]/,/^\[/{
                /^\(theta\.stack\|hh\.stack\|hgeo\.stack\|gw\.asc\|gwtheta\.asc\|gwlevel\.asc\)$/{n;s/^0$/3/}
                /^baseflow\.asc$/{n;s/^20 /23 /}
            }' \
        -e '/^\[snow_model\]/,/^\[/{
                /^\(snow_solid\.asc\|snow_liquid\.asc\|snow_days\.asc\|snow_age\.asc\)$/{n;s/^0 /3 /}
            }' \
        -e '/^\[standard_grids\]/,/^\[/{
                s/^\(surface_storage\.asc SurfStorSiltingUp .*readcode = [01] .*\)$/\1 writecode = 3/
            }' "$1"
}

# warm_start_switches <control file>: the soil model's "read control" 1
# (which the routing, the surface routing and the snow model follow for
# their sections of the storage content file), the snow model's and the
# interception's start switches 1, and the water on the ground read.
warm_start_switches() {
    sed -i -e '/^\[unsatzon_model\]/,/^\[/s/^0        read control/1        read control/' \
        -e '/^\[snow_model\]/,/^\[/s/^0        start from an empty snow cover/1        start from the state grids/' \
        -e '/^\[interception_model\]/,/^\[/s/^0        storages start empty/1        storages from the state grids/' \
        -e '/^\[standard_grids\]/,/^\[/s/^\(surface_storage\.asc SurfStorSiltingUp .*\)readcode = 0 /\1readcode = 1 /' \
        "$1"
}

# cold_start_switches <control file>: the reverse, for a run that starts
# from the initial groundwater level with no snow, empty leaves and no water
# on the ground instead of the example's shipped state; fails unless all
# four switches read so afterwards.
cold_start_switches() {
    sed -i -e '/^\[unsatzon_model\]/,/^\[/s/^1        read control.*/0        read control/' \
        -e '/^\[snow_model\]/,/^\[/s/^1        start from the state grids.*/0        start from an empty snow cover/' \
        -e '/^\[interception_model\]/,/^\[/s/^1        storages from the state grids.*/0        storages start empty/' \
        -e '/^\[standard_grids\]/,/^\[/s/^\(surface_storage\.asc SurfStorSiltingUp .*\)readcode = 1 /\1readcode = 0 /' \
        "$1"
    [ "$(grep -c -e '^0        read control' -e '^0        start from an empty snow cover$' -e '^0        storages start empty$' \
          -e '^surface_storage\.asc SurfStorSiltingUp .*readcode = 0 ' "$1")" -eq 4 ]
}

# double_grids <control file>: grids written as double binary grids, which
# carry the state exactly (ASCII grids hold six significant digits).
double_grids() {
    sed -i 's/^WriteAsciiGrids = 1$/WriteAsciiGrids = 0\nWriteDoubleGrids = 1/' "$1"
}

# compare_warm_start <straight> <first> <second> [<table>...]: both halves
# against the straight run, byte for byte (tests/e2e/compare_warm_start.py).
compare_warm_start() {
    /usr/bin/python3 "$SRC/tests/e2e/compare_warm_start.py" "$@"
}
