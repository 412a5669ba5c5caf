"""eifstdp.discrete: the probability it keeps, its zero-frequency values,
the defaults, and its refusals, each naming the argument."""

import numpy as np
import pytest

import eifstdp

SP = eifstdp.solverparams(dV=0.05)


def test_probability_and_zero_frequency():
    res = eifstdp.discrete(SP, 2.4, 9.0, 0.1, "steps", [0.0, 0.01])
    assert res.p0.shape == (1400, 1) and res.rate_resp.shape == (2, 1) and res.isi_transform.shape == (2, 1)
    free = 0.05 * (res.p0.sum() - 0.5 * (res.p0[0, 0] + res.p0[-1, 0]))
    assert abs(free + res.held - 1.0) < 1e-12
    assert res.held == pytest.approx(20 * 0.1 * res.r0, rel=1e-12)
    assert abs(res.isi_transform[0, 0] - 1.0) < 1e-5
    assert res.rate_resp[0, 0].imag == 0.0 and res.rate_resp[0, 0].real > 0.0


def test_defaults_are_the_simulation_neuron_and_no_frequency():
    default = eifstdp.discrete(SP, 2.4, 9.0, 0.1)
    assert default.rate_resp.shape == (0, 1)
    assert default.r0 == eifstdp.discrete(SP[:10], 2.4, 9.0, 0.1, "steps", [], "fast").r0


@pytest.mark.parametrize("args, named", [
    ((SP, 2.4, 9.0, 0.0), "dt"),
    ((SP, 2.4, 9.0, float("nan")), "dt"),
    ((SP, 2.4, 0.0, 0.1), "sigma2"),
    ((SP, float("inf"), 9.0, 0.1), "mu_in"),
    ((SP, 2.4, 9.0, 0.1, "time"), "ramp"),
    ((SP, 2.4, 9.0, 0.1, "steps", [], "slow"), "exponential"),
    ((SP, 2.4, 9.0, 0.1, "steps", [np.nan]), "freqs"),
    ((eifstdp.solverparams(dV=1.0), 2.4, 9.0, 0.1), "dV"),
    ((SP, 2.4, 9.0, 3.0), "tRef"),
    ((SP[:9], 2.4, 9.0, 0.1), "solver_params"),
])
def test_refusals_name_the_argument(args, named):
    with pytest.raises(eifstdp.BadInputError) as raised:
        eifstdp.discrete(*args)
    assert raised.value.identifier == "eif_discrete:badInput"
    assert named in str(raised.value)
