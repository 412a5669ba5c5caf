#!/usr/bin/env python3
"""check_test_timeouts.py CTEST BUILD_DIR: every test that ctest knows in
BUILD_DIR (the discovered GoogleTest cases included) has a time-out, and
every test that runs a script (Octave, Python, a shell) runs under
run_test.py, whose time-out and grace end before ctest's own TIMEOUT; a
compiled test of the build folder may run alone. Exits 1 naming each test
that breaks this."""

import json
import os
import subprocess
import sys

RUNNER = "run_test.py"


def runner_seconds(command):
    """The runner's --timeout plus --grace, None when not given both."""
    values = {}
    for option, value in zip(command, command[1:]):
        if option in ("--timeout", "--grace"):
            values[option] = float(value)
        if option == "--":
            break
    if len(values) != 2:
        return None
    return values["--timeout"] + values["--grace"]


def problems_of(test, build_dir):
    name, command = test["name"], test.get("command", [])
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    timeout = float(properties.get("TIMEOUT", 0))
    if timeout <= 0:
        yield f"{name}: no TIMEOUT"
    if not command:
        return
    under_runner = len(command) > 1 and os.path.basename(command[1]) == RUNNER
    if under_runner:
        seconds = runner_seconds(command)
        if seconds is None:
            yield f"{name}: run_test.py without --timeout and --grace"
        elif timeout <= seconds:
            yield f"{name}: ctest's TIMEOUT {timeout:g} s does not come after the runner's {seconds:g} s"
    elif not os.path.realpath(command[0]).startswith(build_dir + os.sep):
        yield f"{name}: runs {command[0]} outside run_test.py (register it with eif_add_test)"


def main(ctest, build_dir):
    listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build_dir, capture_output=True,
                             text=True, check=True)
    tests = json.loads(listing.stdout)["tests"]
    build_dir = os.path.realpath(build_dir)
    problems = [p for test in tests for p in problems_of(test, build_dir)]
    for problem in problems:
        print(problem)
    if not tests:
        print("no tests registered")
        return 1
    if problems:
        return 1
    print("every test has its time-out")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.splitlines()[0])
    sys.exit(main(sys.argv[1], sys.argv[2]))
