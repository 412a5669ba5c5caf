#!/bin/bash
# submit_sweep.sh without a cluster: a stand-in sbatch records its call. The
# folders Slurm writes into exist before sbatch is called, the submission is
# recorded for gather_sweep, the array's tasks run plastnet_sweep on seeds
# SEED0 + i, and a folder holding a sweep of other settings is refused before
# anything is submitted.
#
#   tests/slurm/test_submit_sweep.sh <module folder>
set -uo pipefail
modules=${1:?usage: test_submit_sweep.sh <module folder>}
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v octave-cli >/dev/null || { echo "SKIPPED: octave-cli is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 143' TERM; trap 'exit 130' INT; trap 'exit 129' HUP
fail() { echo "FAILED: $*"; exit 1; }

mkdir -p "$work/bin"
cat >"$work/bin/sbatch" <<'FAKE'
#!/bin/bash
# Records the call; Slurm would open the log file at once.
printf '%s\n' "$@" >"$SBATCH_RECORD"
for arg; do
  case "$arg" in --output=*) log=${arg#--output=}; [ -d "$(dirname "$log")" ] || { echo "no log folder" >&2; exit 1; } ;; esac
done
echo 4242
FAKE
chmod +x "$work/bin/sbatch"
export PATH=$work/bin:$PATH SBATCH_RECORD=$work/call.txt
cd "$work"
submit() { "$root/examples/slurm/submit_sweep.sh" --modules "$modules" "$@"; }
# The seeds and the quick flag of the points recorded in a sweep folder.
recorded() {
  octave-cli --no-gui --norc --no-history --quiet --eval "
    r = load('$1/sweep_octave.mat'); printf('%d ', [r.record.points.seed]); printf('quick %d', r.record.points(1).quick)"
}

out=$(submit --quick --array 1-4 --partition=short) || fail "quick submission: $out"
grep -q "job 4242" <<<"$out" || fail "no job id reported: $out"
[ -d "$work/sweep_out_quick/log" ] || fail "the trial has its own folder, sweep_out_quick, with its log folder"
grep -qx -- "--array=1-4" call.txt || fail "the array reaches sbatch"
grep -qx -- "--output=$work/sweep_out_quick/log/%x-%A_%a.out" call.txt || fail "logs go into the made folder"
[ "$(tail -n 1 call.txt)" = "$work/sweep_out_quick/sweep_octave.sbatch" ] || fail "the script of the array: $(cat call.txt)"
grep -q "plastnet_sweep('$work/sweep_out_quick', 'task'" sweep_out_quick/sweep_octave_task.m ||
  fail "each task runs its point: $(cat sweep_out_quick/sweep_octave_task.m)"
[ "$(recorded sweep_out_quick)" = "1001 1002 1003 1004 quick 1" ] || fail "points: $(recorded sweep_out_quick)"
grep -qx -- "--partition=short" call.txt || fail "other options go to sbatch"
[ "$(cat sweep_out_quick/sweep.txt)" = "$(printf 'seed0 1000\nquick 1\ntasks 1-4')" ] || fail "manifest: $(cat sweep_out_quick/sweep.txt)"

submit --quick --array 5-6%1 >/dev/null || fail "resubmission with the same settings"
tail -n 1 sweep_out_quick/sweep.txt | grep -qx "tasks 5-6%1" || fail "each submission's tasks are recorded"
grep -qx -- "--array=5-6%1" call.txt || fail "the new tasks only, with the throttle: $(cat call.txt)"
[ "$(recorded sweep_out_quick)" = "1001 1002 1003 1004 1005 1006 quick 1" ] || fail "points: $(recorded sweep_out_quick)"

rm -f call.txt
if submit --array 1-4 --out sweep_out_quick >/dev/null 2>&1; then fail "a full sweep into the trial's folder is accepted"; fi
if submit --quick --seed0 7 >/dev/null 2>&1; then fail "another seed0 into the same folder is accepted"; fi
[ ! -e call.txt ] || fail "sbatch was called for a refused submission"

submit --array 1-2 >/dev/null || fail "the full sweep"
[ -d sweep_out/log ] && [ "$(recorded sweep_out)" = "1001 1002 quick 0" ] || fail "the full sweep goes to sweep_out"
if submit --host python >/dev/null 2>&1; then fail "an unknown host is accepted"; fi
echo "PASSED"
