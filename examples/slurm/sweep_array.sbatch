#!/bin/bash
# One point of a seed sweep per array task: task i runs seed SEED0 + i and
# writes $OUT/point_<seed>.mat. Submit from the project root, after building
# the modules once (make demo or cmake --build build) on a shared file system:
#
#   sbatch --array=1-1000%200 examples/slurm/sweep_array.sbatch
#   # when all tasks are done:
#   octave-cli --eval "addpath examples/slurm; gather_sweep('sweep_out')"
#
# Each task is one single-threaded Octave process of about 10 s (100 s of
# simulated time for 200 neurons), so ask for one core and little memory.
# Set QUICK=1 to try the whole chain with the reduced network first:
#   QUICK=1 sbatch --array=1-4 examples/slurm/sweep_array.sbatch
#SBATCH --job-name=stdp-sweep
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=00:10:00
#SBATCH --output=sweep_out/log/%x-%A_%a.out
set -euo pipefail

ROOT=${ROOT:-$SLURM_SUBMIT_DIR}
OUT=${OUT:-$ROOT/sweep_out}
SEED0=${SEED0:-1000}
QUICK=${QUICK:-0}
seed=$((SEED0 + SLURM_ARRAY_TASK_ID))
mkdir -p "$OUT/log"
# The solvers use as many threads as the machine has cores unless told the
# cores this task was given.
export EIF_NUM_THREADS=${SLURM_CPUS_PER_TASK:-1}

# module load octave   # if your cluster provides Octave as a module
octave-cli --no-gui --norc --no-history --quiet --eval "\
  addpath('$ROOT/build/octave', '$ROOT/examples', '$ROOT/examples/slurm'); \
  run_point($seed, '$OUT', struct('quick', logical($QUICK)))"
