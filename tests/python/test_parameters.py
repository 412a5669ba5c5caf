"""One table of names, positions, defaults and domains: the Python and Octave
constructors read it, the help texts list it, and both hosts build and
refuse the same vectors."""

from __future__ import annotations

import re

import numpy as np
import pytest

import eifstdp
from eifstdp import _table
from conftest import SOURCE_DIR, assert_same_bits


@pytest.mark.parametrize("kind, help_file", [("sim", "simparams.m"), ("solver", "solverparams.m")])
def test_the_octave_help_table_lists_the_table(kind, help_file):
    text = (SOURCE_DIR / "matlab" / help_file).read_text()
    for entry in _table.TABLES[kind]:
        row = re.search(rf"^%\s+{entry.index}\s+{entry.name}\s+(\S+)\s+(\S+)\s", text, re.MULTILINE)
        assert row, f"help {help_file} has no row for {entry.name} at {entry.index}"
        assert float(row.group(1)) == entry.default and row.group(2) == ",".join(entry.domain), entry.name


def test_names_land_at_their_positions_and_nowhere_else():
    for kind, build, index in [("sim", eifstdp.simparams, eifstdp.SIM_INDEX),
                               ("solver", eifstdp.solverparams, eifstdp.SOLVER_INDEX)]:
        base = build()
        for entry in _table.TABLES[kind]:
            assert index[entry.name] == entry.index - 1 and base[entry.index - 1] == entry.default
            # A value beside the default, inside every domain of the defaults.
            value = 7 if entry.name in ("nA", "nB") else np.nextafter(entry.default, np.inf if entry.default <= 0 else -np.inf)
            if entry.name == "etaMinus":
                value = np.nextafter(entry.default, -np.inf)
            changed = build(**{entry.name.upper(): value})
            assert np.flatnonzero(changed != base).tolist() == [entry.index - 1], entry.name


def test_a_base_vector_and_the_neuron_of_simparams():
    P = eifstdp.simparams(gL=0.05, deltaT=2, vT=-50, eL=-65, cm=2, vTh=-20, vRe=-60, tRef=3, tMax=999)
    assert eifstdp.simparams(P, dt=0.2)[eifstdp.SIM_INDEX["tMax"]] == 999
    sp = eifstdp.solverparams(P)
    for name in ["gL", "deltaT", "vT", "eL", "cm", "vTh", "vRe", "tRef"]:
        assert sp[eifstdp.SOLVER_INDEX[name]] == P[eifstdp.SIM_INDEX[name]], name
    assert_same_bits(eifstdp.solverparams(sp), sp, "solverparams(sp)")


# (constructor, named values): each refused by both hosts with badValue.
REFUSALS = [
    ("simparams", {"tRef": 0.05}), ("simparams", {"dt": 5, "tMax": 4}), ("simparams", {"gL": 0}),
    ("simparams", {"cm": -1}), ("simparams", {"deltaT": np.nan}), ("simparams", {"vT": np.nan}),
    ("simparams", {"vTh": np.inf}), ("simparams", {"inputCorr": 1.01}), ("simparams", {"inputCorr": -0.1}),
    ("simparams", {"tBurn": -1}), ("simparams", {"tBurn": 2001}), ("simparams", {"nA": 2.5}),
    ("simparams", {"nB": -1}), ("simparams", {"tauSynA": 0}), ("simparams", {"etaMinus": 0.001}),
    ("simparams", {"etaPlus": -0.001}), ("simparams", {"wMax": -0.5}), ("simparams", {"vRe": -30}),
    ("simparams", {"binWidth": 0}), ("simparams", {"snapInterval": 0}),
    ("simparams", {"maxLag": 0}), ("solverparams", {"dV": 0}), ("solverparams", {"vRe": -100.5}), ("solverparams", {"vRe": -30}),
    ("solverparams", {"vLb": -30}), ("solverparams", {"tRef": -1}), ("solverparams", {"integralScale": 0}),
    ("solverparams", {"gL": np.nan}), ("solverparams", {"eSyn": np.inf}),
]
ACCEPTED = [
    ("simparams", {"tRef": 0.1}), ("simparams", {"inputCorr": 1}), ("simparams", {"tBurn": 2000}),
    ("simparams", {"snapInterval": np.inf}), ("simparams", {"tauSynB": np.inf}), ("simparams", {"etaMinus": 0}),
    ("solverparams", {"tRef": 0}), ("solverparams", {"gSynScale": -1}), ("solverparams", {"vRe": -100}),
]


