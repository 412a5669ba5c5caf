"""w0 as a scipy.sparse matrix or array: every format gives the bits of the
dense call, with a stored zero as no synapse and a negative weight as one;
malformed compressed columns that reach the core are refused there; and
scipy stays an optional dependency of the package."""

from __future__ import annotations

import os
import re
import subprocess
import sys

import numpy as np
import pytest

import eifstdp
from eifstdp import _core
from conftest import assert_same_bits

sparse = pytest.importorskip("scipy.sparse", reason="scipy is not installed: the sparse form of w0 is untested")

N = 10
P = eifstdp.simparams(nA=5, nB=5, tMax=300, tBurn=50, snapInterval=50)
BIAS, NOISE = 2.8 * np.ones(N), 16 * np.ones(N)
NEGATIVE_SYNAPSE, STORED_ZERO, SPLIT = (2, 3), (0, 0), (4, 1)


def _dense_weights() -> np.ndarray:
    w = 0.3 * (eifstdp.plastnet_uniform(3, N) < 0.3)
    w[NEGATIVE_SYNAPSE] = -0.25
    w[STORED_ZERO] = 0.0
    w[SPLIT] = 0.375  # stored as 0.25 + 0.125 in the duplicated form (exact)
    return w


W0 = _dense_weights()


def _with_stored_zero(matrix):
    """The canonical CSC form of W0 with an explicit 0 stored at STORED_ZERO."""
    csc = sparse.csc_matrix(W0)
    rows, cols = np.nonzero(W0)
    values = W0[rows, cols]
    rows, cols, values = np.append(rows, STORED_ZERO[0]), np.append(cols, STORED_ZERO[1]), np.append(values, 0.0)
    coo = sparse.coo_matrix((values, (rows, cols)), shape=(N, N))
    stored = coo.tocsc()
    assert stored.nnz == csc.nnz + 1, "the fixture stores one explicit zero"
    return matrix(stored)


def _duplicated_coo():
    rows, cols = np.nonzero(W0)
    values = W0[rows, cols]
    split = (rows == SPLIT[0]) & (cols == SPLIT[1])
    values[split] = 0.25
    rows, cols, values = np.append(rows, SPLIT[0]), np.append(cols, SPLIT[1]), np.append(values, 0.125)
    return sparse.coo_matrix((values, (rows, cols)), shape=(N, N))


def _unsorted_csc():
    csc = sparse.csc_matrix(W0)
    order = np.concatenate([np.arange(a, b)[::-1] for a, b in zip(csc.indptr[:-1], csc.indptr[1:])])
    return sparse.csc_matrix((csc.data[order], csc.indices[order], csc.indptr), shape=(N, N))


FORMS = {
    "csc with a stored zero": lambda: _with_stored_zero(sparse.csc_matrix),
    "csr with a stored zero": lambda: _with_stored_zero(sparse.csr_matrix),
    "coo with a duplicated entry": _duplicated_coo,
    "csc with unsorted rows": _unsorted_csc,
    "csr_array of float32": lambda: sparse.csr_array(W0.astype(np.float32)),
    "lil": lambda: sparse.lil_matrix(W0),
}


@pytest.fixture(scope="module")
def dense_runs():
    runs = {}
    for snapshots in (True, "synapses"):
        runs[snapshots] = eifstdp.plastnet(P, 42, BIAS, NOISE, W0, snapshots=snapshots)
    full = runs[True]
    assert np.any(full.rates > 0), "the network fires"
    moved = full.w_snaps[:, :, -1] != W0
    assert np.any(moved & (W0 != 0)), "the weights learn, so snapshots show the order of the synapses"
    return runs


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("snapshots", [True, "synapses"])
def test_every_format_gives_the_dense_bits(dense_runs, form, snapshots):
    w0 = FORMS[form]()
    dense = w0.toarray()
    if form.startswith("csr_array"):
        dense = dense.astype(np.float64)
        want = eifstdp.plastnet(P, 42, BIAS, NOISE, dense, snapshots=snapshots)
    else:
        assert_same_bits(dense, W0, f"{form}: the fixture's matrix")
        want = dense_runs[snapshots]
    before = _storage(w0)
    got = eifstdp.plastnet(P, 42, BIAS, NOISE, w0, snapshots=snapshots)
    for name in want._fields:
        if name != "z":
            assert_same_bits(getattr(got, name), getattr(want, name), f"{form}, snapshots={snapshots}: {name}")
    assert got.z.shape == want.z.shape
    for kept, now in zip(before, _storage(w0)):
        assert_same_bits(now, kept, f"{form}: the caller's matrix is left as it was")


