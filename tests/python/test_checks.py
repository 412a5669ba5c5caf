"""Bad input reaches no kernel: each call is refused with the exception type
a Python user expects and the module's identifier in the text, naming the
argument; domain rules come from the kernels' own checks."""

from __future__ import annotations

import numpy as np
import pytest

import eifstdp
from conftest import assert_same_bits

N = 6
P = eifstdp.simparams(nA=3, nB=3, tMax=50, tBurn=10)
SP = eifstdp.solverparams(dV=0.1)
N_GRID = int(np.floor((SP[5] - SP[6]) / SP[7]))
ONES, W0 = np.ones(N), np.zeros((N, N))
GRID = np.zeros(N_GRID)


def _with(vector, **entries):
    v = np.array(vector, dtype=float)
    index = eifstdp.SIM_INDEX if v.size == 35 else eifstdp.SOLVER_INDEX
    for name, value in entries.items():
        v[index[name]] = value
    return v


def _plastnet(**changes):
    args = dict(sim_params=P, seed=1, bias=ONES, noise_d=ONES, w0=W0)
    args.update(changes)
    return lambda: eifstdp.plastnet(**args)


def _stationary(*args):
    full = [SP, 0.0, 2.0, 16.0, GRID]
    full[:len(args)] = args
    return lambda: eifstdp.stationary(*full)


REFUSED = [
    # call, exception, words the message must hold
    (_plastnet(sim_params=P[:34]), ValueError, "plastnet:badInput: sim_params must have 35 elements"),
    (_plastnet(sim_params=np.append(P, 0.0)), ValueError, "sim_params must have 35 elements"),
    (_plastnet(sim_params=P.astype(complex)), TypeError, "plastnet:badInput: sim_params must hold real numbers"),
    (_plastnet(sim_params=P.reshape(5, 7)), ValueError, "sim_params must be a vector"),
    (_plastnet(seed="1"), TypeError, "plastnet:badInput: seed"),
    (_plastnet(seed=[1, 2]), ValueError, "seed must be a real scalar"),
    (_plastnet(seed=True), TypeError, "seed must be a real number"),
    (_plastnet(seed=3e9), ValueError, "seed must have a magnitude"),
    (_plastnet(bias=np.ones(N - 1)), ValueError, "plastnet:badInput: bias must have 6 elements"),
    (_plastnet(noise_d=np.ones(N + 1)), ValueError, "noise_d must have 6 elements"),
    (_plastnet(w0=np.zeros((N, N + 1))), ValueError, "w0 must be an N-by-N matrix with N = nA + nB = 6"),
    (_plastnet(w0=np.zeros(N * N)), ValueError, "w0 must be an N-by-N matrix"),
    (_plastnet(w0=np.zeros((N, N), dtype=object)), TypeError, "w0 must hold real numbers"),
    (_plastnet(sim_params=_with(P, nA=1, nB=1)), ValueError, "plastnet:badInput"),
    (_plastnet(sim_params=_with(P, dt=0)), ValueError, "plastnet:badInput"),
    (lambda: eifstdp.plastnet(P, 1, ONES, ONES, W0, refractory="step"), ValueError, "refractory must be 'time' or 'steps'"),
    (lambda: eifstdp.plastnet(P, 1, ONES, ONES, W0, spikes="yes"), TypeError, "spikes must be True or False"),
    (lambda: eifstdp.plastnet(P, 1, ONES, ONES, W0, snapshots="sparse"), ValueError, "snapshots must be True, False or 'synapses'"),
    (lambda: eifstdp.plastnet(P, 1, ONES, ONES, W0, threads=0), ValueError, "threads must be a whole number from 1 to 128"),
    (lambda: eifstdp.plastnet(P, 1, ONES, ONES, W0, threads=2.0), ValueError, "threads must be a whole number"),
    (_stationary(SP[:12]), ValueError, "eif_stationary:badInput: solver_params must have 13 elements"),
    (_stationary(_with(SP, dV=0)), ValueError, "eif_stationary:badInput: SolverParams(8), dV, must be positive"),
    (_stationary(_with(SP, vLb=-30)), ValueError, "SolverParams(7), vLb, must be below vTh"),
    (_stationary(_with(SP, vLb=-30.05, vRe=-30.04)), ValueError, "has no point"),
    (_stationary(_with(SP, dV=1e-12)), ValueError, "more than 2147483647"),
    (_stationary(_with(SP, vRe=np.nan)), ValueError, "SolverParams(9), vRe, must be a finite number"),
    (_stationary(_with(SP, gL=0)), ValueError, "SolverParams(1), gL, must be positive"),
    (_stationary(SP, 0.0, 2.0, 0.0), ValueError, "eif_stationary:badInput: sigma2 must be positive"),
    (_stationary(SP, 0.0, np.inf), ValueError, "mu_in must be a finite number"),
    (_stationary(SP, 0.0, 2.0, 16.0, np.zeros(N_GRID - 1)), ValueError, f"w_grid must have at least {N_GRID} elements"),
    (_stationary(SP, 0.0, 2.0, 16.0, np.full(N_GRID, np.nan)), ValueError, "w_grid must hold finite numbers"),
    (_plastnet(bias=np.full(N, np.nan)), ValueError, "plastnet:badInput: bias(1) must be a finite current"),
    (_plastnet(noise_d=-ONES), ValueError, "noiseD(1) must be finite and at least 0"),
    (_plastnet(sim_params=_with(P, etaMinus=0.01)), ValueError, "SimParams(28), etaMinus"),
    (_stationary(SP, 0.0, 1j, 16.0), TypeError, "eif_stationary:badInput: mu_in"),
    (_stationary(SP, np.zeros(2)), ValueError, "g_in must be a real scalar"),
    (lambda: eifstdp.isi_transform(SP[:11], 2.0, 16.0, [0.01]), ValueError,
     "eif_isi_transform:badInput: solver_params must have 10 or 13 elements"),
    (lambda: eifstdp.isi_transform(SP, 2.0, 16.0, np.zeros((2, 2))), ValueError, "freqs must be a vector"),
    (lambda: eifstdp.isi_transform(SP, 2.0, 16.0, [0.01], threads=0), ValueError, "threads must be None or"),
    (lambda: eifstdp.linear_response(SP, 0, 2, 16, GRID, 0.1, 0.02, GRID, GRID[:-1], [0.01]), ValueError,
     f"eif_linear_response:badInput: p_unit must have at least {N_GRID} elements"),
    (lambda: eifstdp.linear_response(SP, 0, 2, 16, GRID, 0.1, -0.02, GRID, GRID, [0.01]), ValueError,
     "r0 must be finite and at least 0"),
    (lambda: eifstdp.isi_transform(SP, 2.0, 16.0, [0.01, np.nan]), ValueError, "freqs must hold finite numbers"),
]


