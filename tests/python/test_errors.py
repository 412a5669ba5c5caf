"""Errors as classes: each refusal is an eifstdp.Error of its kind, with
Octave's identifier, and still the built-in exception it was before."""

from __future__ import annotations

import pickle

import numpy as np
import pytest

import eifstdp

N = 6
P = eifstdp.simparams(nA=3, nB=3, tMax=50, tBurn=10)
TP = eifstdp.simparams(nA=3, nB=3, tMax=2000)
ONES, W0 = np.ones(N), np.zeros((N, N))

CASES = [
    # call, class, the built-in exception it remains, identifier
    (lambda: eifstdp.plastnet(P, 3e9, ONES, ONES, W0), eifstdp.BadInputError, ValueError, "plastnet:badInput"),
    (lambda: eifstdp.plastnet(P, 1, ONES, ONES, W0, spikes="yes"), eifstdp.BadInputTypeError, TypeError,
     "plastnet:badInput"),
    (lambda: eifstdp.stationary(eifstdp.solverparams(dV=0.1), 0, 2, 0, np.zeros(700)), eifstdp.BadInputError,
     ValueError, "eif_stationary:badInput"),
    (lambda: eifstdp.simparams(noSuchName=1), eifstdp.BadInputTypeError, TypeError, "simparams:unknownName"),
    (lambda: eifstdp.solverparams(dV=-1), eifstdp.BadInputError, ValueError, "solverparams:badValue"),
    (lambda: eifstdp.simparams(np.ones(3)), eifstdp.BadInputError, ValueError, "simparams:badBase"),
    (lambda: eifstdp.plastnet_uniform(1, 2**26, 2**26), eifstdp.OutOfMemoryError, MemoryError,
     "plastnet_uniform:outOfMemory"),
    (lambda: eifstdp.plastnet_theory(TP, 2 * ONES, 16 * ONES, 0.5 * (1 - np.eye(N)), freqs=[0.01], max_iterations=1,
                                     threads=1),
     eifstdp.NoFixedPointError, RuntimeError, "plastnet_theory:noFixedPoint"),
]


@pytest.mark.parametrize("call, cls, builtin, identifier", CASES, ids=[c[3] for c in CASES])
def test_an_error_is_of_its_class_and_keeps_its_builtin_type(call, cls, builtin, identifier):
    with pytest.raises(cls) as raised:
        call()
    error = raised.value
    assert isinstance(error, eifstdp.Error) and isinstance(error, builtin)
    assert error.identifier == identifier and str(error).startswith(identifier + ": ")
    copy = pickle.loads(pickle.dumps(error))  # as a worker of a sweep returns it
    assert type(copy) is type(error) and copy.identifier == identifier and str(copy) == str(error)


def test_an_interrupt_is_not_caught_as_an_exception():
    assert issubclass(eifstdp.InterruptedError, KeyboardInterrupt)
    assert not issubclass(eifstdp.InterruptedError, Exception)
    assert eifstdp.InterruptedError is not InterruptedError  # the built-in one is an OSError