def _storage(matrix):
    """Copies of a sparse matrix's index and value arrays, in their stored order."""
    names = [name for name in ("indptr", "indices", "row", "col") if hasattr(matrix, name)]
    arrays = [np.array(getattr(matrix, name), dtype=np.float64) for name in names]
    return arrays + ([] if matrix.format == "lil" else [np.array(matrix.data, dtype=np.float64)])


def test_per_synapse_snapshots_follow_the_dense_column_major_order(dense_runs):
    full, per_synapse = dense_runs[True].w_snaps, dense_runs["synapses"].w_snaps
    synapses = W0.ravel(order="F") != 0
    assert per_synapse.shape == (np.count_nonzero(synapses), full.shape[2])
    for m in range(full.shape[2]):
        assert_same_bits(per_synapse[:, m], full[:, :, m].ravel(order="F")[synapses], f"snapshot {m}")


@pytest.mark.parametrize("w0, error, text", [
    (sparse.csc_matrix((N, N - 1)), ValueError, "w0 must be an N-by-N matrix with N = nA + nB = 10"),
    (sparse.csc_matrix((N - 1, N - 1)), ValueError, "w0 must be an N-by-N matrix with N = nA + nB = 10"),
    (sparse.csc_matrix(np.eye(N) * 1j), TypeError, "w0 must hold real numbers"),
    (sparse.csc_matrix(np.eye(N, dtype=bool)), TypeError, "w0 must hold real numbers"),
], ids=["not square", "wrong N", "complex", "bool"])
def test_refused_sparse_matrices(w0, error, text):
    with pytest.raises(error, match=re.escape(f"plastnet:badInput: {text}")):
        eifstdp.plastnet(P, 1, BIAS, NOISE, w0)


def _columns(indptr=None, indices=None, data=None):
    """Compressed columns of a diagonal N-by-N w0, with one part replaced."""
    parts = [np.arange(N + 1, dtype=np.int64), np.arange(N, dtype=np.int64), np.full(N, 0.1)]
    for k, part in enumerate((indptr, indices, data)):
        if part is not None:
            parts[k] = part
    return (N, N, *parts)


def _shifted(values, at, by):
    out = np.array(values)
    out[at] += by
    return out


MALFORMED = [
    ("first column not at 0", _columns(indptr=_shifted(np.arange(N + 1), 0, 1)), "does not start its first column"),
    ("column starts falling", _columns(indptr=_shifted(np.arange(N + 1), 5, -2)), "column starts that fall"),
    ("starts past the entries", _columns(indptr=_shifted(np.arange(N + 1), N, 5)), "column starts that fall or pass"),
    ("row index N", _columns(indices=_shifted(np.arange(N), 3, N)), "row index outside 0 ... N-1"),
    ("row index -1", _columns(indices=_shifted(np.arange(N), 0, -1)), "row index outside 0 ... N-1"),
    ("rows repeated in a column",
     (N, N, np.array([0, 2] + list(range(3, N + 2)), dtype=np.int64), np.array([1, 1] + list(range(2, N))),
      np.full(N, 0.1)), "rows not increasing"),
    ("indptr too short", _columns(indptr=np.arange(N, dtype=np.int64)), "indptr must have N \\+ 1 = 11 elements"),
    ("indices and data differ", _columns(data=np.full(N - 1, 0.1)), "indices and data must have one length"),
    ("fractional indices", _columns(indices=np.arange(N) + 0.5), "three vectors"),
    ("a matrix for indptr", _columns(indptr=np.arange(N + 1).reshape(1, -1)), "three vectors"),
    ("shape not N by N", (N, N + 1, *_columns()[2:]), "N-by-N matrix with N = nA \\+ nB = 10, it is 10 by 11"),
    ("four parts", _columns()[1:], "must be \\(rows, columns, indptr, indices, data\\)"),
]


