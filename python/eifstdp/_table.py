"""The one table of parameter names, positions, defaults and domains.

``parameter_table.txt`` is the file that the Octave constructors
``simparams.m`` and ``solverparams.m`` read too (``matlab/private`` in the
source tree, beside this module once built or installed), so both hosts
refuse and accept the same vectors.
"""

from __future__ import annotations

import math
import re
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Mapping, Optional, Sequence, Tuple

import numpy as np

_TABLE_FILE = Path(__file__).with_name("parameter_table.txt")
_COMPARISON = re.compile(r"^(<=|>=|<|>)(.+)$")


@dataclass(frozen=True)
class Entry:
    """One named entry of a parameter vector (``index`` is 1-based)."""

    index: int
    name: str
    default: float
    domain: Tuple[str, ...]
    meaning: str


def _read_table(path: Path) -> Dict[str, List[Entry]]:
    tables: Dict[str, List[Entry]] = {"sim": [], "solver": []}
    for number, raw in enumerate(path.read_text().splitlines(), start=1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        parts = line.split(None, 5)
        if len(parts) != 6 or parts[0] not in tables:
            raise RuntimeError(f"{path} line {number} cannot be read: {line}")
        vector, index, name, default, domain, meaning = parts
        tables[vector].append(Entry(int(index), name, float(default), tuple(domain.split(",")), meaning))
    return tables


TABLES = _read_table(_TABLE_FILE)
VECTOR_LENGTHS = {"sim": 35, "solver": 13}


def _holds(condition: str, value: float, vector: np.ndarray, entries: Sequence[Entry]) -> Tuple[bool, str]:
    if condition == "finite":
        return math.isfinite(value), "finite"
    if condition == "whole":
        return math.isfinite(value) and value == math.trunc(value), "a whole number"
    match = _COMPARISON.match(condition)
    if match is None:
        raise RuntimeError(f"unknown condition {condition!r} in {_TABLE_FILE}")
    op, bound = match.groups()
    wanted = f"{op} {bound}"
    try:
        limit = float(bound)
    except ValueError:
        other = next(e for e in entries if e.name == bound)
        limit = float(vector[other.index - 1])
        wanted = f"{op} {bound} ({limit:g})"
    ok = {"<": value < limit, "<=": value <= limit, ">": value > limit, ">=": value >= limit}[op]
    return ok, wanted


def check_domains(vector: np.ndarray, kind: str, caller: str) -> None:
    """Raises ``ValueError("<caller>:badValue: ...")`` for the first entry of
    ``vector`` outside its domain."""
    entries = TABLES[kind]
    for entry in entries:
        value = float(vector[entry.index - 1])
        for condition in entry.domain:
            ok, wanted = _holds(condition, value, vector, entries)
            if not ok:
                raise ValueError(
                    f"{caller}:badValue: {entry.name} (element {entry.index}) must be {wanted}, got {value:g}"
                )


def defaults(kind: str) -> np.ndarray:
    vector = np.zeros(VECTOR_LENGTHS[kind])
    for entry in TABLES[kind]:
        vector[entry.index - 1] = entry.default
    return vector


def set_named(vector: np.ndarray, kind: str, caller: str, named: Mapping[str, object]) -> None:
    """Sets the entries named in ``named`` (any case); raises
    ``TypeError("<caller>:unknownName: ...")`` or ``<caller>:badValue``."""
    by_lower = {e.name.lower(): e for e in TABLES[kind]}
    seen: Dict[str, str] = {}
    for given, value in named.items():
        entry = by_lower.get(given.lower())
        if entry is None:
            known = ", ".join(e.name for e in TABLES[kind])
            raise TypeError(f"{caller}:unknownName: unknown parameter {given!r}; known: {known}")
        if entry.name in seen:
            raise TypeError(f"{caller}:badArguments: {entry.name} is given twice ({seen[entry.name]!r}, {given!r})")
        seen[entry.name] = given
        vector[entry.index - 1] = real_scalar_value(value, f"{caller}:badValue: {entry.name}")


def real_scalar_value(value: object, what: str) -> float:
    """A real number from a Python or numpy scalar (or one-element array)."""
    array = _as_array(value, what)
    if array.dtype.kind not in "fiu" or array.size != 1:
        shown = f"an integer of {value.bit_length()} bits" if isinstance(value, int) and abs(value) > 10**15 else repr(value)
        shown = shown.replace("\n", " ")
        raise TypeError(f"{what} must be a real numeric scalar, got {shown if len(shown) <= 60 else shown[:57] + '...'}")
    return float(array.reshape(-1)[0])


def _as_array(value: object, what: str) -> np.ndarray:
    """numpy.asarray of a value, refusing a masked array with masked entries
    and a ragged sequence with the caller's identifier."""
    if isinstance(value, np.ma.MaskedArray):
        if np.ma.getmaskarray(value).any():
            raise ValueError(f"{what} is a masked array with masked entries; fill them first (.filled(value))")
        value = np.ma.getdata(value)
    try:
        return np.asarray(value)
    except (ValueError, TypeError):
        raise ValueError(f"{what} must be a rectangular array of real numbers, not a ragged sequence") from None


def index(kind: str) -> Dict[str, int]:
    """0-based positions by name."""
    return {e.name: e.index - 1 for e in TABLES[kind]}


def table_text(kind: str) -> str:
    """The table as a numpydoc-friendly block for docstrings: a reST simple
    table, which reads as a plain table in help() too."""
    header = ("Index", "Name", "Default", "Domain", "Meaning")
    cells = [(str(e.index), e.name, f"{e.default:g}", ",".join(e.domain), e.meaning) for e in TABLES[kind]]
    widths = [max(len(row[k]) for row in [header, *cells]) for k in range(5)]
    border = "    " + "  ".join("=" * w for w in widths)

    def line(row):
        return "    " + "  ".join([row[0].rjust(widths[0]), *(row[k].ljust(widths[k]) for k in (1, 2, 3))] +
                                  [row[4]]).rstrip()

    return "\n".join([border, line(header), border, *(line(row) for row in cells), border])


def from_base(base: Optional[object], kind: str, caller: str) -> np.ndarray:
    """The starting vector: the defaults, a copy of ``base`` or, for the
    solvers, the neuron of a SimParams vector."""
    if base is None:
        return defaults(kind)
    array = _as_array(base, f"{caller}:badBase: the base vector")
    if array.dtype.kind not in "fiu":
        raise TypeError(f"{caller}:badBase: a starting vector must be real numbers, got dtype {array.dtype}")
    flat = array.astype(np.float64).reshape(-1, order="F")
    if kind == "sim":
        if flat.size < 35:
            raise ValueError(f"{caller}:badBase: a starting vector must have at least 35 elements, it has {flat.size}")
        return flat.copy()
    vector = defaults("solver")
    if flat.size >= 35:
        # The neuron of SimParams, whose order is gL deltaT vT eL cm vTh vRe tRef.
        vector[[0, 2, 3, 4, 1, 5, 8, 9]] = flat[:8]
    elif flat.size >= 13:
        vector = flat[:13].copy()
    else:
        raise ValueError(
            f"{caller}:badBase: a starting vector needs 13 (SolverParams) or 35 (SimParams) elements, "
            f"it has {flat.size}"
        )
    return vector
