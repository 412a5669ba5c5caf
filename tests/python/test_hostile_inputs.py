"""Hostile input to every public function of eifstdp: each case is refused
with the module's identifier and a message about the argument, or (where
the input is valid after all) gives the right result. The calls run in child
interpreters, so that a crash or a hang fails its own case, not the suite.

A table per surface, one line per case: the call, the identifier it must
raise (None: it must succeed and give True) and a word of the message."""

from __future__ import annotations

import json
import os
import selectors
import subprocess
import sys
import tempfile
import textwrap

import pytest

# Defined in each child: small networks, valid matrices of every scipy
# format, and helpers that spoil one raw array of such a matrix the way a
# caller can (scipy checks its constructors' arguments, not later changes).
PRELUDE = textwrap.dedent("""
    import numpy as np, eifstdp
    try:
        import scipy.sparse as sp
    except ImportError:
        sp = None

    N = 6
    P = eifstdp.simparams(nA=3, nB=3, tMax=50, tBurn=10)
    TP = eifstdp.simparams(nA=3, nB=3, tMax=2000)
    ONES = np.ones(N)
    SPG = eifstdp.solverparams(dV=0.1)
    GRID = np.zeros(int(np.floor((SPG[5] - SPG[6]) / SPG[7])))
    W = np.zeros((N, N))
    W[[1, 2, 0, 4, 5, 3, 5], [0, 0, 1, 2, 3, 4, 4]] = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7]

    def plastnet(w0=W, **options):
        return eifstdp.plastnet(P, 1, 2.5 * ONES, 16 * ONES, w0, **options)

    def theory(w0=W, **options):
        options.setdefault("freqs", [0.01, 0.1])
        options.setdefault("threads", 1)
        return eifstdp.plastnet_theory(TP, 2 * ONES, 16 * ONES, w0, **options)

    MODULES = {"plastnet": plastnet, "plastnet_theory": theory}

    def spoiled(form, name, at, value):
        # A matrix of the form of W with one element of a raw array changed in place.
        matrix = getattr(sp, form)(W) if form != "bsr_matrix" else sp.bsr_matrix(W, blocksize=(2, 2))
        getattr(matrix, name)[at] = value
        return matrix

    def replaced(form, name, make):
        # A matrix of the form of W with a raw array replaced by make(array).
        matrix = getattr(sp, form)(W) if form != "bsr_matrix" else sp.bsr_matrix(W, blocksize=(2, 2))
        setattr(matrix, name, make(getattr(matrix, name)))
        return matrix

    def dok_with(key, value):
        matrix = sp.dok_matrix(W)
        dict.__setitem__(matrix, key, value)
        return matrix

    class Opaque:
        # Another library's array that will not become a numpy one.
        def __array__(self, *args):
            raise RuntimeError("cannot convert a sparse array to dense automatically")

    def same(a, b):
        def equal(x, y):
            if isinstance(x, dict):
                return x.keys() == y.keys() and all(equal(x[k], y[k]) for k in x)
            if isinstance(x, str):
                return x == y
            # a sparse w0's synapse_drift is sparse on its mask
            x, y = (v.toarray() if hasattr(v, "toarray") else v for v in (x, y))
            return np.array_equal(x, y, equal_nan=True)
        return all(equal(x, y) for x, y in zip(a, b) if x is not None)

    def limited(extra_mb, call):
        # call() with an address space of what the process holds now plus extra_mb.
        import resource
        with open("/proc/self/status") as status:
            held = next(int(line.split()[1]) for line in status if line.startswith("VmSize")) * 1024
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (held + (extra_mb << 20), hard))
        try:
            return call()
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
""")

# Runs the cases given on stdin, one JSON line before and one after each.
RUNNER = textwrap.dedent("""
    import json, sys
    cases = json.load(sys.stdin)
    exec(compile(PRELUDE, "prelude", "exec"))
    for index, code in cases:
        print(json.dumps({"start": index}), flush=True)
        try:
            value = eval(code)
            outcome = {"returned": repr(value)[:200], "true": value is True or value is np.True_}
        except BaseException as error:
            outcome = {"raised": type(error).__name__, "message": str(error),
                       "package": isinstance(error, eifstdp.Error) and error.identifier == str(error).split(": ")[0]}
        outcome["index"] = index
        print(json.dumps(outcome), flush=True)
""")

CASE_TIMEOUT = 30  # seconds; a case not done by then hangs


