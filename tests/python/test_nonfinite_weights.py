"""A NaN or infinite weight in w0, dense or stored in a sparse matrix, is
refused with plastnet:badInput naming its row and column (from 1): run, it
would poison its target's synaptic current and silence that neuron for good."""

from __future__ import annotations

import numpy as np
import pytest

import eifstdp

N = 6
P = eifstdp.simparams(nA=3, nB=3, tMax=50, tBurn=10)
BIAS, NOISE = 2.8 * np.ones(N), 16 * np.ones(N)

def _weights(row: int, column: int, value: float) -> np.ndarray:
    w = 0.2 * (eifstdp.plastnet_uniform(5, N) < 0.5)
    w[row, column] = value
    return w


def _sparse(kind: str):
    sparse = pytest.importorskip("scipy.sparse", reason="scipy is not installed: the sparse form of w0 is untested")
    return getattr(sparse, kind)


CASES = {
    "dense NaN": (lambda w: w, 1, 2, np.nan, "NaN"),
    "dense -Inf": (lambda w: w, 5, 0, -np.inf, "-Inf"),
    "NaN stored in a csc_matrix": (lambda w: _sparse("csc_matrix")(w), 1, 2, np.nan, "NaN"),
    "Inf in a coo_array": (lambda w: _sparse("coo_array")(w), 4, 3, np.inf, "Inf"),
}


@pytest.mark.parametrize("case", CASES)
def test_plastnet_refuses_a_non_finite_weight(case):
    form, row, column, value, shown = CASES[case]
    w0 = form(_weights(row, column, value))
    where = f"row {row + 1}, column {column + 1} \\(counted from 1\\) is {shown}"
    with pytest.raises(ValueError, match=f"plastnet:badInput: w0: weights must be finite; the one in {where}$"):
        eifstdp.plastnet(P, 1, BIAS, NOISE, w0)
