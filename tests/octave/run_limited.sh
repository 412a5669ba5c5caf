#!/bin/sh
# run_limited.sh KB COMMAND...: runs COMMAND with its address space limited
# to KB kilobytes, so that large requests fail in the process rather than
# exhaust the machine.
#
# Every thread reserves address space (its stack, a malloc arena, OpenBLAS's
# buffers), so under the limit the outcome would depend on how many threads
# the machine's cores give; with too little left, OpenBLAS's thread start can
# fail and spin. COMMAND runs with one BLAS, OpenMP and module thread and at
# most two malloc arenas, whatever the machine.
limit=$1
shift
export OPENBLAS_NUM_THREADS=1 GOTO_NUM_THREADS=1 OMP_NUM_THREADS=1 MKL_NUM_THREADS=1
export EIF_NUM_THREADS=1 MALLOC_ARENA_MAX=2
ulimit -v "$limit" || exit 1
exec "$@"