@pytest.mark.parametrize("call, error, words", REFUSED, ids=[r[2][:48] for r in REFUSED])
def test_refused_with_identifier(call, error, words):
    with pytest.raises(error) as raised:
        call()
    assert words in str(raised.value)


def test_kernel_set_up_check_reaches_python():
    """The words of the kernel's own set-up check, not a copy of them."""
    with pytest.raises(ValueError, match=r"^plastnet:badInput: .*(nA|nB|neurons)"):
        eifstdp.plastnet(_with(P, nA=1, nB=1), 1, np.ones(2), np.ones(2), np.zeros((2, 2)))


def test_accepted_inputs_in_any_layout_give_the_same_bits():
    """Lists, integers, float32, rows and columns, Fortran or C order and
    strided views are read as the same float64 values."""
    rng = np.random.default_rng(3)
    w = 0.3 * (rng.random((N, N)) < 0.4)
    reference = eifstdp.plastnet(P, 5, 2.5 * ONES, 16 * ONES, np.asfortranarray(w))
    variants = [
        eifstdp.plastnet(list(P), 5.0, [2.5] * N, (16 * ONES).astype(np.int64), w.tolist()),
        eifstdp.plastnet(P.reshape(-1, 1), np.float32(5), (2.5 * ONES).reshape(1, -1), 16 * ONES, np.ascontiguousarray(w)),
        eifstdp.plastnet(P, np.array([5]), np.repeat(2.5 * ONES, 2)[::2], 16 * ONES, np.repeat(w, 2, axis=1)[:, ::2]),
    ]
    for result in variants:
        for got, want, name in zip(result, reference, reference._fields):
            assert_same_bits(got, want, name)


