"""The estimators of eifstdp give Octave's numbers on the same spikes: one
run of three coupled, correlated neurons (its spike times lie on the time
grid, so lags fall on bin edges), each estimator called in octave-cli and
in Python, compared to the bit, or to 1e-12 relative where the two
integrate differently (named below)."""

from __future__ import annotations

from typing import Dict, List

import numpy as np
import pytest

import eifstdp
from conftest import assert_same_bits

P = eifstdp.simparams(tMax=20000, tBurn=500, inputCorr=0.3, nA=3, nB=0, dt=0.1)
BIAS = np.array([1.9, 2.1, 2.4])
NOISE = 16.0 * np.ones(3)
W0 = np.array([[0.0, 0.2, 0.0], [0.0, 0.0, 0.3], [0.1, 0.0, 0.0]])
T_BURN, T_MAX = float(P[eifstdp.SIM_INDEX["tBurn"]]), float(P[eifstdp.SIM_INDEX["tMax"]])

# Per estimator: the Octave calls (inputs spikes, corrs, rates, P, T) and
# the same in Python; outputs o<k> in order. The outputs listed last are
# compared to 1e-12 relative (the variances, and rho with them, hold the
# kernel's tail, which Octave integrates with its adaptive quadgk and
# Python with Gauss-Legendre), all others to the bit.
CALLS = {
    "spike_correlogram": (
        ["[o1, o2] = spike_correlogram(spikes, 1, 3, 50, 2, tBurn, tMax);",
         "[o3, o4] = spike_correlogram(spikes, 2, 2, 20, 0.1, tBurn, tMax);",
         "[o5, o6] = spike_correlogram(spikes, 3, 1, 7, 0.3, 1000, 9000);"],
        lambda s, r, t: [*eifstdp.spike_correlogram(s, 1, 3, 50, 2, T_BURN, T_MAX),
                         *eifstdp.spike_correlogram(s, 2, 2, 20, 0.1, T_BURN, T_MAX),
                         *eifstdp.spike_correlogram(s, 3, 1, 7, 0.3, 1000, 9000)], ()),
    "spike_power": (
        ["[o1, o2] = spike_power(spikes, [3 1], tBurn, tMax, 500, 'fMax', 0.2);",
         # 2501 frequencies: Octave sums the spikes in blocks of 799
         "[o3, o4] = spike_power(spikes, 1:3, tBurn, tMax, 5000, 'average', true);"],
        lambda s, r, t: [*eifstdp.spike_power(s, [3, 1], T_BURN, T_MAX, 500, f_max=0.2),
                         *eifstdp.spike_power(s, [1, 2, 3], T_BURN, T_MAX, 5000, average=True)], ()),
    "spike_count_correlation": (
        ["[o1, o2] = spike_count_correlation(spikes, 1, 2, tBurn, tMax, 100);",
         "[o3, o4] = spike_count_correlation(spikes, 3, 2, 0, 15000, 7.5);"],
        lambda s, r, t: [*eifstdp.spike_count_correlation(s, 1, 2, T_BURN, T_MAX, 100),
                         *eifstdp.spike_count_correlation(s, 3, 2, 0, 15000, 7.5)], ()),
    "plastnet_covariance": (
        ["[o1, o2, o3, o4] = plastnet_covariance(corrs, rates, P);"],
        lambda s, r, t: [*eifstdp.plastnet_covariance(r.corrs, r.rates, P)], ()),
    "count_covariance_theory": (
        # windows on the three paths of the kernel's tail and its lobes
        ["[o1, o2, o3] = count_covariance_theory(T, 1, 1);",
         "[o4, o5, o6] = count_covariance_theory(T, 3, 100);",
         "[o7, o8, o9] = count_covariance_theory(T, 2, 1e5);"],
        lambda s, r, t: [*eifstdp.count_covariance_theory(t, 1, 1), *eifstdp.count_covariance_theory(t, 3, 100),
                         *eifstdp.count_covariance_theory(t, 2, 1e5)], (1, 3, 4, 6, 7, 9)),
}

_HELPERS = """
function x = read_input(file, dims)
  fid = fopen(file, 'r'); x = reshape(fread(fid, Inf, 'double'), dims); fclose(fid);
end

function write_output(file, x)
  fid = fopen(file, 'w'); fwrite(fid, [numel(x), x(:)'], 'double'); fclose(fid);
end
"""


