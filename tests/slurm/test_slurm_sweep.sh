#!/bin/bash
# The cluster path of the README on a real scheduler: a one-node Slurm
# cluster of our own (munged, slurmctld and slurmd as root on localhost, with
# private ports, state, spool, socket and pid files in a temporary folder),
# a 4-task array of the quick network through submit_sweep.sh, gather_sweep,
# and the summary checked against the same seeds run in one process.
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

[ "$(id -u)" = 0 ] || skip "the test cluster's daemons run as root; run as root (CI does)"
for tool in munged slurmctld slurmd sbatch squeue scontrol octave-cli python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (Debian packages slurm-wlm, munge)"
done
[ -e "$modules/plastnet.mex" ] || fail "no plastnet.mex in $modules"

work=$(mktemp -d /tmp/eif-slurm-test.XXXXXX)
chmod 755 "$work"
# Each daemon's pid, read from its pid file once it has started: a daemon
# that is stopping removes its pid file, and a signal to the whole test (its
# time-out) may have reached the daemons first.
daemons=()
remember_daemon() {
  local name=$1 pidfile=$2
  for _ in $(seq 50); do [ -s "$pidfile" ] && break; sleep 0.1; done
  [ -s "$pidfile" ] && daemons+=("$name:$(cat "$pidfile")")
}
stop_daemons() {
  trap '' TERM INT HUP   # a second signal would cut the clean-up short
  [ -n "${job:-}" ] && scancel "$job" 2>/dev/null
  local i name pid
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do   # the last started first
    name=${daemons[i]%%:*} pid=${daemons[i]#*:}
    # The pid only while it is still that daemon.
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$name" ] || continue
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  done
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }
}
trap stop_daemons EXIT
# Stopped at a time-out or by Ctrl-C, the daemons are stopped all the same.
trap 'exit 143' TERM; trap 'exit 130' INT; trap 'exit 129' HUP
show_logs() {
  for log in "$work"/*.log "$work"/munge/*.log "$work"/out/log/*; do
    [ -f "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
  done
}

# --- munge, with its own key and socket --------------------------------------
mkdir -p "$work/munge" && chmod 700 "$work/munge"
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge/munge.key"
socket=$work/munge/munge.socket
munged --force --socket="$socket" --key-file="$work/munge/munge.key" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munge/munged.log" \
  --seed-file="$work/munge/munged.seed" 2>"$work/munged.err" ||
  skip "munged did not start: $(cat "$work/munged.err")"
remember_daemon munged "$work/munge/munged.pid"

# --- slurm.conf --------------------------------------------------------------
ports=$(python3 -c 'import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(" ".join(str(x.getsockname()[1]) for x in s))')
read -r ctldPort slurmdPort <<<"$ports"
host=$(hostname -s)
cpus=$(nproc)
[ "$cpus" -gt 4 ] && cpus=4
mkdir -p "$work/state" "$work/spool" "$work/out"
export SLURM_CONF=$work/slurm.conf
cat >"$SLURM_CONF" <<CONF
ClusterName=eiftest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctldPort
SlurmdPort=$slurmdPort
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
SlurmdTimeout=30
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=1000 State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=10 State=UP
CONF

slurmctld -f "$SLURM_CONF" -i 2>"$work/slurmctld.err" || skip "slurmctld did not start: $(cat "$work/slurmctld.err")"
remember_daemon slurmctld "$work/slurmctld.pid"
slurmd -f "$SLURM_CONF" 2>"$work/slurmd.err" || skip "slurmd did not start: $(cat "$work/slurmd.err")"
remember_daemon slurmd "$work/slurmd.pid"
ready=
for _ in $(seq 100); do
  state=$(sinfo -h -n "$host" -o %t 2>/dev/null)
  case "$state" in idle*|mix*|alloc*) ready=1; break ;; esac
  sleep 0.2
done
[ -n "$ready" ] || { show_logs; skip "the test node did not come up (state '${state:-none}')"; }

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
echo "PASSED: 4 tasks on a one-node Slurm cluster, gathered and checked"
