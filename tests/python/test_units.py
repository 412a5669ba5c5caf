"""Quantities of Brian2, quantities and pint: one table of calls run with
each library's units, against the same call with plain numbers in the
toolkit's units (ms, mV, uA/cm^2 = mV/ms with cm = 1, ...), and the
refusals of a wrong dimension. A library that is not installed skips its
rows with a message."""

from __future__ import annotations

import importlib
import inspect
import subprocess
import sys
import types

import numpy as np
import pytest

import eifstdp
from eifstdp import _table, _units


def _namespace(library: str) -> types.SimpleNamespace:
    """The units the table uses, from one library."""
    if library == "brian2":
        b = importlib.import_module("brian2")
        return types.SimpleNamespace(ms=b.ms, s=b.second, mV=b.mV, Hz=b.Hz, nA=b.nA, mV2=b.mV ** 2,
                                     uA_cm2=b.uA / b.cm ** 2, mS_cm2=b.msiemens / b.cm ** 2,
                                     uF_cm2=b.ufarad / b.cm ** 2, per_ms=1 / b.ms, mV_ms=b.mV / b.ms, one=1.0)
    if library == "quantities":
        q = importlib.import_module("quantities")
        return types.SimpleNamespace(ms=q.ms, s=q.s, mV=q.mV, Hz=q.Hz, nA=q.nA, mV2=q.mV ** 2,
                                     uA_cm2=q.uA / q.cm ** 2, mS_cm2=q.mS / q.cm ** 2, uF_cm2=q.uF / q.cm ** 2,
                                     per_ms=1 / q.ms, mV_ms=q.mV / q.ms, one=q.dimensionless)
    u = importlib.import_module("pint").UnitRegistry()
    return types.SimpleNamespace(ms=u.ms, s=u.s, mV=u.mV, Hz=u.Hz, nA=u.nA, mV2=u.mV ** 2,
                                 uA_cm2=u.uA / u.cm ** 2, mS_cm2=u.mS / u.cm ** 2, uF_cm2=u.uF / u.cm ** 2,
                                 per_ms=1 / u.ms, mV_ms=u.mV / u.ms, one=u.dimensionless)


LIBRARIES = {"brian2": "python3-brian", "quantities": "python3-quantities", "pint": "python3-pint"}


@pytest.fixture(scope="module", params=list(LIBRARIES))
def u(request) -> types.SimpleNamespace:
    try:
        return _namespace(request.param)
    except ImportError:
        pytest.skip(f"{request.param} is not installed (Debian's {LIBRARIES[request.param]}): its rows are skipped")


I = eifstdp.SIM_INDEX
SP = eifstdp.solverparams(dV=0.05)
GRID = np.zeros(int(np.floor((SP[5] - SP[6]) / SP[7])))
SMALL = eifstdp.simparams(nA=3, nB=0, tMax=300, tBurn=50)
SPIKES = np.array([[60.0, 61.5, 70.0, 90.2, 120.0, 150.5], [1, 2, 1, 3, 2, 1]])

# (what, call with quantities, the same call with plain numbers). The
# results must be equal to the bit (Brian2 keeps SI values: its rows
# through compound units are compared to 4 ulps).
CONVERTED = [
    ("tauPlus=20 ms is 20", lambda u: eifstdp.simparams(tauPlus=20 * u.ms)[I["tauPlus"]], lambda: 20.0),
    ("tMax in s", lambda u: eifstdp.simparams(tMax=2 * u.s, tBurn=500 * u.ms)[I["tMax"]], lambda: 2000.0),
    ("potentials in mV", lambda u: eifstdp.simparams(vTh=-30 * u.mV, vRe=-65 * u.mV)[[I["vTh"], I["vRe"]]],
     lambda: np.array([-30.0, -65.0])),
    ("gL per area, cm per area, wMax as a current density",
     lambda u: eifstdp.simparams(gL=0.1 * u.mS_cm2, cm=1 * u.uF_cm2, wMax=0.5 * u.uA_cm2),
     lambda: eifstdp.simparams(gL=0.1, cm=1, wMax=0.5)),
    ("gL as 1/ms and wMax in mV/ms take the call's cm",
     lambda u: eifstdp.simparams(cm=2, gL=0.1 * u.per_ms, wMax=0.5 * u.mV_ms)[[I["gL"], I["wMax"]]],
     lambda: np.array([0.2, 1.0])),
    ("dimensionless counts", lambda u: eifstdp.simparams(nA=80 * u.one)[I["nA"]], lambda: 80.0),
    ("solver grid in mV", lambda u: eifstdp.solverparams(dV=0.05 * u.mV, vLb=-90 * u.mV),
     lambda: eifstdp.solverparams(dV=0.05, vLb=-90)),
    ("plastnet: bias, noise_d, w0 with units",
     lambda u: eifstdp.plastnet(SMALL, 5, np.array([1.9, 2.1, 2.4]) * u.mV_ms, np.full(3, 16.0) * u.mV2,
                                np.full((3, 3), 0.1) * u.uA_cm2).rates,
     lambda: eifstdp.plastnet(SMALL, 5, np.array([1.9, 2.1, 2.4]), np.full(3, 16.0), np.full((3, 3), 0.1)).rates),
    ("isi_transform: freqs in Hz are cycles per ms",
     lambda u: eifstdp.isi_transform(SP, 2.3 * u.uA_cm2, 16 * u.mV2, np.array([0.0, 10.0, 50.0]) * u.Hz)[0],
     lambda: eifstdp.isi_transform(SP, 2.3, 16.0, [0.0, 0.01, 0.05])[0]),
    ("stationary: mu_in and sigma2", lambda u: eifstdp.stationary(SP, 0, 2.3 * u.mV_ms, 16 * u.mV2, GRID).r0,
     lambda: eifstdp.stationary(SP, 0, 2.3, 16.0, GRID).r0),
    ("estimators: spike trains and times with units",
     lambda u: eifstdp.spike_count_correlation([np.array(t) * u.ms for t in ([60.0, 70.0, 150.5], [61.5, 120.0],
                                                                             [90.2])], 1, 2, 0.05 * u.s,
                                               160 * u.ms, 20 * u.ms).counts,
     lambda: eifstdp.spike_count_correlation(SPIKES, 1, 2, 50, 160, 20).counts),
    ("estimators: trains by neuron in s (Brian2's spike_trains())",
     lambda u: eifstdp.spike_power({0: np.array([0.06, 0.07, 0.1505]) * u.s, 2: np.array([0.0902]) * u.s}, [1, 3],
                                   50, 170, 60, f_max=0.05).s,
     lambda: eifstdp.spike_power(SPIKES[:, SPIKES[1] != 2], [1, 3], 50, 170, 60, f_max=0.05).s),
]


