"""Shared fixtures of the Python tests: the package under test comes from
the CMake build folder (PYTHONPATH set by ctest), Octave and its modules
from the same build folder (EIF_OCTAVE_DIR)."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

SOURCE_DIR = Path(os.environ.get("EIF_SOURCE_DIR", Path(__file__).resolve().parents[2]))


def bits(array) -> np.ndarray:
    """The 64-bit patterns of a float64 or complex128 array (NaNs compare)."""
    a = np.asarray(array)
    if a.dtype == np.complex128:
        a = np.stack([a.real, a.imag])
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


def assert_same_bits(got, want, what: str) -> None:
    got_bits, want_bits = bits(got), bits(want)
    assert got_bits.shape == want_bits.shape, f"{what}: shape {np.shape(got)} against {np.shape(want)}"
    differ = np.flatnonzero(got_bits != want_bits)
    assert differ.size == 0, f"{what}: {differ.size} of {got_bits.size} elements differ, first at {differ[0]}"


class Octave:
    """Runs scripts in octave-cli with the modules of the build folder."""

    def __init__(self, cli: str, module_dir: str):
        self.cli, self.module_dir = cli, module_dir

    def run(self, script: str, workdir: Path, timeout: float = 300) -> str:
        path = workdir / "octave_script.m"
        path.write_text(script)
        command = [self.cli, "--no-gui", "--norc", "--no-history", "--quiet", "--eval",
                   f"addpath('{self.module_dir}'); cd('{workdir}'); "
                   "try, octave_script(); catch err, disp(err.message); exit(1); end"]
        done = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
        assert done.returncode == 0, f"octave-cli failed:\n{done.stdout}\n{done.stderr}"
        return done.stdout


@pytest.fixture(scope="session")
def octave() -> Octave:
    module_dir = os.environ.get("EIF_OCTAVE_DIR", "")
    cli = os.environ.get("EIF_OCTAVE_CLI") or shutil.which("octave-cli")
    if not cli or not module_dir or not Path(module_dir, "plastnet.mex").exists():
        pytest.skip("octave-cli or the Octave modules of this build folder are not available")
    return Octave(cli, module_dir)
