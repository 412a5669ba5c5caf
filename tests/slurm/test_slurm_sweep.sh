#!/bin/bash
# The cluster path of the README on a real scheduler: a one-node Slurm
# cluster of our own (tests/slurm/cluster.sh: munged, slurmctld and slurmd as
# root on localhost, with private ports, state, spool, socket and pid files
# in a temporary folder), a 4-task array of the quick network through
# submit_sweep.sh, gather_sweep, and the summary checked against the same
# seeds run in one process; then plastnet_sweep's own Slurm backend from
# Octave, its points checked against the same points run in a loop.
#
#   tests/slurm/test_slurm_sweep.sh <module folder>     (as root)
#
# Exits 77 (skipped) when not root or when the cluster cannot start; the
# daemons are stopped by their pid files however the test ends.
set -uo pipefail

modules=${1:?usage: test_slurm_sweep.sh <module folder>}
root=$(cd "$(dirname "$0")/../.." && pwd)
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; show_logs; exit 1; }

for tool in octave-cli python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -e "$modules/plastnet.mex" ] || fail "no plastnet.mex in $modules"

work=$(mktemp -d /tmp/eif-slurm-test.XXXXXX)
chmod 755 "$work"
stop_daemons() {
  trap '' TERM INT HUP   # a second signal would cut the clean-up short
  [ -n "${job:-}" ] && scancel "$job" 2>/dev/null
  bash "$root/tests/slurm/cluster.sh" stop "$work/cluster"
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }
}
trap stop_daemons EXIT
# Stopped at a time-out or by Ctrl-C, the daemons are stopped all the same.
trap 'exit 143' TERM; trap 'exit 130' INT; trap 'exit 129' HUP
show_logs() {
  bash "$root/tests/slurm/cluster.sh" logs "$work/cluster"
  for log in "$work"/out/log/* "$work"/sweep/log/*; do
    [ -f "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
  done
}
mkdir -p "$work/out"
started=$(bash "$root/tests/slurm/cluster.sh" start "$work/cluster")
case $? in
  0) ;;
  77) skip "${started##*SKIPPED: }" ;;
  *) fail "the cluster script failed: $started" ;;
esac
export SLURM_CONF=$work/cluster/slurm.conf

# --- the README's path -------------------------------------------------------
cd "$work"
submitted=$("$root/examples/slurm/submit_sweep.sh" --quick --array 1-4 --out "$work/out" \
  --modules "$modules" --mem=200M --time=5) || fail "submit_sweep.sh failed: $submitted"
echo "$submitted"
job=$(sed -n 's/^submit_sweep.sh: job \([0-9]*\).*/\1/p' <<<"$submitted")
[ -n "$job" ] || fail "no job id in: $submitted"
for _ in $(seq 600); do
  [ -z "$(squeue -h -j "$job" 2>/dev/null)" ] && break
  sleep 0.2
done
[ -z "$(squeue -h -j "$job" 2>/dev/null)" ] || fail "the array was still running after 120 s"

logs=$(ls "$work/out/log" | wc -l)
[ "$logs" = 4 ] || fail "expected 4 task logs, found $logs"
if grep -l "ans =" "$work"/out/log/*; then fail "a task log holds a stray 'ans =' line"; fi

octave-cli --no-gui --norc --no-history --quiet --eval "
  addpath('$modules', '$root/examples', '$root/examples/slurm');
  [gathered, problems] = gather_sweep('$work/out');
  inProcess = sweep_seeds(1001:1004, struct('quick', true, 'parallel', false));
  csv = strsplit(strtrim(fileread('$work/out/summary.csv')), sprintf('\n'));
  ok = isequal(gathered, inProcess) && isempty(problems.failed) && isempty(problems.missing) ...
       && numel(csv) == 5 && strncmp(csv{2}, '1001,', 5);
  if ~ok, disp(csv'); end
  exit(~ok)" || fail "gather_sweep's summary does not match the seeds run in one process"
# --- plastnet_sweep's own Slurm backend, from Octave ----------------------------
octave-cli --no-gui --norc --no-history --quiet --eval "
  addpath('$modules', '$root/tests/octave');
  points = struct('seed', {11, 12, 11, 13, 99}, 'inputCorr', {0.2, 0.2, 0.3, 0.1, 0.2});
  slurm = struct('backend', 'slurm', 'sbatch', {{'--mem=200M', '--time=5'}}, 'timeout', 200, 'poll', 0.5);
  [t, failed] = plastnet_sweep(points, 'sweep_network_point', '$work/sweep', slurm);
  [u, ~] = plastnet_sweep(points, @sweep_network_point, '$work/loop', struct('backend', 'serial'));
  backends = arrayfun(@(r) r.provenance.backend, t, 'UniformOutput', false);
  ok = numel(t) == 4 && isequal(rmfield(t, 'provenance'), rmfield(u, 'provenance')) ...
       && all(strcmp(backends, 'slurm')) && numel(failed) == 1 && failed.point == 5 ...
       && strcmp(failed.identifier, 'test:refusedSeed');
  % Called again, only the failed point is submitted.
  [again, ~] = plastnet_sweep(points, 'sweep_network_point', '$work/sweep', slurm);
  ok = ok && isequal(again, t) && numel(dir('$work/sweep/log/*.out')) == 6;
  exit(~ok)" 2>&1 || fail "plastnet_sweep on Slurm does not give the points of the loop"
echo "PASSED: 4 tasks on a one-node Slurm cluster, gathered and checked; plastnet_sweep on Slurm"