def _python_outcome(constructor, named):
    try:
        getattr(eifstdp, constructor)(**named)
    except ValueError as error:
        return str(error).split(":")[1]
    return "ok"


def _octave_value(v):
    return "NaN" if np.isnan(v) else ("Inf" if v == np.inf else ("-Inf" if v == -np.inf else repr(float(v))))


def test_both_hosts_refuse_and_accept_the_same_values(octave, tmp_path):
    cases = REFUSALS + ACCEPTED
    lines = ["function octave_script()", "  fid = fopen('outcomes.txt', 'w');"]
    for constructor, named in cases:
        args = ", ".join(f"'{k}', {_octave_value(v)}" for k, v in named.items())
        lines.append(f"  try, {constructor}({args}); fprintf(fid, 'ok\\n');"
                     " catch err, fprintf(fid, '%s\\n', err.identifier); end")
    lines += ["  fclose(fid);", "end"]
    octave.run("\n".join(lines), tmp_path)
    octave_outcomes = [line.split(":")[-1] for line in (tmp_path / "outcomes.txt").read_text().split()]
    python_outcomes = [_python_outcome(c, n) for c, n in cases]
    expected = ["badValue"] * len(REFUSALS) + ["ok"] * len(ACCEPTED)
    assert python_outcomes == expected
    assert octave_outcomes == expected


def test_what_the_constructors_refuse_beyond_domains():
    with pytest.raises(TypeError, match="^simparams:unknownName: unknown parameter 'tmaxx'"):
        eifstdp.simparams(tmaxx=1)
    with pytest.raises(TypeError, match="^simparams:badArguments: tMax is given twice"):
        eifstdp.simparams(tMax=1, TMAX=2)
    with pytest.raises(TypeError, match="^solverparams:badValue: dV must be a real numeric scalar"):
        eifstdp.solverparams(dV=[0.1, 0.2])
    with pytest.raises(ValueError, match="^simparams:badBase"):
        eifstdp.simparams(np.zeros(10))
    with pytest.raises(ValueError, match=r"^simparams:badValue: gL \(element 1\) must be > 0, got 0"):
        eifstdp.simparams(np.zeros(35))
    with pytest.raises(ValueError, match="^solverparams:badBase"):
        eifstdp.solverparams(np.zeros(5))


def _outside(condition, vector, entries, whole=False):
    """A value that breaks the condition, with the other entries unchanged
    (a whole step away for whole numbers, which the kernel truncates)."""
    if condition == "finite":
        return np.inf
    op, bound = re.match(r"^(<=|>=|<|>)(.+)$", condition).groups()
    try:
        limit = float(bound)
    except ValueError:
        limit = vector[next(e.index for e in entries if e.name == bound) - 1]
    below, above = (limit - 1, limit + 1) if whole else (np.nextafter(limit, -np.inf), np.nextafter(limit, np.inf))
    return {">": limit, "<": limit, ">=": below, "<=": above}[op]


def _kernel_cases():
    # "whole" is the constructors' own: plastnet truncates block sizes.
    for kind in ("sim", "solver"):
        for entry in _table.TABLES[kind]:
            for condition in entry.domain:
                if condition != "whole":
                    yield pytest.param(kind, entry, condition, id=f"{kind}-{entry.name}-{condition}")


@pytest.mark.parametrize("kind, entry, condition", list(_kernel_cases()))
def test_the_kernels_refuse_what_the_table_refuses(kind, entry, condition):
    """The table and the kernels' own checks cannot drift apart: a value just
    outside a domain of the table is refused by the module, naming the entry."""
    vector = _table.defaults(kind)
    vector[entry.index - 1] = _outside(condition, vector, _table.TABLES[kind], "whole" in entry.domain)
    if kind == "sim":
        n = 100
        call = lambda: eifstdp.plastnet(vector, 1, np.ones(n), np.ones(n), np.zeros((n, n)))
    else:
        call = lambda: eifstdp.stationary(vector, 0.0, 2.0, 16.0, np.zeros(10 ** 6))
    with pytest.raises(ValueError, match=":badInput: ") as refused:
        call()
    assert entry.name in str(refused.value)
