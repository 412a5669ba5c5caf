"""Physical quantities in, plain numbers in the toolkit's units out.

Every argument of every public function (and every named entry of the
parameter constructors) has one unit in ``UNITS`` below. A plain number is
taken as given, in that unit. A quantity of Brian2, ``quantities`` (neo's
spike trains are such quantities) or ``pint`` is converted to that unit by
its own library; a quantity of another dimension is refused with the
module's identifier, naming the argument and both units. Nothing strips a
unit in silence: ``numpy.asarray`` of a Brian2 quantity would give its SI
value (20 ms as 0.02), which is why every argument passes through here.

The libraries are recognised by the modules their classes come from and
used through ``sys.modules`` only, so ``import eifstdp`` imports none of
them: a quantity can only exist once its library has been imported.

The toolkit's units: ms, mV, conductances per area in mS/cm^2,
capacitances in uF/cm^2 and currents in uA/cm^2 (= mV/ms with cm = 1).
A current given per capacitance (mV/ms) and a leak conductance given as a
rate (1/ms), the forms of models written as dv/dt = ..., are multiplied by
the call's cm (in uF/cm^2), which leaves them as they are for cm = 1.
"""

from __future__ import annotations

import functools
import inspect
import math
import sys
from dataclasses import dataclass
from typing import Any, Callable, Dict, Mapping, Optional

import numpy as np


@dataclass(frozen=True)
class Unit:
    """A unit of the toolkit: its name in messages and its expression, which
    all three libraries parse (Brian2 from its own unit names)."""

    name: str
    expression: str
    per_capacitance: Optional["Unit"] = None  # the form divided by cm, accepted too


MS = Unit("ms", "ms")
MV = Unit("mV", "mV")
MV2 = Unit("mV^2", "mV**2")
PER_MS = Unit("1/ms", "1/ms")
CYCLES_PER_MS = Unit("cycles per ms (1/ms; 0.01 is 10 Hz)", "1/ms")
PER_MV = Unit("1/mV", "1/mV")
MS_PER_MV = Unit("ms/mV", "ms/mV")
CAPACITANCE = Unit("uF/cm^2", "uF/cm**2")
CONDUCTANCE = Unit("mS/cm^2", "mS/cm**2", per_capacitance=PER_MS)
CURRENT = Unit("uA/cm^2", "uA/cm**2", per_capacitance=Unit("mV/ms", "mV/ms"))
NUMBER = Unit("a plain number", "1")

#: The unit of every argument and of every named parameter entry, by name.
#: An argument not listed here takes no quantity at all (only plain numbers).
UNITS: Dict[str, Unit] = {
    # SimParams and SolverParams entries (the parameter table's names)
    "gL": CONDUCTANCE, "cm": CAPACITANCE, "deltaT": MV, "vT": MV, "eL": MV, "vTh": MV, "vRe": MV, "vLb": MV,
    "dV": MV, "eSyn": MV, "tRef": MS, "tMax": MS, "tBurn": MS, "dt": MS, "tauSynA": MS, "tauSynB": MS,
    "tauMinus": MS, "tauPlus": MS, "maxLag": MS, "binWidth": MS, "snapInterval": MS, "integralScale": MS,
    "wMax": CURRENT, "etaPlus": CURRENT, "etaMinus": CURRENT,
    "inputCorr": NUMBER, "nA": NUMBER, "nB": NUMBER, "gSynScale": NUMBER,
    # arguments of the modules
    "sim_params": NUMBER, "solver_params": NUMBER, "base": NUMBER, "seed": NUMBER, "m": NUMBER, "n": NUMBER,
    "bias": CURRENT, "noise_d": MV2, "w0": CURRENT, "mu_in": CURRENT, "mu_amp": CURRENT, "sigma2": MV2,
    "g_in": CONDUCTANCE, "w_grid": CONDUCTANCE, "r0": PER_MS, "p0": PER_MV, "p_unit": MS_PER_MV,
    "freqs": CYCLES_PER_MS, "dv": MV, "v_lb": MV, "pairs": NUMBER, "damping": NUMBER, "tolerance": NUMBER,
    "max_iterations": NUMBER, "threads": NUMBER, "order": NUMBER,
    "times": MS, "max_step": MS, "replicas": NUMBER, "weight_step": NUMBER,
    # arguments of the estimators and of the spike-train helpers
    "spikes": MS, "a": NUMBER, "b": NUMBER, "neurons": NUMBER, "max_lag": MS, "bin_width": MS,
    "t_start": MS, "t_end": MS, "t_stop": MS, "window": MS, "f_max": CYCLES_PER_MS, "corrs": NUMBER, "rates": PER_MS,
    "theory": NUMBER, "pair_index": NUMBER, "n_neurons": NUMBER,
}


