#!/bin/bash
# A one-node Slurm cluster of our own for the tests: munged, slurmctld and
# slurmd as root on localhost, with private ports, state, spool, socket, pid
# and log files in WORK.
#
#   tests/slurm/cluster.sh start WORK   # exits 77 (skip) when it cannot start
#   tests/slurm/cluster.sh stop WORK    # stops the daemons by their pids
#   tests/slurm/cluster.sh logs WORK    # the ends of the daemons' logs
#
# After start, SLURM_CONF=WORK/slurm.conf points sbatch and squeue at it.
set -uo pipefail

action=${1:?usage: cluster.sh start|stop|logs WORK}
work=${2:?usage: cluster.sh start|stop|logs WORK}

# Each daemon's pid is recorded in WORK/daemons ("name:pid", in the order
# started) once it has started: a daemon that is stopping removes its pid
# file, and a signal to the whole test (its time-out) may reach the daemons
# first.
remember_daemon() {
  local name=$1 pidfile=$2
  for _ in $(seq 50); do [ -s "$pidfile" ] && break; sleep 0.1; done
  [ -s "$pidfile" ] && echo "$name:$(cat "$pidfile")" >>"$work/daemons"
}
stop() {
  trap '' TERM INT HUP   # a second signal would cut the clean-up short
  [ -s "$work/daemons" ] || return 0
  local i name pid
  mapfile -t daemons <"$work/daemons"
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do   # the last started first
    name=${daemons[i]%%:*} pid=${daemons[i]#*:}
    # The pid only while it is still that daemon.
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$name" ] || continue
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  done
  rm -f "$work/daemons"
}
logs() {
  for log in "$work"/*.log "$work"/munge/*.log; do
    [ -f "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
  done
}
skip() { echo "SKIPPED: $*"; stop; exit 77; }

case "$action" in
  stop) stop; exit 0 ;;
  logs) logs; exit 0 ;;
  start) ;;
  *) echo "cluster.sh: unknown action $action" >&2; exit 2 ;;
esac

[ "$(id -u)" = 0 ] || skip "the test cluster's daemons run as root; run as root (CI does)"
for tool in munged slurmctld slurmd sbatch squeue sinfo python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (Debian packages slurm-wlm, munge)"
done
mkdir -p "$work" && chmod 755 "$work"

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
mkdir -p "$work/state" "$work/spool"
export SLURM_CONF=$work/slurm.conf
cat >"$SLURM_CONF" <<CONF
ClusterName=eiftest$ctldPort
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
for _ in $(seq 100); do
  state=$(sinfo -h -n "$host" -o %t 2>/dev/null)
  case "$state" in idle*|mix*|alloc*) echo "cluster up: SLURM_CONF=$SLURM_CONF"; exit 0 ;; esac
  sleep 0.2
done
logs
skip "the test node did not come up (state '${state:-none}')"
