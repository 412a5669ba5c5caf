#!/usr/bin/env python3
"""run_test.py --timeout SECONDS [--grace SECONDS] [--pin-threads] -- COMMAND...

Runs one test COMMAND so that it leaves no process behind, however it ends:

- COMMAND runs in a process group of its own. After SECONDS the group gets
  SIGTERM and, GRACE seconds later, SIGKILL, so that a test that hangs or
  ignores SIGTERM (an Octave busy in a kernel) still ends; the status is then
  124, as GNU timeout gives.
- This runner is the child subreaper of everything COMMAND starts, so that
  daemons that leave the group (munged, slurmd, a Dask scheduler) are
  reparented here. When COMMAND has ended, whatever of its descendants is
  still alive gets SIGTERM, then SIGKILL after the grace, and is named on
  stderr.
- SIGTERM, SIGINT or SIGHUP to the runner (ctest stopped, Ctrl-C) do the same
  to the whole tree before the runner exits.
- --pin-threads runs COMMAND with one BLAS/OpenMP thread and one module
  thread, for tests whose outcome must not depend on the machine's cores (a
  lowered address-space limit, where every thread reserves address space).

ctest's own TIMEOUT of such a test is set beyond SECONDS + GRACE, so that this
runner acts first: ctest kills only the process it started.
"""

import ctypes
import os
import signal
import subprocess
import sys
import time

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
POLL_SECONDS = 0.05
TIMED_OUT_STATUS = 124

# One thread for every library that would size its pool by the visible cores.
PINNED_THREADS = {
    "OPENBLAS_NUM_THREADS": "1",
    "GOTO_NUM_THREADS": "1",
    "OMP_NUM_THREADS": "1",
    "MKL_NUM_THREADS": "1",
    "EIF_NUM_THREADS": "1",
    "MALLOC_ARENA_MAX": "2",
}


def say(text):
    print(f"run_test: {text}", file=sys.stderr, flush=True)


def parse(argv):
    timeout, grace, pin = None, 15.0, False
    args = list(argv)
    while args and args[0] != "--":
        option = args.pop(0)
        if option == "--pin-threads":
            pin = True
        elif option in ("--timeout", "--grace") and args:
            value = float(args.pop(0))
            if not value > 0:
                sys.exit(f"run_test: {option} must be positive")
            timeout, grace = (value, grace) if option == "--timeout" else (timeout, value)
        else:
            sys.exit(__doc__.splitlines()[0])
    if timeout is None or len(args) < 2:
        sys.exit("usage: " + __doc__.splitlines()[0])
    return timeout, grace, pin, args[1:]


def become_subreaper():
    """Orphans of the test come here; SIGTERM here when ctest is gone (a
    cancelled run), so that the test ends with it."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
        return libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0
    except (OSError, AttributeError):
        return False


def descendants(root, outside_group=None):
    """Pids of the living processes below root, from /proc; with
    outside_group, only those of other process groups."""
    children, groups = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != b"Z":
            children.setdefault(int(fields[1]), []).append(int(entry))
            groups[int(entry)] = int(fields[2])
    found, pending = [], [root]
    while pending:
        for child in children.get(pending.pop(), []):
            found.append(child)
            pending.append(child)
    return [pid for pid in found if outside_group is None or groups[pid] != outside_group]


def command_name(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()[:120]
    except OSError:
        return "?"


class Tree:
    """The test's process group and every descendant of this runner."""

    def __init__(self, command, environment):
        self.status = None
        self.child = subprocess.Popen(command, env=environment, process_group=0)

    def reap(self):
        """Reaps every ended child (orphans reparented here included)."""
        while True:
            try:
                pid, status = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                return
            if pid == self.child.pid:
                self.status = os.waitstatus_to_exitcode(status)

    def alive(self):
        self.reap()
        return self.status is None or bool(descendants(os.getpid()))

    def signal_all(self, signum):
        # The group only while its leader is unreaped: its number cannot be
        # taken by another group before. Members that outlive the leader, and
        # processes that left the group, are signalled by their pids; each
        # process once, so that a trap that cleans up is not cut short.
        outside = None
        if self.status is None:
            try:
                os.killpg(self.child.pid, signum)
                outside = self.child.pid
            except (ProcessLookupError, PermissionError):
                pass
        for pid in descendants(os.getpid(), outside):
            try:
                os.kill(pid, signum)
            except (ProcessLookupError, PermissionError):
                pass

    def wait_until_gone(self, seconds):
        deadline = time.monotonic() + seconds
        while self.alive() and time.monotonic() < deadline:
            time.sleep(POLL_SECONDS)
        return not self.alive()

    def end_all(self, grace):
        """SIGTERM to everything, SIGKILL to what is left after the grace."""
        self.signal_all(signal.SIGTERM)
        if not self.wait_until_gone(grace):
            left = descendants(os.getpid())
            say("still running after a grace of %g s, SIGKILL to: %s"
                % (grace, "; ".join(f"{pid} {command_name(pid)}" for pid in left) or "the group"))
            while self.alive():
                self.signal_all(signal.SIGKILL)
                time.sleep(POLL_SECONDS)


def main(argv):
    timeout, grace, pin, command = parse(argv)
    environment = dict(os.environ, **(PINNED_THREADS if pin else {}))
    if not become_subreaper():
        say("cannot become the child subreaper; daemons that leave the process group are not followed")
    stop = []
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, lambda number, frame: stop.append(number))
    try:
        tree = Tree(command, environment)
    except OSError as error:
        say(f"cannot start {command[0]}: {error}")
        return 127
    deadline = time.monotonic() + timeout
    while tree.status is None and not stop and time.monotonic() < deadline:
        time.sleep(POLL_SECONDS)
        tree.reap()

    if stop:
        say(f"stopped by signal {stop[0]}; ending the test's processes")
        tree.end_all(grace)
        return 128 + stop[0]
    if tree.status is None:
        say(f"timed out after {timeout:g} s: SIGTERM to the test's processes, SIGKILL after {grace:g} s")
        tree.end_all(grace)
        return TIMED_OUT_STATUS
    # A moment for what is ending anyway (a Dask worker, multiprocessing's
    # resource tracker) before what is left is named and ended.
    settle = time.monotonic() + 2
    while descendants(os.getpid()) and time.monotonic() < settle:
        time.sleep(POLL_SECONDS)
        tree.reap()
    left = descendants(os.getpid())
    if left:
        say("the test left processes behind, ending them: "
            + "; ".join(f"{pid} {command_name(pid)}" for pid in left))
        tree.end_all(grace)
    return tree.status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
