#!/bin/bash
# Counts how many damaged copies of the example control files a build of
# the program runs to their end (status 0), for comparing two builds: the
# five example control files (examples/upper_sure.txt and
# examples/upper_sure_groundwater.txt for three days each, and the three of
# examples/small/ for their first days), each mutated COUNT times with a
# fixed seed by mutate.py: a line deleted, a line written twice, two lines
# swapped, a header damaged, a number replaced by 0, -1, 1e308, nan or inf.
#
# usage: mutate_examples.sh <program> <work dir> [seed] [mutants per example]
#
# A mutant that runs to its end with outputs byte-identical to those of the
# undamaged run touched nothing the model reads (a comment, the free text
# after a value, a number written the same way): it counts as valid input.
# One that runs to its end with other outputs is listed as "exit0-changed"
# for a look by hand (it may still be valid: 0 where 0 is allowed).
# Writes <work dir>/verdicts.txt: "<example> <mutant> <class> <status> <verdict>".
set -u
PROGRAM=$(readlink -f "$1")
WORK=$2
SEED=${3:-20261216}
COUNT=${4:-40}
SRC=$(cd "$(dirname "$0")/../.." && pwd)
EXAMPLES=$SRC/examples
JOBS=${JOBS:-3}
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMP_NUM_THREADS=1

rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK" || exit 1

# The cold start of the examples (their shipped state is not copied).
cold_start() {
    sed -i -e '/^\[unsatzon_model\]/,/^\[/s/^1        read control.*/0        read control/' \
        -e '/^\[snow_model\]/,/^\[/s/^1        start from the state grids.*/0        start from an empty snow cover/' \
        -e '/^\[interception_model\]/,/^\[/s/^1        storages from the state grids.*/0        storages start empty/' \
        -e '/^\[standard_grids\]/,/^\[/s/^\(surface_storage\.asc SurfStorSiltingUp .*\)readcode = 1 /\1readcode = 0 /' \
        "$1"
}
three_days='/^\[model_time\]/,/^\[/{s/^1     start day/1     start day/;s/^31    end day/3     end day/;s/^12    end month/1     end month/;s/^2002  end year/2001  end year/}'

# setups/<name>/ holds everything a run needs; setups/<name>.control the
# control file's name.
mkdir -p setups
for name in upper_sure upper_sure_groundwater; do
    d=setups/$name
    mkdir -p "$d"
    cp -r "$EXAMPLES/grids" "$d/"
    [ "$name" = upper_sure_groundwater ] &&
        /usr/bin/python3 "$EXAMPLES/tools/make_groundwater_grids.py" "$EXAMPLES/grids" "$d/gwgrids" >/dev/null
    sed -e "s|^\$set \$meteo = .*|\$set \$meteo = $EXAMPLES/meteo/|" -e "$three_days" "$EXAMPLES/$name.txt" >"$d/$name.txt"
    cold_start "$d/$name.txt"
    echo "$name.txt" >"setups/$name.control"
done
for name in irrigation glacier assimilation; do
    d=setups/$name
    /usr/bin/python3 "$EXAMPLES/tools/make_small_examples.py" "$name" "$d" >/dev/null
    case $name in
    irrigation) edit='s/^31    end day$/1     end day/' ;;
    glacier) edit='s/^30    end day/3     end day/;s/^9     end month/5     end month/' ;;
    assimilation) edit='' ;;
    esac
    sed -e "$edit" "$EXAMPLES/small/$name.txt" >"$d/$name.txt"
    echo "$name.txt" >"setups/$name.control"
done
for d in setups/*/; do echo 1 >"$d/MpiSpeedFactor.dat"; done

# The mutants: only the control file changes; mutate.py sees it alone.
for d in setups/*/; do
    name=$(basename "$d")
    control=$(cat "setups/$name.control")
    mkdir -p "alone/$name"
    cp "$d/$control" "alone/$name/"
    /usr/bin/python3 "$SRC/tests/fuzz/mutate.py" \
        --classes=line-deleted,line-duplicated,lines-swapped,number-replaced,header-damaged \
        --numbers=0,-1,1e308,nan,inf "$SEED" "$COUNT" "mutants/$name" "alone/$name:$control:$control" || exit 1
done

# run <setup> <dir>: the run directory is a copy of the setup with the
# control file of dir; writes <dir>/status and <dir>/outputs (a digest of
# every file the run wrote).
cat >runone.sh <<'END'
#!/bin/bash
setup=$1 dir=$2
control=$(cat "setups/$setup.control")
run=$dir/run
rm -rf "$run" && cp -r "setups/$setup" "$run" && cp "$dir/$control" "$run/$control"
find "$run" -type f | sort >"$dir/inputs"
(cd "$run" && timeout -k 5 180 mpirun --oversubscribe -np 1 "$PROGRAM" "$control" >out.txt 2>&1 </dev/null)
echo $? >"$dir/status"
(cd "$run" && find . -type f -newer "$control" ! -name out.txt ! -name 'Quorv_Diag_*' ! -name '*.intern' \
    ! -name 'modell_*.log' ! -name quorv.lock | sort | xargs -r md5sum) >"$dir/outputs"
grep -m1 -A2 FATAL "$run/out.txt" >"$dir/fatal" 2>/dev/null
rm -rf "$run"
END
chmod +x runone.sh
export PROGRAM

{
    for d in setups/*/; do
        name=$(basename "$d")
        mkdir -p "reference/$name" && cp "$d/$(cat "setups/$name.control")" "reference/$name/"
        echo "$name reference/$name"
    done
    for m in mutants/*/m*/; do echo "$(basename "$(dirname "$m")") ${m%/}"; done
} >jobs.txt
xargs -P "$JOBS" -L 1 ./runone.sh <jobs.txt

for d in setups/*/; do
    name=$(basename "$d")
    [ "$(cat "reference/$name/status")" = 0 ] || echo "WARNING: the undamaged $name ends with $(cat "reference/$name/status")"
done
: >verdicts.txt
for name in $(ls mutants); do
    while read -r dir control class file; do
        status=$(cat "$dir/status")
        if [ "$status" != 0 ]; then
            verdict=stopped
        elif cmp -s "$dir/outputs" "reference/$name/outputs"; then
            verdict=exit0-unchanged
        else
            verdict=exit0-changed
        fi
        echo "$name $(basename "$dir") $class $status $verdict" >>verdicts.txt
    done <"mutants/$name/mutants.txt"
done
echo "seed $SEED, $COUNT mutants per example"
awk '{ n[$1]++; v[$1 " " $5]++ } END { for (e in n) printf "%s: %d mutants, %d stopped, %d exit 0 unchanged, %d exit 0 changed\n",
    e, n[e], v[e " stopped"], v[e " exit0-unchanged"], v[e " exit0-changed"] }' verdicts.txt | sort