def _run_child(pending, environment):
    """Runs the pending cases in one child until it ends or a case hangs:
    the records it printed, its exit status (None: killed as hung) and the
    end of its stderr."""
    script = f"PRELUDE = {PRELUDE!r}\n{RUNNER}"
    with tempfile.TemporaryFile("w+") as errors, subprocess.Popen(
            [sys.executable, "-c", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors, text=True,
            env=environment) as child:
        child.stdin.write(json.dumps(pending))
        child.stdin.close()
        records, status = [], None
        with selectors.DefaultSelector() as selector:
            selector.register(child.stdout, selectors.EVENT_READ)
            while True:
                if not selector.select(timeout=CASE_TIMEOUT):
                    child.kill()
                    break
                line = child.stdout.readline()
                if not line:
                    status = child.wait()
                    break
                records.append(json.loads(line))
        child.wait()
        errors.seek(0)
        stderr = errors.read()[-2000:]
    return records, status, stderr


def run_cases(codes):
    """The outcome of each code, in a child interpreter per run of cases: a
    child that dies or hangs fails the case it was in, and the next child
    goes on from the case after it."""
    outcomes, pending = {}, list(enumerate(codes))
    environment = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", EIF_NUM_THREADS="1")
    while pending:
        records, status, stderr = _run_child(pending, environment)
        started = None
        for record in records:
            if "start" in record:
                started = record["start"]
            else:
                outcomes[record["index"]] = record
        if started is None:
            pytest.fail(f"the child ran no case (status {status}):\n{stderr}")
        if started not in outcomes:
            outcomes[started] = {"died": "hung" if status is None else status, "stderr": stderr}
        pending = [(index, code) for index, code in pending if index not in outcomes]
    return [outcomes[index] for index in range(len(codes))]


def check(outcome, identifier, words):
    if "died" in outcome:
        raise AssertionError(f"the call crashed or hung ({outcome['died']}):\n{outcome['stderr']}")
    if identifier is None:
        assert outcome.get("true"), f"the call must succeed and give True: {outcome}"
        return
    assert "raised" in outcome, f"the call was not refused: it returned {outcome['returned']}"
    message = outcome["message"]
    assert message.startswith(identifier + ":"), f"{outcome['raised']} without {identifier}: {message}"
    for word in (words,) if isinstance(words, str) else words:
        assert word.lower() in message.lower(), f"{word!r} not in the message: {message}"
    assert "Invoked with" not in message and "\n" not in message, f"an argument dump: {message}"
    assert outcome["package"], f"{outcome['raised']} is no eifstdp.Error with the identifier of its message"


# --- w0 as a malformed scipy.sparse matrix or array, for both modules ---------------
# Each line: w0, a word of the message. W is 6 by 6 with 7 entries.
SPARSE_W0 = [
    # compressed rows
    ("spoiled('csr_matrix', 'indices', 0, 1000)", "indices"),
    ("spoiled('csr_matrix', 'indices', 3, 10**7)", "indices"),
    ("spoiled('csr_matrix', 'indices', 0, -1)", "indices"),
    ("spoiled('csr_matrix', 'indptr', 3, 0)", "indptr"),
    ("spoiled('csr_matrix', 'indptr', 0, 1)", "indptr"),
    ("spoiled('csr_matrix', 'indptr', -1, 12)", "indptr"),
    ("spoiled('csr_matrix', 'indptr', -1, 5)", "indptr"),
    ("replaced('csr_matrix', 'indptr', lambda a: a[:-1])", "indptr"),
    ("replaced('csr_matrix', 'indices', lambda a: a + 0.5)", "integer"),
    ("replaced('csr_matrix', 'indices', lambda a: a.astype(bool))", "integer"),
    ("replaced('csr_matrix', 'data', lambda a: a[:-1])", "length"),
    ("replaced('csr_matrix', 'indices', lambda a: a.reshape(1, -1))", "indices"),
    ("replaced('csr_matrix', 'data', lambda a: a.astype(object))", "real"),
    ("replaced('csr_matrix', 'indices', lambda a: a.astype(np.uint64) + np.uint64(2**63))", "indices"),
    ("spoiled('csr_array', 'indices', 0, 10**7)", "indices"),
    # compressed columns
    ("spoiled('csc_matrix', 'indptr', 2, 0)", "indptr"),
    ("spoiled('csc_matrix', 'indices', 0, 10**7)", "indices"),
    ("spoiled('csc_matrix', 'indices', 6, -5)", "indices"),
    ("spoiled('csc_array', 'indptr', 0, 2)", "indptr"),
    ("replaced('csc_matrix', 'indptr', lambda a: a.astype(float))", "integer"),
    ("replaced('csc_array', 'indices', lambda a: a[:-2])", "length"),
    # coordinates
    ("spoiled('coo_matrix', 'col', 0, 10**7)", "col"),
    ("spoiled('coo_matrix', 'row', 2, -1)", "row"),
    ("spoiled('coo_array', 'col', 6, 6)", "col"),
    ("replaced('coo_matrix', 'row', lambda a: a[:-1])", "length"),
    ("replaced('coo_matrix', 'data', lambda a: a[:-1])", "length"),
    ("replaced('coo_matrix', 'col', lambda a: a * 1.0)", "integer"),
    # blocks
    ("spoiled('bsr_matrix', 'indices', 0, 10**6)", "indices"),
    ("spoiled('bsr_matrix', 'indptr', 1, 5)", "indptr"),
    ("replaced('bsr_matrix', 'indptr', lambda a: a[:-1])", "indptr"),
    ("replaced('bsr_matrix', 'data', lambda a: a[:-1])", "length"),
    ("replaced('bsr_matrix', 'data', lambda a: np.zeros((len(a), 4, 4)))", "block"),
    # diagonals
    ("spoiled('dia_matrix', 'offsets', 0, 10**7)", "offsets"),
    ("replaced('dia_matrix', 'offsets', lambda a: np.array([-2**63, *a[1:]]))", "offsets"),
    ("replaced('dia_matrix', 'offsets', lambda a: np.zeros_like(a))", "offsets"),
    ("replaced('dia_matrix', 'offsets', lambda a: a[:-1])", "offsets"),
    ("replaced('dia_matrix', 'offsets', lambda a: a + 0.5)", "integer"),
    # lists of lists and dictionaries of keys
    ("spoiled('lil_matrix', 'rows', 0, [10**7])", "rows"),
    ("spoiled('lil_matrix', 'data', 0, [1.0, 2.0])", "length"),
    ("spoiled('lil_matrix', 'data', 0, ['x'])", "real"),
    ("replaced('lil_matrix', 'rows', lambda a: a[:-1])", "rows"),
    ("dok_with((10**7, 0), 1.0)", "key"),
    ("dok_with((0, -1), 1.0)", "key"),
    ("dok_with((0, 1, 2), 1.0)", "key"),
    ("dok_with((0, 1), 'x')", "real"),
]

# Valid after all, though scipy's cached flags or the storage order say
# otherwise: the result is that of the dense matrix.
SPARSE_W0_VALID = [
    "replaced('csc_matrix', 'indices', lambda a: a[::-1].copy())",  # rows reversed, flag still canonical
    "replaced('coo_matrix', 'row', lambda a: a[::-1].copy())",
    "spoiled('lil_matrix', 'rows', 5, [4, 3])",  # unsorted row of a list of lists
]


def _sparse_calls():
    codes, expected = [], []
    for module in ("plastnet", "plastnet_theory"):
        for w0, word in SPARSE_W0:
            codes.append(f"MODULES[{module!r}]({w0})")
            expected.append((f"{module} w0={w0} ({word})", f"{module}:badInput", ("w0", word)))
        for w0 in SPARSE_W0_VALID:
            codes.append(f"(lambda w: same(MODULES[{module!r}](w), MODULES[{module!r}](w.toarray())))({w0})")
            expected.append((f"{module} valid w0={w0}", None, ""))
    return codes, expected


@pytest.fixture(scope="module")
def sparse_outcomes():
    pytest.importorskip("scipy.sparse", reason="scipy is not installed: sparse w0 is untested")
    return run_cases(_sparse_calls()[0])


SPARSE_EXPECTED = _sparse_calls()[1]


@pytest.mark.parametrize("case", range(len(SPARSE_EXPECTED)), ids=[e[0] for e in SPARSE_EXPECTED])
def test_malformed_sparse_w0(sparse_outcomes, case):
    _, identifier, word = SPARSE_EXPECTED[case]
    check(sparse_outcomes[case], identifier, word)


# --- the arguments of every public function -----------------------------------------
ARGUMENTS = [
    # plastnet
    ("eifstdp.plastnet(P, 10**400, ONES, ONES, W)", "plastnet:badInput", "seed"),
    ("eifstdp.plastnet(P, np.ma.masked, ONES, ONES, W)", "plastnet:badInput", "seed"),
    ("eifstdp.plastnet(P, 1, [[1, 2], [3]], ONES, W)", "plastnet:badInput", "bias"),
    ("eifstdp.plastnet([1, [2, 3]], 1, ONES, ONES, W)", "plastnet:badInput", "sim_params"),
    ("eifstdp.plastnet(P, 1, np.ma.masked_array(ONES, ONES == 1), ONES, W)", "plastnet:badInput", "mask"),
    ("eifstdp.plastnet(P, 1, ONES, ONES, np.ma.masked_array(W, W == 0.1))", "plastnet:badInput", ("w0", "fill")),
    ("same(plastnet(np.ma.masked_array(W, np.zeros_like(W, bool))), plastnet(W))", None, ""),
    ("eifstdp.plastnet(P, 1, ONES, ONES, [[0.0] * 6] * 5 + [[0.0] * 5])", "plastnet:badInput", "w0"),
    ("eifstdp.plastnet(P, 1, ONES, ONES, W.astype(object))", "plastnet:badInput", "w0"),
    ("eifstdp.plastnet(P, 1, ONES, ONES, W.astype(str))", "plastnet:badInput", "w0"),
    ("eifstdp.plastnet(P, 1, ONES, ONES, W > 0)", "plastnet:badInput", "w0"),
    ("eifstdp.plastnet(P, 1, None, ONES, W)", "plastnet:badInput", "bias"),
    ("eifstdp.plastnet(P, 1, ONES, ONES, Opaque())", "plastnet:badInput", ("w0", "numpy array")),
    ("plastnet(refractory=np.array(['time']))", "plastnet:badInput", "refractory"),
    ("plastnet(refractory='time\\x00junk')", "plastnet:badInput", "refractory"),
    ("plastnet(snapshots=np.array([1, 2]))", "plastnet:badInput", "snapshots"),
    ("plastnet(snapshots=np.nan)", "plastnet:badInput", "snapshots"),
    ("plastnet(spikes=np.nan)", "plastnet:badInput", "spikes"),
    ("plastnet(progress=2)", "plastnet:badInput", "progress"),
    ("plastnet(report=np.nan)", "plastnet:badInput", "report"),
    ("plastnet(threads=2.5)", "plastnet:badInput", "threads"),
    ("plastnet(threads=10**30)", "plastnet:badInput", "threads"),
    ("plastnet(threads=True)", "plastnet:badInput", "threads"),
    ("plastnet(threads='4')", "plastnet:badInput", "threads"),
    # plastnet_uniform
    ("eifstdp.plastnet_uniform(1, 2.5)", "plastnet_uniform:badInput", "size"),
    ("eifstdp.plastnet_uniform(1, 10**400)", "plastnet_uniform:badInput", "m"),
    ("eifstdp.plastnet_uniform(1, 3, np.nan)", "plastnet_uniform:badInput", "size"),
    ("eifstdp.plastnet_uniform(1, True)", "plastnet_uniform:badInput", "m"),
    ("eifstdp.plastnet_uniform(np.inf, 3)", "plastnet_uniform:badInput", "seed"),
    ("eifstdp.plastnet_uniform(1, 2**26, 2**26)", "plastnet_uniform:outOfMemory", "2^50"),
    # the solvers
    ("eifstdp.stationary(SPG, 0, 2, 10**400, GRID)", "eif_stationary:badInput", "sigma2"),
    ("eifstdp.stationary(SPG, 0, 2, 16, [GRID, [1.0]])", "eif_stationary:badInput", "w_grid"),
    ("eifstdp.stationary(np.ma.masked_array(SPG, SPG == SPG[0]), 0, 2, 16, GRID)", "eif_stationary:badInput",
     "solver_params"),
    ("eifstdp.isi_transform(SPG, 2, 16, [0.01, [0.02]])", "eif_isi_transform:badInput", "freqs"),
    ("eifstdp.isi_transform(SPG, 2, 16, [0.01], threads=2.5)", "eif_isi_transform:badInput", "threads"),
    ("eifstdp.isi_transform(SPG, True, 16, [0.01])", "eif_isi_transform:badInput", "mu_in"),
    ("eifstdp.linear_response(SPG, 0, 2, 16, GRID, 0.1, 0.02, np.ma.masked_array(GRID, GRID == 0), GRID, [0.01])",
     "eif_linear_response:badInput", "p0"),
    ("eifstdp.linear_response(SPG, 0, 2, 16, GRID, 0.1, np.nan, GRID, GRID, [0.01])", "eif_linear_response:badInput",
     "r0"),
    # plastnet_theory
    ("theory(max_iterations=2.5)", "plastnet_theory:badInput", "max_iterations"),
    ("theory(max_iterations=np.nan)", "plastnet_theory:badInput", "max_iterations"),
    ("theory(max_iterations=1e20)", "plastnet_theory:badInput", "max_iterations"),
    ("theory(max_iterations=2**31)", "plastnet_theory:badInput", "max_iterations"),
    ("theory(max_iterations=0)", "plastnet_theory:badInput", "max_iterations"),
    ("theory(max_iterations=True)", "plastnet_theory:badInput", "max_iterations"),
    ("theory(max_iterations='5')", "plastnet_theory:badInput", "max_iterations"),
    ("theory(max_iterations=np.int64(20)).iterations <= 20", None, ""),
    ("eifstdp.plastnet_theory(TP, [[2, 2], [2]], 16 * ONES, W)", "plastnet_theory:badInput", "bias"),
    ("eifstdp.plastnet_theory(TP, 2 * ONES, 16 * ONES, np.ma.masked_array(W, W == 0.1))", "plastnet_theory:badInput",
     "w0"),
    ("theory(damping=0)", "plastnet_theory:badInput", "damping"),
    ("theory(damping=np.nan)", "plastnet_theory:badInput", "damping"),
    ("theory(tolerance=[1e-10, 1e-9])", "plastnet_theory:badInput", "tolerance"),
    ("theory(v_lb=np.inf)", "plastnet_theory:badInput", "v_lb"),
    ("theory(dv=-1)", "plastnet_theory:badInput", "dv"),
    ("theory(shot_noise=np.nan)", "plastnet_theory:badInput", "shot_noise"),
    ("theory(coupling='no')", "plastnet_theory:badInput", "coupling"),
    ("theory(freqs=[0.1, np.nan])", "plastnet_theory:badInput", "freqs"),
    ("theory(freqs=[])", "plastnet_theory:badInput", "freqs"),
    ("theory(freqs=[[0.1], [0.2, 0.3]])", "plastnet_theory:badInput", "freqs"),
    ("theory(pairs=[[1, 7]])", "plastnet_theory:badInput", "pairs"),
    ("theory(pairs=[[1, 2.5]])", "plastnet_theory:badInput", "pairs"),
    ("theory(pairs=[[1, 2], [3]])", "plastnet_theory:badInput", "pairs"),
    ("theory(pairs=np.array([[True, False]]))", "plastnet_theory:badInput", "pairs"),
    ("theory(threads=0)", "plastnet_theory:badInput", "threads"),
    ("theory(threads=1.5)", "plastnet_theory:badInput", "threads"),
    # the parameter constructors
    ("eifstdp.simparams(tMax=[[1], [2, 3]])", "simparams:badValue", "tMax"),
    ("eifstdp.simparams(tMax=np.ma.masked)", "simparams:badValue", "tMax"),
    ("eifstdp.simparams(tMax=10**400)", "simparams:badValue", "tMax"),
    ("eifstdp.simparams([1, [2]])", "simparams:badBase", "base"),
    ("eifstdp.simparams(np.ma.masked_array(P, P == P[0]))", "simparams:badBase", "mask"),
    ("eifstdp.solverparams(dV=np.ma.masked)", "solverparams:badValue", "dV"),
    ("eifstdp.solverparams([[1.0] * 13, [1.0]])", "solverparams:badBase", "base"),
    # memory that cannot be had: a copy of the input, the call's own vectors
    ("limited(400, lambda: eifstdp.plastnet(eifstdp.simparams(nA=4000, nB=4000, tMax=1, tBurn=0), 1, np.ones(8000), "
     "np.ones(8000), np.zeros((8000, 8000), np.float32), snapshots=False))", "plastnet:outOfMemory", "memory"),
    ("limited(800, lambda: theory(freqs=np.linspace(0.001, 0.4, 10**7)))", "plastnet_theory:outOfMemory", "memory"),
]


@pytest.fixture(scope="module")
def argument_outcomes():
    return run_cases([code for code, _, _ in ARGUMENTS])


@pytest.mark.parametrize("case", range(len(ARGUMENTS)), ids=[f"{a[0]} ({a[2]})" for a in ARGUMENTS])
def test_hostile_arguments(argument_outcomes, case):
    _, identifier, word = ARGUMENTS[case]
    check(argument_outcomes[case], identifier, word)
