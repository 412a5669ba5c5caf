"""eifstdp.plastnet_trajectory: the bits of the Octave module, refused
times, and the theory's stop as a warning."""

from __future__ import annotations

import math

import numpy as np
import pytest

import eifstdp
from conftest import assert_same_bits

FIELDS = ["mean", "std", "at_zero", "at_max", "drift", "diffusion", "rates", "synapse_mean", "synapse_variance",
          "radius", "states", "unstable_time", "several_states_time", "full_check"]
OCTAVE_FIELDS = ["mean", "std", "atZero", "atMax", "drift", "diffusion", "rates", "synapseMean", "synapseVariance",
                 "radius", "states", "unstableTime", "severalStatesTime", "fullCheck"]


def _inputs():
    params = eifstdp.simparams(nA=10, nB=10, inputCorr=0.2, tMax=4000, tBurn=1000)
    mask = eifstdp.plastnet_uniform(3, 20, 20) < 0.2
    np.fill_diagonal(mask, False)
    w0 = 0.2 * mask
    w0[1, 4] = -0.1  # in the mask, below 0
    bias = np.r_[2.0 * np.ones(10), 1.8 * np.ones(10)]
    return params, bias, 16.0 * np.ones(20), w0, np.array([0.0, 1500.0, 2500.0, 4000.0])


def _same_bits_as_octave(octave, tmp_path, octave_options, **python_options):
    params, bias, noise_d, w0, times = _inputs()
    freqs = python_options.get("freqs")
    inputs = {"P": params, "bias": bias, "noiseD": noise_d, "w0": w0, "times": times}
    shapes = {"P": (1, 35), "bias": (20, 1), "noiseD": (20, 1), "w0": (20, 20), "times": (1, 4)}
    if freqs is not None:
        inputs["freqs"] = freqs
        shapes["freqs"] = (1, len(freqs))
    for name, value in inputs.items():
        np.asarray(value, dtype=np.float64).flatten(order="F").tofile(tmp_path / f"{name}.bin")
    lines = ["function octave_script()"]
    for name, shape in shapes.items():
        lines.append(f"  fid = fopen('{name}.bin'); {name} = reshape(fread(fid, Inf, 'double'), {shape[0]}, {shape[1]}); "
                     "fclose(fid);")
    lines.append("  R = plastnet_trajectory(P, bias, noiseD, w0, times, struct('synapses', true, 'replicas', 4, "
                 f"'refractory', 'steps', 'checkStep', 0.005, 'maxStep', 500{octave_options}));")
    for field in OCTAVE_FIELDS:
        lines.append(f"  fid = fopen('{field}.out', 'w'); fwrite(fid, R.{field}(:), 'double'); fclose(fid);")
    lines.append("end")
    octave.run("\n".join(lines), tmp_path)
    result = eifstdp.plastnet_trajectory(params, bias, noise_d, w0, times, synapses=True, replicas=4, threads=2,
                                          refractory="steps", check_step=0.005, max_step=500, **python_options)
    for field, octave_field in zip(FIELDS, OCTAVE_FIELDS):
        want = np.fromfile(tmp_path / f"{octave_field}.out", dtype=np.float64)
        assert_same_bits(np.asarray(getattr(result, field), dtype=np.float64).flatten(order="F"), want, field)
    assert np.array_equal(result.stable, result.radius < 1)
    return result


def test_same_bits_as_octave(octave, tmp_path):
    result = _same_bits_as_octave(octave, tmp_path, "")
    assert result.full_check[0, 0] and not np.all(result.full_check)  # both kinds of call