class _Mismatch(Exception):
    """The quantity has another dimension; args[0] names its unit."""


# Libraries of quantities that are not read: their quantities are refused,
# since numpy.asarray would strip their unit.
_UNREAD = ("astropy", "unyt")


def _library(value: object) -> Optional[str]:
    """'brian2', 'quantities' or 'pint' for a quantity (or unit) of that
    library (or the name of one in _UNREAD), None for anything else; read
    from the classes' modules, so no library is imported to ask."""
    return _library_of_type(type(value))


@functools.lru_cache(maxsize=256)
def _library_of_type(cls: type) -> Optional[str]:
    for base in cls.__mro__:
        top = (getattr(base, "__module__", None) or "").partition(".")[0]
        if top in ("brian2", "quantities", "pint") or top in _UNREAD:
            return top
    return None


def _brian2_value(value: Any, unit: Unit) -> np.ndarray:
    units = sys.modules["brian2.units"]
    names = {name: getattr(units, name) for name in ("ms", "mV", "uA", "uF", "mS", "cm")}
    target = eval(unit.expression, {"__builtins__": {}}, names)  # noqa: S307 - expressions of UNITS only
    dim = getattr(value, "dim", None)
    if dim is None:
        raise _Mismatch(type(value).__name__)
    same = bool(getattr(value, "is_dimensionless", False)) if unit is NUMBER else dim == target.dim
    if not same:
        raise _Mismatch(str(dim))
    return np.array(value / target, dtype=np.float64)


def _quantities_value(value: Any, unit: Unit) -> np.ndarray:
    expression = "dimensionless" if unit is NUMBER else unit.expression
    try:
        converted = value.rescale(expression)
    except ValueError:
        raise _Mismatch(value.dimensionality.string) from None
    return np.array(converted.magnitude, dtype=np.float64)


def _pint_value(value: Any, unit: Unit) -> np.ndarray:
    if not hasattr(value, "magnitude"):  # a unit alone: one of it
        value = value._REGISTRY.Quantity(1, value)
    expression = "dimensionless" if unit is NUMBER else unit.expression
    try:
        converted = value.to(expression)
    except Exception as error:  # pint's DimensionalityError, a TypeError
        if type(error).__name__ != "DimensionalityError":
            raise
        raise _Mismatch(f"{value.units:~}" or "dimensionless") from None
    return np.array(converted.magnitude, dtype=np.float64)


_CONVERTERS: Dict[str, Callable[[Any, Unit], np.ndarray]] = {
    "brian2": _brian2_value, "quantities": _quantities_value, "pint": _pint_value}


def _plain_quantity(value: object, library: str, unit: Unit, module: str, name: str, kind: str,
                    cm: Callable[[], float]):
    if library in _UNREAD:
        raise ValueError(f"{module}:{kind}: {name} is a quantity of {library}, which this package does not read: "
                         f"give a plain number in {unit.name} or a Brian2, quantities or pint quantity")
    convert = _CONVERTERS[library]
    if unit is CYCLES_PER_MS and "rad" in _unit_text(value, library):
        raise ValueError(f"{module}:{kind}: {name} must be in cycles per ms (Hz), got an angular frequency "
                         f"({_unit_text(value, library)}); divide it by 2*pi first")
    try:
        number = convert(value, unit)
    except _Mismatch as mismatch:
        if unit.per_capacitance is None:
            raise _refusal(module, name, kind, unit, library, str(mismatch)) from None
        try:
            number = convert(value, unit.per_capacitance) * cm()
        except _Mismatch:
            raise _refusal(module, name, kind, unit, library, str(mismatch)) from None
    return float(number) if number.ndim == 0 else number


def _unit_text(value: Any, library: str) -> str:
    """The unit as its library writes it (radians survive here, where
    pint and quantities treat them as dimensionless)."""
    if library == "pint":
        return str(getattr(value, "units", value))
    if library == "quantities":
        return str(value.dimensionality.string)
    return str(getattr(value, "dim", ""))


def _refusal(module: str, name: str, kind: str, unit: Unit, library: str, theirs: str) -> ValueError:
    wanted = unit.name if unit is NUMBER else f"{unit.name} (or a plain number in {unit.name})"
    if unit.per_capacitance is not None:
        wanted = f"{unit.name} or {unit.per_capacitance.name} (or a plain number in {unit.name})"
    return ValueError(f"{module}:{kind}: {name} must be {wanted}, got a {library} quantity in {theirs}")