@pytest.fixture(scope="module")
def run():
    return eifstdp.plastnet(P, 11, BIAS, NOISE, W0, spikes=True, snapshots=False)


@pytest.fixture(scope="module")
def theory():
    return eifstdp.plastnet_theory(P, BIAS, NOISE, W0)


@pytest.fixture(scope="module")
def octave_outputs(octave, tmp_path_factory, run) -> Dict[str, List[np.ndarray]]:
    workdir = tmp_path_factory.mktemp("estimators")
    inputs = {"spikes": run.z, "corrs": run.corrs, "rates": run.rates, "P": P, "bias": BIAS, "noiseD": NOISE,
              "w0": W0}
    lines = ["function octave_script()"]
    for name, value in inputs.items():
        array = np.asarray(value, dtype=np.float64)
        array.reshape(-1, order="F").tofile(workdir / f"{name}.bin")
        lines.append(f"  {name} = read_input('{name}.bin', [{', '.join(map(str, np.atleast_2d(array).shape))}]);")
    lines.append("  tBurn = P(16); tMax = P(15); T = plastnet_theory(P, bias, noiseD, w0);")
    for name, (calls, _, _) in CALLS.items():
        lines += [f"  {call}" for call in calls]
        count = int(calls[-1].split("]")[0].split("o")[-1])
        lines += [f"  write_output('{name}_{k}.bin', o{k});" for k in range(1, count + 1)]
    lines.append("end")
    octave.run("\n".join(lines) + _HELPERS, workdir)
    outputs = {}
    for name, (calls, _, _) in CALLS.items():
        count = int(calls[-1].split("]")[0].split("o")[-1])
        outputs[name] = [np.fromfile(workdir / f"{name}_{k}.bin")[1:] for k in range(1, count + 1)]
    return outputs


@pytest.mark.parametrize("name", list(CALLS))
def test_estimator_equals_octave(name, octave_outputs, run, theory):
    _, python, near = CALLS[name]
    got = python(run.z, run, theory)
    want = octave_outputs[name]
    assert len(got) == len(want)
    for k, (g, w) in enumerate(zip(got, want), start=1):
        g = np.asarray(g, dtype=np.float64).reshape(-1, order="F")
        what = f"{name} output o{k}"
        assert g.shape == w.shape, f"{what}: {g.shape} against {w.shape}"
        if k in near:
            np.testing.assert_allclose(g, w, rtol=1e-12, atol=0, err_msg=what)
        else:
            assert_same_bits(g, w, what)


SPIKES = np.array([[10.0, 12.5, 30.0, 41.0, 55.5, 80.0], [1, 2, 1, 3, 2, 1]])
NAN_TIME = SPIKES.copy()
NAN_TIME[0, 3] = np.nan

# Refused before anything is counted: (call, words of the message).
REFUSED = [
    (lambda: eifstdp.spike_correlogram(NAN_TIME, 1, 2, 5, 1, 0, 100), "spike times must be finite"),
    (lambda: eifstdp.spike_power(SPIKES - [[0], [1]], [1], 0, 100, 10), "whole number >= 1"),
    (lambda: eifstdp.spike_count_correlation(SPIKES, 0, 2, 0, 100, 10), "a must be a neuron index"),
    (lambda: eifstdp.spike_correlogram(SPIKES, 1, 2, 50, 2, 0, 40), "longer than the largest lag"),
    (lambda: eifstdp.spike_count_correlation(SPIKES, 1, 2, 0, 100, 60), "fewer than two windows"),
    (lambda: eifstdp.spike_power(SPIKES, [1], 0, 100, 10, f_max=-1), "f_max must be >= 0"),
    (lambda: eifstdp.plastnet_covariance(np.zeros((3, 5)), np.ones(3), P), "corrs must be 3-by-51"),
    (lambda: eifstdp.spike_correlogram([[10.0, 20.0], [5.0]], 1, 3, 5, 1, 0, 100, index_base=2), "index_base"),
]


@pytest.mark.parametrize("call, words", REFUSED, ids=[words for _, words in REFUSED])
def test_estimators_refuse_bad_input(call, words):
    with pytest.raises(eifstdp.BadInputError, match=words):
        call()


def test_count_covariance_theory_refuses_a_pair_outside_the_theory(theory):
    with pytest.raises(eifstdp.BadInputError, match="pair_index must be a row of theory.pairs, .* from 1 to 3"):
        eifstdp.count_covariance_theory(theory, 4, 100)
