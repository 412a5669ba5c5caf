#!/usr/bin/env python3
"""The test runner leaves no process behind: a test that hangs and ignores
SIGTERM, with a child in its group and a daemon that left it, ends at its
time-out with status 124; a daemon left by a test that ended is ended; the
test's own status (77, a skip) reaches ctest; --pin-threads pins the threads.

    test_run_test.py            (run by ctest; about 4 s)
"""

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

RUNNER = Path(__file__).resolve().with_name("run_test.py")
# A sleep no other process on the machine runs: its argument names this run.
MARK = str(900000 + os.getpid() % 100000)

CASES = [
    # name, runner options, shell script of the test, expected status
    ("hangs, ignores SIGTERM, child in its group, daemon outside it",
     ["--timeout", "1", "--grace", "1"],
     f'trap "" TERM; sleep {MARK} & echo $! >>"$PIDS"; setsid sleep {MARK} & echo $! >>"$PIDS"; '
     f'while :; do :; done', 124),
    ("ends, leaving a double-forked daemon",
     ["--timeout", "30", "--grace", "1"],
     f'(setsid sh -c \'echo $$ >>"$PIDS"; exec sleep {MARK}\' &); '
     f'while [ "$(wc -l <"$PIDS")" -lt 1 ]; do sleep 0.01; done; exit 77', 77),
    ("pinned threads",
     ["--timeout", "30", "--pin-threads"],
     '[ "$OPENBLAS_NUM_THREADS$OMP_NUM_THREADS$GOTO_NUM_THREADS$EIF_NUM_THREADS" = 1111 ]', 0),
]


def still_running(pid):
    """The pid still runs this test's sleep (not a zombie, not reused)."""
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        command = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
    except OSError:
        return False
    return state != "Z" and MARK.encode() in command


def main():
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for k, (name, options, script, expected) in enumerate(CASES):
            pids = Path(work, f"pids{k}")
            pids.write_text("")
            environment = dict(os.environ, PIDS=str(pids))
            for variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "GOTO_NUM_THREADS", "EIF_NUM_THREADS"):
                environment.pop(variable, None)
            started = time.monotonic()
            # Output to a file: a daemon left behind would hold a pipe open.
            with open(Path(work, f"log{k}"), "w+") as log:
                done = subprocess.run([sys.executable, str(RUNNER), *options, "--", "sh", "-c", script],
                                      env=environment, stdout=log, stderr=log, timeout=60)
                log.seek(0)
                output = log.read()
            seconds = time.monotonic() - started
            left = [pid for pid in pids.read_text().split() if still_running(pid)]
            if done.returncode != expected or left:
                failures.append(f"{name}: status {done.returncode} (expected {expected}), "
                                f"still running {left}, after {seconds:.1f} s\n{output}")
            else:
                print(f"ok: {name} ({seconds:.1f} s)")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