def test_threads_and_snapshots_per_synapse_change_no_bit():
    p = _with(P, snapInterval=10)
    rng = np.random.default_rng(4)
    w = 0.3 * (rng.random((N, N)) < 0.4)
    reference = eifstdp.plastnet(p, 5, 2.5 * ONES, 16 * ONES, w)
    result = eifstdp.plastnet(p, 5, 2.5 * ONES, 16 * ONES, w, snapshots="synapses", threads=2)
    for name in ("common_noise", "corrs", "rates"):
        assert_same_bits(getattr(result, name), getattr(reference, name), name)
    mask = w.ravel(order="F") != 0
    assert result.w_snaps.shape == (mask.sum(), reference.w_snaps.shape[2])
    assert_same_bits(result.w_snaps, reference.w_snaps.reshape(N * N, -1, order="F")[mask], "w_snaps")


def test_the_run_report_says_the_threads_reached_the_kernel():
    # Bits cannot tell a threaded run from a one-thread one; the report the
    # kernel fills can. The run's policy may take fewer threads than asked
    # (the cores free), never more.
    import pickle
    p = _with(P, snapInterval=10)
    w = 0.3 * (np.random.default_rng(4).random((N, N)) < 0.4)
    reference = eifstdp.plastnet(p, 5, 2.5 * ONES, 16 * ONES, w)
    assert reference.report is None
    for threads in (1, 3):
        result = eifstdp.plastnet(p, 5, 2.5 * ONES, 16 * ONES, w, threads=threads, report=True)
        for name in PlastnetFields:
            assert_same_bits(getattr(result, name), getattr(reference, name), name)
        report = result.report
        assert report["threads_asked"] == threads
        assert report["threads_limited_by"] in ("asked", "cores", "size")
        assert 1 <= report["fewest_threads"] <= report["most_threads"] <= report["threads_allowed"] <= threads
        assert report["most_helpers"] == 0, "no helpers below 2048 neurons"
        assert report["generator_ran"] == (report["most_threads"] >= 2)
        assert pickle.loads(pickle.dumps(result)).report == report
        assert len(result) == 5
    # Left out, the threads follow the size: a network this small takes one.
    default = eifstdp.plastnet(p, 5, 2.5 * ONES, 16 * ONES, w, report=True).report
    assert (default["threads_asked"], default["most_threads"], default["threads_limited_by"]) == (0, 1, "size")


PlastnetFields = ("common_noise", "corrs", "rates", "w_snaps")


def test_outputs_have_the_octave_shapes():
    result = eifstdp.plastnet(P, 5, 2.5 * ONES, 16 * ONES, W0)
    steps = 500
    assert result.z.shape == (2, result.z.shape[1]) and not result.z.any()
    assert result.common_noise.shape == (1, steps)
    assert result.corrs.shape == (3, 2 * 25 + 1)
    assert result.rates.shape == (N, 1)
    assert result.w_snaps.shape == (N, N, 0)
    assert result.w_snaps.flags.f_contiguous
    assert eifstdp.plastnet(P, 5, 2.5 * ONES, 16 * ONES, W0, snapshots=False).w_snaps is None
    st = eifstdp.stationary(SP, 0.0, 2.0, 16.0, GRID)
    assert st.p0.shape == st.p_unit.shape == st.j0.shape == (N_GRID, 1)
    assert isinstance(st.r0, float) and isinstance(st.mean_w, float)
    isi = eifstdp.isi_transform(SP, 2.0, 16.0, np.zeros((1, 3))).isi_transform
    assert isi.shape == (3, 1) and isi.dtype == np.complex128
    assert eifstdp.isi_transform(SP, 2.0, 16.0, []).isi_transform.shape == (0, 1)


@pytest.mark.parametrize("text, refused", [("4", False), (" 12\n", False), ("", False), ("  ", False),
                                           ("4x", True), ("0", True), ("3.5", True), ("+3", True)])
def test_a_malformed_thread_cap_is_refused_by_every_threaded_call(monkeypatch, text, refused):
    monkeypatch.setenv("EIF_NUM_THREADS", text)
    calls = {"plastnet": lambda: eifstdp.plastnet(P, 1, ONES, ONES, W0, snapshots=False),
             "eif_isi_transform": lambda: eifstdp.isi_transform(SP, 1.0, 16.0, [0.01], threads=1)}
    for module, call in calls.items():
        if refused:
            with pytest.raises(ValueError, match=f"^{module}:badInput: the environment variable EIF_NUM_THREADS"):
                call()
        else:
            call()
