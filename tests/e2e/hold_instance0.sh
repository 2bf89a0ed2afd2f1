#!/bin/bash
# hold_instance0.sh <program> <args...>: started by mpirun in place of the
# program. Instance 0 writes its process id to "instance0.pid" in its working
# directory and holds still (SIGSTOP) until the test lets it go on; then
# every instance becomes the program under the same process id. A test that
# looked for a running instance among the processes could miss a short run
# on a loaded machine; this one is held before it starts.
if [ "${OMPI_COMM_WORLD_RANK:-0}" = 0 ]; then
    echo $$ >instance0.pid.tmp && mv instance0.pid.tmp instance0.pid
    kill -STOP $$
fi
exec "$@"