@pytest.mark.parametrize("what, with_units, plain", CONVERTED, ids=[row[0] for row in CONVERTED])
def test_quantity_is_converted_to_the_toolkit_unit(u, what, with_units, plain):
    got, want = np.asarray(with_units(u)), np.asarray(plain())
    if np.iscomplexobj(want):
        got, want = np.stack([got.real, got.imag]), np.stack([want.real, want.imag])
    assert got.shape == want.shape
    if "brian2" in type(u.ms).__module__ and "20 is 20" not in what:
        np.testing.assert_array_max_ulp(got, want, maxulp=4)
    else:
        assert np.array_equal(got, want), f"{what}: {got} against {want}"


# (call with a quantity of the wrong dimension, argument named, identifier)
REFUSED = [
    (lambda u: eifstdp.simparams(tauPlus=20 * u.mV), "tauPlus", "ms", "simparams:badValue"),
    (lambda u: eifstdp.plastnet(SMALL, 5, np.full(3, 2.0) * u.nA, np.full(3, 16.0), np.zeros((3, 3))), "bias",
     "uA/cm^2", "plastnet:badInput"),
    (lambda u: eifstdp.plastnet(SMALL, 3 * u.ms, np.full(3, 2.0), np.full(3, 16.0), np.zeros((3, 3))), "seed",
     "plain number", "plastnet:badInput"),
    (lambda u: eifstdp.isi_transform(SP, 2.3, 16.0 * u.mV, [0.01]), "sigma2", "mV^2", "eif_isi_transform:badInput"),
    (lambda u: eifstdp.spike_correlogram(SPIKES, 1, 2, 5 * u.mV, 2, 50, 160), "max_lag", "ms",
     "spike_correlogram:badInput"),
]


@pytest.mark.parametrize("call, name, unit, identifier", REFUSED, ids=[row[1] for row in REFUSED])
def test_wrong_dimension_is_refused_naming_both_units(u, call, name, unit, identifier):
    with pytest.raises(eifstdp.BadInputError) as raised:
        call(u)
    message = str(raised.value)
    assert raised.value.identifier == identifier
    assert f" {name} must be " in message and unit in message and "quantity in " in message, message


def test_every_argument_and_parameter_has_a_unit():
    """An argument without a row in the units table takes no quantity with a
    unit (the switches above): every other argument must have its unit."""
    functions = [getattr(eifstdp, name) for name in eifstdp.__all__ if inspect.isfunction(getattr(eifstdp, name))]
    missing = {f"{f.__name__}({p})" for f in functions for p in inspect.signature(f).parameters
               if p not in _units.UNITS and p not in ("named", "progress", "spikes", "refractory", "snapshots",
                                                        "shot_noise", "coupling", "average", "index_base", "state", "synapses",
                                                        "report", "neuron", "single_neuron", "network")}
    missing |= {entry.name for table in _table.TABLES.values() for entry in table if entry.name not in _units.UNITS}
    missing -= {"discrete(ramp)", "discrete(exponential)"}  # words, like the switches
    assert not missing, f"no unit in eifstdp._units.UNITS for {sorted(missing)}"


def test_import_stays_light():
    done = subprocess.run([sys.executable, "-c", "import sys, eifstdp; "
                           "print(sorted(m for m in ('brian2', 'pint', 'quantities', 'neo', 'scipy') "
                           "if m in sys.modules))"], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "[]"


@pytest.mark.parametrize("library", ["quantities", "pint"])
def test_angular_frequency_is_not_taken_for_cycles(library):
    """pint and quantities hold radians as dimensionless: rad/s would pass as
    Hz, 2*pi off. (Brian2 keeps no radians: its rad/s is 1/s.)"""
    try:
        module = importlib.import_module(library)
    except ImportError:
        pytest.skip(f"{library} is not installed (Debian's {LIBRARIES[library]})")
    units = module.UnitRegistry() if library == "pint" else module
    with pytest.raises(eifstdp.BadInputError, match="freqs must be in cycles per ms .* angular frequency"):
        eifstdp.isi_transform(SP, 2.3, 16.0, np.array([10.0]) * units.rad / units.s)


def test_quantity_of_a_library_not_read_is_refused():
    """An astropy quantity is an ndarray whose numbers numpy would take
    without their unit: refused, not read."""
    quantity = type("Quantity", (np.ndarray,), {"__module__": "astropy.units.quantity"})
    tau = np.asarray(0.02).view(quantity)
    with pytest.raises(eifstdp.BadInputError, match="tauPlus is a quantity of astropy"):
        eifstdp.simparams(tauPlus=tau)