def plain(value: object, module: str, name: str, kind: str = "badInput",
          cm: Callable[[], float] = lambda: 1.0, nested: bool = False) -> object:
    """``value`` with any quantity in it converted to the unit of ``name``
    (a float for a scalar quantity, a float64 array otherwise); a value
    without quantities is returned as it is. Lists and tuples are looked
    into (a list of spike trains, say), the values of a mapping (Brian2's
    spike trains by neuron) and arrays of objects too."""
    library = _library(value)
    unit = UNITS.get(name, NUMBER)
    if library is not None:
        if name == "spikes" and not nested:
            raise ValueError(f"{module}:{kind}: spikes with a unit ({library}) must be trains per neuron, a list "
                             f"or mapping of times: the 2-by-S array holds neuron indices in its row 2")
        return _plain_quantity(value, library, unit, module, name, kind, cm)
    if isinstance(value, Mapping):
        if any(_holds_quantity(item) for item in value.values()):
            return {key: plain(item, module, name, kind, cm, True) for key, item in value.items()}
        return value
    if isinstance(value, (list, tuple)) or (isinstance(value, np.ndarray) and value.dtype == object):
        items = list(value.flat) if isinstance(value, np.ndarray) else value
        if any(_holds_quantity(item) for item in items):
            converted = [plain(item, module, name, kind, cm, True) for item in items]
            if isinstance(value, np.ndarray):
                return np.array(converted, dtype=object).reshape(value.shape)
            return type(value)(converted) if isinstance(value, tuple) else converted
    return value


_PLAIN_TYPES = (float, int, bool, complex, str, type(None))


def _holds_quantity(value: object) -> bool:
    """Whether a quantity is in value, a list, tuple or mapping of them (a
    list of lists of floats is looked through at about 30 ns an item)."""
    if type(value) in _PLAIN_TYPES:
        return False
    if _library(value) is not None:
        return True
    if isinstance(value, Mapping):
        return any(_holds_quantity(item) for item in value.values())
    if isinstance(value, (list, tuple)):
        if all(type(item) in _PLAIN_TYPES for item in value):
            return False
        return any(_holds_quantity(item) for item in value)
    return False


def plain_entries(named: Dict[str, object], caller: str, cm_default: float) -> Dict[str, object]:
    """The named entries of a constructor call made plain, by their names
    (any case); a current or conductance given per capacitance takes the cm
    of the same call, or ``cm_default`` (the starting vector's)."""
    by_lower = {key.lower(): key for key in UNITS}
    names = {name: by_lower.get(name.lower(), name) for name in named}
    cm_name = next((name for name, key in names.items() if key == "cm"), None)
    cm_value = cm_default
    if cm_name is not None:
        cm_value = plain(named[cm_name], caller, "cm", "badValue")
    result = {}
    for name, value in named.items():
        if name == cm_name:
            result[name] = cm_value
        elif names[name] in UNITS:
            result[name] = plain(value, caller, names[name], "badValue",
                                 cm=lambda: float(np.asarray(cm_value, dtype=float)))
        else:
            result[name] = value  # an unknown name: the table says so
    return result


def _cm_of(params: object, position: int) -> Callable[[], float]:
    """The cm of a call's parameter vector, read only when a value needs it."""

    def cm() -> float:
        try:
            vector = np.asarray(params, dtype=np.float64).reshape(-1)
        except (TypeError, ValueError):
            return math.nan  # the function refuses the vector itself, before the currents
        return float(vector[position]) if vector.size > position else math.nan

    return cm


# The parameter vector of each function whose cm converts currents given per capacitance.
_CM_SOURCE = {"sim_params": 4, "solver_params": 1}


def converts_units(module: str, kind: str = "badInput") -> Callable:
    """Decorates a public function: every argument, by its name in
    ``UNITS``, is made plain before the function sees it. ``**named``
    entries (the constructors) are converted by their own names."""

    def decorate(function: Callable) -> Callable:
        signature = inspect.signature(function)

        @functools.wraps(function)
        def call(*args, **kwargs):
            if not any(_holds_quantity(value) or isinstance(value, np.ndarray) and value.dtype == object
                       for value in (*args, *kwargs.values())):
                return function(*args, **kwargs)
            try:
                bound = signature.bind(*args, **kwargs)
            except TypeError:
                return function(*args, **kwargs)  # let the function say what is wrong
            arguments = bound.arguments
            params_name = next((name for name in _CM_SOURCE if name in arguments), None)
            if params_name is not None:
                arguments[params_name] = plain(arguments[params_name], module, params_name, kind)
                cm = _cm_of(arguments[params_name], _CM_SOURCE[params_name])
            else:
                cm = lambda: 1.0  # noqa: E731
            for name, value in arguments.items():
                if signature.parameters[name].kind is inspect.Parameter.VAR_KEYWORD:
                    continue
                arguments[name] = plain(value, module, name, kind, cm)
            return function(*bound.args, **bound.kwargs)

        return call

    return decorate
