#!/bin/bash
# Submits a seed sweep as one Slurm job array through plastnet_sweep (see
# submit_seeds.m): makes the output and log folders that Slurm writes into,
# records the submission in OUT/sweep.txt (for gather_sweep, which reports
# failed and missing tasks by index), and submits the points of the array
# that have no result yet. Run from the project root:
#
#   examples/slurm/submit_sweep.sh [--quick] [--array RANGES] [--out DIR] [--seed0 N]
#                                  [--host octave|matlab] [--modules DIR] [sbatch options...]
#
#   --array  Slurm's --array (default 1-1000%200: 1000 tasks, 200 at a time;
#            indices from 1)
#   --quick  the reduced network; its own folder, sweep_out_quick
#   --out    output folder (default sweep_out, or sweep_out_quick)
#   --seed0  task i runs seed SEED0 + i (default 1000)
#   --host   octave (default; modules in build/octave) or matlab (build/matlab)
#   --modules  the folder of the modules, if not that one
# Other options go to sbatch unchanged (e.g. --partition=short).
# Resubmitting with the same folder and settings fills the gaps left by
# failed tasks; a submission whose settings differ from the folder's is refused.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
array=1-1000%200
quick=0
out=
seed0=1000
host=octave
modules=
passthrough=()
while [ $# -gt 0 ]; do
  case "$1" in
    --array) array=$2; shift 2 ;;
    --array=*) array=${1#*=}; shift ;;
    --quick) quick=1; shift ;;
    --out) out=$2; shift 2 ;;
    --out=*) out=${1#*=}; shift ;;
    --seed0) seed0=$2; shift 2 ;;
    --seed0=*) seed0=${1#*=}; shift ;;
    --host) host=$2; shift 2 ;;
    --host=*) host=${1#*=}; shift ;;
    --modules) modules=$2; shift 2 ;;
    --modules=*) modules=${1#*=}; shift ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) passthrough+=("$1"); shift ;;
  esac
done
case "$host" in octave|matlab) ;; *) echo "submit_sweep.sh: --host must be octave or matlab" >&2; exit 2 ;; esac
case "$seed0" in ''|*[!0-9-]*) echo "submit_sweep.sh: --seed0 must be a whole number" >&2; exit 2 ;; esac
if [ -z "$out" ]; then
  if [ "$quick" = 1 ]; then out=sweep_out_quick; else out=sweep_out; fi
fi
mkdir -p "$out/log"
out=$(cd "$out" && pwd)

[ -n "$modules" ] || modules=$root/build/$host
modules=$(cd "$modules" 2>/dev/null && pwd) || { echo "submit_sweep.sh: no module folder $modules" >&2; exit 1; }
if [ "$host" = octave ] && [ ! -e "$modules/plastnet.mex" ]; then
  echo "submit_sweep.sh: $modules/plastnet.mex is missing: run make demo (or build_mex) first" >&2
  exit 1
fi

manifest=$out/sweep.txt
settings="seed0 $seed0
quick $quick"
if [ -e "$manifest" ]; then
  recorded=$(grep -E '^(seed0|quick) ' "$manifest" || true)
  if [ "$recorded" != "$settings" ]; then
    echo "submit_sweep.sh: $out holds a sweep with other settings:" >&2
    echo "$recorded" >&2
    echo "choose another --out, or the same --seed0 and --quick" >&2
    exit 1
  fi
else
  printf '%s\n' "$settings" > "$manifest"
fi

# plastnet_sweep writes the array's script and task into the folder and calls
# sbatch for the points of the array that have no result yet; the other
# options reach sbatch through SWEEP_SBATCH, one per line.
call="addpath('$modules', '$root/examples', '$root/examples/slurm');
  sbatch = strsplit(getenv('SWEEP_SBATCH'), sprintf('\\n')); sbatch = sbatch(~cellfun(@isempty, sbatch));
  submit_seeds('$out', $seed0, $quick, '$array', sbatch);"
export SWEEP_SBATCH
SWEEP_SBATCH=$(printf '%s\n' "${passthrough[@]+"${passthrough[@]}"}")
if [ "$host" = matlab ]; then
  submitted=$(matlab -batch "$call" 2>&1) || { echo "$submitted" >&2; exit 1; }
else
  submitted=$(octave-cli --no-gui --norc --no-history --quiet --eval "$call" 2>&1) || { echo "$submitted" >&2; exit 1; }
fi
job=$(sed -n 's/^plastnet_sweep: Slurm job \([0-9_]*\),.*/\1/p' <<<"$submitted")
echo "tasks $array" >> "$manifest"
if [ -z "$job" ]; then
  echo "submit_sweep.sh: every point of tasks $array in $out is done already; nothing submitted"
else
  echo "submit_sweep.sh: job $job, tasks $array, points and logs in $out"
fi
echo "when the tasks are done:"
echo "  octave-cli --eval \"addpath('$modules', 'examples', 'examples/slurm'); gather_sweep('$out')\""