def test_discrete_neuron_same_bits_as_octave(octave, tmp_path):
    # The simulation's own neuron in every theory call, on its default grid
    # step (0.05) in both hosts; 12 frequencies keep the 20 operating points
    # of each call cheap.
    freqs = np.linspace(0.001, 0.5, 12)
    discrete = _same_bits_as_octave(octave, tmp_path, ", 'neuron', 'discrete', 'freqs', freqs", neuron="discrete",
                                    freqs=freqs)
    params, bias, noise_d, w0, times = _inputs()
    continuum = eifstdp.plastnet_trajectory(params, bias, noise_d, w0, times, replicas=4, refractory="steps",
                                            freqs=freqs)
    assert not np.array_equal(discrete.rates, continuum.rates)
    with pytest.raises(ValueError, match="plastnet_trajectory:badInput: neuron must be"):
        eifstdp.plastnet_trajectory(params, bias, noise_d, w0, times, neuron="chain")


@pytest.mark.parametrize("times, fragment", [
    ([100.0, 100.0], "increasing"),
    ([200.0, 100.0], "increasing"),
    ([-1.0, 100.0], "non-negative"),
    ([0.0, math.nan], "non-negative"),
    ([math.inf], "non-negative"),
    ([], "at least one time"),
])
def test_refuses_times_outside_the_domain(times, fragment):
    params, bias, noise_d, w0, _ = _inputs()
    with pytest.raises(ValueError, match=f"plastnet_trajectory:badInput: .*{fragment}"):
        eifstdp.plastnet_trajectory(params, bias, noise_d, w0, times)


def test_the_theorys_stop_is_a_warning():
    params, bias, noise_d, w0, times = _inputs()
    with pytest.warns(RuntimeWarning, match="plastnet_trajectory:theoryStopped"):
        result = eifstdp.plastnet_trajectory(params, bias, noise_d, w0, times, max_iterations=1)
    assert result.stop_time == times[0]  # the first time whose results are NaN
    assert np.all(np.isnan(result.mean))


def test_an_unstable_network_is_a_warning_and_a_field():
    # 20 neurons all-to-all at 0.45: the spectral radius of K(f) is above 1 from tBurn on.
    params = eifstdp.simparams(nA=10, nB=10, inputCorr=0.0, tMax=2000, tBurn=500)
    w0 = 0.45 * (1.0 - np.eye(20))
    with pytest.warns(RuntimeWarning, match="plastnet_trajectory:unstable: .*t = 500 ms"):
        result = eifstdp.plastnet_trajectory(params, 2.2 * np.ones(20), 16.0 * np.ones(20), w0, [500.0, 1500.0])
    assert result.unstable_time == 500.0
    assert np.all(result.radius > 1) and not np.any(result.stable)
    assert math.isnan(result.several_states_time)


def test_refractory_is_refused_unless_full_or_steps():
    params, bias, noise_d, w0, times = _inputs()
    with pytest.raises(ValueError, match="plastnet_trajectory:badInput: refractory must be 'full' or 'steps'"):
        eifstdp.plastnet_trajectory(params, bias, noise_d, w0, times, refractory="time")


def test_check_step_is_refused_when_negative():
    params, bias, noise_d, w0, times = _inputs()
    with pytest.raises(ValueError, match="plastnet_trajectory:badInput: check_step must be non-negative"):
        eifstdp.plastnet_trajectory(params, bias, noise_d, w0, times, check_step=-0.1)


def test_order_two_reaches_the_theory_calls():
    # Four neurons all-to-all sharing common input: the second order moves
    # the drifts a little (as in plastnet_theory); order 3 is refused.
    params = eifstdp.simparams(nA=2, nB=2, inputCorr=0.2, tMax=1500, tBurn=500)
    w0 = 0.5 * (np.ones((4, 4)) - np.eye(4))
    args = (params, 2.2 * np.ones(4), 16.0 * np.ones(4), w0, [500.0, 1500.0])
    first = eifstdp.plastnet_trajectory(*args, replicas=2).drift[:, 0]  # the call at w0
    second = eifstdp.plastnet_trajectory(*args, replicas=2, order=2).drift[:, 0]
    moved = np.max(np.abs(second - first) / np.abs(first))
    assert 1e-4 < moved < 1e-2
    with pytest.raises(ValueError, match="plastnet_trajectory:badInput: order"):
        eifstdp.plastnet_trajectory(*args, order=3)
