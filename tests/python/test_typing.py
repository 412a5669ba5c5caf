"""The stubs type what the package returns: the project's examples pass
mypy, and the overloads give w_snaps its type from the snapshots option.
Skipped with a message where mypy is not installed (Debian's python3-mypy)."""

from __future__ import annotations

import os
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR

pytest.importorskip("mypy", reason="mypy is not installed (Debian's python3-mypy): the stubs are not checked")

OVERLOADS = '''
from typing import Optional, assert_type
import numpy as np
import numpy.typing as npt
import eifstdp

P = eifstdp.simparams(nA=3, nB=0)
args = (P, 1, np.ones(3), np.ones(3), np.zeros((3, 3)))
assert_type(eifstdp.plastnet(*args).w_snaps, npt.NDArray[np.float64])
assert_type(eifstdp.plastnet(*args, snapshots="synapses").w_snaps, npt.NDArray[np.float64])
assert_type(eifstdp.plastnet(*args, snapshots=False).w_snaps, None)
flag: bool = bool(len(P))
assert_type(eifstdp.plastnet(*args, snapshots=flag).w_snaps, Optional[npt.NDArray[np.float64]])
z, noise, corrs, rates, w_snaps = eifstdp.plastnet(*args, spikes=True, index_base=0)
assert_type(eifstdp.spike_power(z, [0, 1], 0, 100, 10, index_base=0).s, npt.NDArray[np.float64])
assert_type(eifstdp.count_covariance_theory(eifstdp.plastnet_theory(*args[:1], *args[2:]), 1, 10).rho, float)
'''


def test_examples_and_overloads_pass_mypy(tmp_path):
    snippet = tmp_path / "overloads.py"
    snippet.write_text(OVERLOADS)
    examples = sorted(str(p) for p in (SOURCE_DIR / "examples" / "python").glob("*.py"))
    package_dir = os.environ.get("PYTHONPATH", str(SOURCE_DIR / "python")).split(os.pathsep)[0]
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--ignore-missing-imports", "--cache-dir", str(tmp_path / "cache"),
         "--python-version", f"{sys.version_info.major}.{sys.version_info.minor}", str(snippet), *examples],
        capture_output=True, text=True, timeout=280, env=dict(os.environ, MYPYPATH=package_dir))
    assert done.returncode == 0, done.stdout + done.stderr
