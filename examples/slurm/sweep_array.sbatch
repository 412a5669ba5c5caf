#!/bin/bash
# One point of a seed sweep per array task: task i runs seed SEED0 + i and
# writes $OUT/point_<seed>.mat. Submit it with submit_sweep.sh, from the
# project root, after building the modules once on a shared file system:
#
#   examples/slurm/submit_sweep.sh --array 1-1000%200
#   # when all tasks are done:
#   octave-cli --eval "addpath examples/slurm; gather_sweep('sweep_out')"
#
# submit_sweep.sh makes the output and log folders before Slurm opens the
# logs there, and records the submission for gather_sweep. Submitted by hand
# (sbatch --array=1-4 examples/slurm/sweep_array.sbatch), the logs go to
# slurm-<job>_<task>.out in the folder sbatch was called from.
#
# Each task is one single-threaded process of about 10 s (100 s of
# simulated time for 200 neurons), so ask for one core and little memory.
# QUICK=1 runs the reduced network, into sweep_out_quick unless OUT is set.
# EIF_HOST=matlab runs the task in MATLAB (modules built by build_mex into
# build/matlab) instead of Octave; MODULES names another module folder.
#SBATCH --job-name=stdp-sweep
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=00:10:00
set -euo pipefail

ROOT=${ROOT:-$SLURM_SUBMIT_DIR}
QUICK=${QUICK:-0}
if [ "$QUICK" = 1 ]; then OUT=${OUT:-$ROOT/sweep_out_quick}; else OUT=${OUT:-$ROOT/sweep_out}; fi
SEED0=${SEED0:-1000}
EIF_HOST=${EIF_HOST:-octave}
MODULES=${MODULES:-$ROOT/build/$EIF_HOST}
seed=$((SEED0 + SLURM_ARRAY_TASK_ID))
mkdir -p "$OUT"
# The solvers use as many threads as the machine has cores unless told the
# cores this task was given.
export EIF_NUM_THREADS=${SLURM_CPUS_PER_TASK:-1}

quick=false
[ "$QUICK" = 1 ] && quick=true
call="run_point($seed, '$OUT', struct('quick', $quick));"
if [ "$EIF_HOST" = matlab ]; then
  # module load matlab   # if your cluster provides MATLAB as a module
  matlab -batch "addpath('$MODULES', '$ROOT/examples', '$ROOT/examples/slurm'); $call"
else
  # module load octave   # if your cluster provides Octave as a module
  octave-cli --no-gui --norc --no-history --quiet --eval \
    "addpath('$MODULES', '$ROOT/examples', '$ROOT/examples/slurm'); $call"
fi