@pytest.mark.parametrize("case", MALFORMED, ids=[case[0] for case in MALFORMED])
@pytest.mark.parametrize("module", ["plastnet", "plastnet_theory"])
def test_the_core_refuses_malformed_compressed_columns(case, module):
    _, columns, text = case
    call = (lambda: _core.plastnet(P, 1, BIAS, NOISE, None, w0_csc=columns)) if module == "plastnet" else \
        (lambda: _core.plastnet_theory(P, BIAS, NOISE, None, w0_csc=columns))
    with pytest.raises(ValueError, match=f"{module}:badInput: w0.*{text}"):
        call()


def test_the_core_takes_w0_in_one_form_only():
    with pytest.raises(ValueError, match="plastnet:badInput: w0 comes either dense or in compressed columns"):
        _core.plastnet(P, 1, BIAS, NOISE, np.zeros((N, N)), w0_csc=_columns())


THEORY_P = eifstdp.simparams(nA=4, nB=3, tMax=2000, inputCorr=0.1)
THEORY_FREQS = np.linspace(0.005, 0.3, 12)


def _theory_weights() -> np.ndarray:
    w = 0.2 * (eifstdp.plastnet_uniform(5, 7) < 0.4)
    w[1, 2] = -0.1  # a negative synapse: no input, but a drift
    return w


@pytest.mark.parametrize("to_sparse", [sparse.csc_matrix, sparse.csr_matrix, sparse.coo_array],
                         ids=["csc", "csr", "coo_array"])
def test_theory_of_a_sparse_w0_gives_the_dense_bits(to_sparse):
    w = _theory_weights()
    bias, noise = np.linspace(1.9, 2.4, 7), 16 * np.ones(7)
    want = eifstdp.plastnet_theory(THEORY_P, bias, noise, w, freqs=THEORY_FREQS)
    got = eifstdp.plastnet_theory(THEORY_P, bias, noise, to_sparse(w), freqs=THEORY_FREQS)
    assert np.any(want.synapse_drift != 0), "the synapses drift"
    for name in want._fields:
        g, w = getattr(got, name), getattr(want, name)
        for key in (w if isinstance(w, dict) else [None]):  # fixed_points and validity are dicts
            x, y = (g, w) if key is None else (g[key], w[key])
            if isinstance(y, str):
                assert x == y, f"theory, {to_sparse.__name__}: {name}[{key}]"
            elif name == "synapse_drift":  # sparse on the mask of a sparse w0
                assert sparse.issparse(x) and x.format == "csc", f"theory, {to_sparse.__name__}: {name}"
                assert_same_bits(x.toarray(), y, f"theory, {to_sparse.__name__}: {name}")
            else:
                assert_same_bits(x, y, f"theory, {to_sparse.__name__}: {name} {key or ''}")


def test_theory_refuses_a_nan_synapse_in_a_sparse_w0():
    w = _theory_weights()
    w[0, 1] = np.nan
    with pytest.raises(ValueError, match=r"plastnet_theory:badInput: w0: .* row 1, column 2 \(counted from 1\) is NaN"):
        eifstdp.plastnet_theory(THEORY_P, np.ones(7), 16 * np.ones(7), sparse.csc_matrix(w), freqs=THEORY_FREQS)


def test_importing_the_package_does_not_import_scipy():
    script = "import sys, eifstdp; sys.exit('scipy' in sys.modules)"
    done = subprocess.run([sys.executable, "-c", script], env=dict(os.environ), capture_output=True, text=True)
    assert done.returncode == 0, f"eifstdp imports scipy on its own:\n{done.stderr}"
