"""Results in Python's habits beside Octave's layout: 0-based neuron indices
on request, spike trains per neuron (in and out, neo's too), a pickled
result without its zero placeholder, and the warning of a weak seed."""

from __future__ import annotations

import pickle
import warnings

import numpy as np
import pytest

import eifstdp

P = eifstdp.simparams(nA=4, nB=2, tMax=3000, tBurn=200, inputCorr=0.3)
N = 6
BIAS, NOISE = np.linspace(1.9, 2.5, N), np.full(N, 16.0)


@pytest.fixture(scope="module")
def runs():
    one = eifstdp.plastnet(P, 9, BIAS, NOISE, np.zeros((N, N)), spikes=True)
    zero = eifstdp.plastnet(P, 9, BIAS, NOISE, np.zeros((N, N)), spikes=True, index_base=0)
    return one, zero


def test_zero_based_indices_and_trains_give_the_same_numbers(runs):
    one, zero = runs
    assert np.array_equal(zero.z[0], one.z[0]) and np.array_equal(zero.z[1], one.z[1] - 1)
    trains = one.spike_trains()
    assert len(trains) == N and [t.size for t in trains] == list(np.rint(one.rates.ravel() * 3000).astype(int))
    for i, train in enumerate(trains):
        assert np.array_equal(train, np.sort(one.z[0, one.z[1] == i + 1]))
    assert all(np.array_equal(a, b) for a, b in zip(zero.spike_trains(index_base=0), trains))
    # The same estimate from the 1-based layout, the 0-based one, a list of
    # trains and a mapping of neuron to train (Brian2's spike_trains()).
    want = eifstdp.spike_correlogram(one.z, 1, 5, 30, 1, 200, 3000).c
    for spikes, a, b, base in [(zero.z, 0, 4, 0), (trains, 1, 5, 1), (dict(enumerate(trains)), 0, 4, 0)]:
        got = eifstdp.spike_correlogram(spikes, a, b, 30, 1, 200, 3000, index_base=base).c
        assert np.array_equal(got, want, equal_nan=True)
    with pytest.raises(eifstdp.BadInputError, match="whole number >= 1"):
        eifstdp.spike_power(zero.z, [1], 200, 3000, 100)  # neuron 0 in a layout read as 1-based


def test_neo_export_holds_each_train():
    neo = pytest.importorskip("neo", reason="neo is not installed (Debian's python3-neo): no export to test")
    one = eifstdp.plastnet(P, 9, BIAS, NOISE, np.zeros((N, N)), spikes=True)
    trains = one.to_neo(200, 3000)
    assert len(trains) == N and all(isinstance(t, neo.SpikeTrain) for t in trains)
    for train, times in zip(trains, one.spike_trains()):
        assert str(train.units.dimensionality) == "ms" and float(train.t_start) == 200 and float(train.t_stop) == 3000
        assert np.array_equal(np.asarray(train.magnitude), times)
    # and back: neo's trains are quantities in ms
    got = eifstdp.spike_power(trains, [0, 3], 200, 3000, 200, index_base=0).s
    assert np.array_equal(got, eifstdp.spike_power(one.z, [1, 4], 200, 3000, 200).s)


def test_pickled_result_leaves_out_the_zero_placeholder():
    # capacity floor(50*N*tMax/1000) = 5e6 columns: 80 MB if written out
    big = eifstdp.simparams(nA=100, nB=0, tMax=1e6, tBurn=0, dt=100, tRef=100, maxLag=100, binWidth=100,
                            snapInterval=np.inf)
    result = eifstdp.plastnet(big, 3, np.full(100, 2.0), np.full(100, 16.0), np.zeros((100, 100)),
                              snapshots=False)
    assert result.z.shape == (2, 5_000_000)
    data = pickle.dumps(result)
    assert len(data) < 1_000_000, f"{len(data)} bytes"
    back = pickle.loads(data)
    assert type(back) is eifstdp.PlastnetResult and back.z.shape == result.z.shape and not back.z.flags.writeable
    assert not back.z.any() and back.w_snaps is None and np.array_equal(back.common_noise, result.common_noise)
    spikes = eifstdp.plastnet(P, 9, BIAS, NOISE, np.zeros((N, N)), spikes=True)
    assert np.array_equal(pickle.loads(pickle.dumps(spikes)).z, spikes.z)  # real spikes are kept


@pytest.mark.parametrize("seed, warns, same_run_as", [
    (0.37, True, None), (-0.5, True, None), (7.9, True, 7), (-7.25, True, 7), (7, False, 7), (-3.0, False, 3)])
def test_weak_seed_runs_as_before_but_warns(seed, warns, same_run_as):
    small = eifstdp.simparams(nA=3, nB=0, tMax=100, tBurn=10)
    inputs = (np.full(3, 2.3), np.full(3, 16.0), np.zeros((3, 3)))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = eifstdp.plastnet(small, seed, *inputs)
        uniform = eifstdp.plastnet_uniform(seed, 3)
    ours = [w for w in caught if issubclass(w.category, eifstdp.SeedWarning)]
    assert len(ours) == (2 if warns else 0)
    if warns:
        assert ours[0].message.identifier == "plastnet:weakSeed" and ours[0].filename == __file__
        assert ours[1].message.identifier == "plastnet_uniform:weakSeed"
    # A seed below 1 runs with the generator's stale spare, if any (as in
    # Octave); the others run as their whole part.
    if same_run_as is not None:
        assert np.array_equal(got.common_noise, eifstdp.plastnet(small, same_run_as, *inputs).common_noise)
        assert np.array_equal(uniform, eifstdp.plastnet_uniform(same_run_as, 3))
