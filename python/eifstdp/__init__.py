"""eifstdp: networks of exponential integrate-and-fire neurons with STDP,
and their single-neuron Fokker-Planck theory, from Python.

The same kernels as the Octave/MATLAB modules, with the same bits:

===========================  ================================================================
``plastnet``                 stochastic two-block EIF network with additive STDP
``plastnet_uniform``         uniform deviates of plastnet's generator (masks, weights)
``stationary``               stationary rate, density and flux (``eif_stationary``)
``isi_transform``            Fourier transform of the ISI density (``eif_isi_transform``)
``linear_response``          linear rate response (``eif_linear_response``)
``discrete``                 the time-stepped simulation's neuron, exactly (``eif_discrete``)
``plastnet_theory``          linear-response theory of a plastnet network
``plastnet_trajectory``      predicted time course of plastnet's weights under STDP
``simparams``                the SimParams vector from named values
``solverparams``             the SolverParams vector from named values
``spike_correlogram``        covariance density of two neurons from spike times
``spike_power``              power spectra of spike trains over windows
``spike_count_correlation``  correlation of two neurons' counts in windows
``plastnet_covariance``      plastnet's correlograms on the counted span
``count_covariance_theory``  the count covariance in windows from the theory
``spike_trains``             plastnet's spikes as one array of times per neuron
``to_neo``                   the same as neo SpikeTrains (needs neo)
===========================  ================================================================

Units: times in ms, potentials in mV, cm = 1 (currents and weights in
mV/ms); rates come back per ms, frequencies go in as cycles per ms. Every
argument also takes a quantity of Brian2, ``quantities`` or ``pint``,
converted to these units (``tauPlus=20*ms`` is 20); one of another
dimension is refused with ``<module>:badInput`` naming both units.
Errors are classes of the package, each a subclass of :class:`Error`
with ``.identifier`` equal to the Octave module's and a message that starts
with it, and of the built-in exception of its kind:

========================  ======================  ===========================
``BadInputError``         ``ValueError``          ``<module>:badInput`` (and
                                                  the constructors' kinds)
``BadInputTypeError``     ``BadInputError``,      the same, about an
                          ``TypeError``           argument's type
``OutOfMemoryError``      ``MemoryError``         ``<module>:outOfMemory``
``InterruptedError``      ``KeyboardInterrupt``   ``<module>:interrupted``
                                                  (Ctrl-C)
``NoFixedPointError``     ``RuntimeError``        ``plastnet_theory:noFixedPoint``
========================  ======================  ===========================

``eifstdp.InterruptedError`` is not Python's built-in InterruptedError (an
OSError); :class:`Error` derives from BaseException, so that
``except Exception`` lets Ctrl-C through while it catches the others.

Array arguments may be numpy masked arrays only without masked entries:
one with masked entries is refused (``<module>:badInput``, "fill them
first"), since what lies beneath a mask is no value; fill it as the
model needs, e.g. ``w0.filled(0)`` for "no synapse". Whole-number options
take ints or floats without a fractional part, as in Octave; 2.5 is
refused, not truncated.
"""

from __future__ import annotations

import numbers
import warnings
from typing import NamedTuple, Optional

import numpy as np

from . import _checks, _core, _errors, _progress, _spiketrains, _table, _units
from ._errors import BadInputError, BadInputTypeError, Error, InterruptedError, NoFixedPointError, OutOfMemoryError
from ._version import __version__
from ._errors import SeedWarning
from ._spiketrains import spike_trains, to_neo
from .estimators import (CorrelogramResult, CountCorrelationResult, CountCovarianceResult, CovarianceResult,
                         PowerResult, count_covariance_theory, plastnet_covariance, spike_correlogram,
                         spike_count_correlation, spike_power)
from .sweep import SweepFailure, SweepTable, sweep

__all__ = [
    "plastnet", "plastnet_uniform", "stationary", "isi_transform", "linear_response", "simparams", "solverparams",
    "plastnet_theory", "plastnet_trajectory", "discrete",
    "PlastnetResult", "StationaryResult", "IsiTransformResult", "LinearResponseResult", "TheoryResult", "TrajectoryResult",
    "DiscreteResult",
    "SIM_INDEX", "SOLVER_INDEX",
    "Error", "BadInputError", "BadInputTypeError", "OutOfMemoryError", "InterruptedError", "NoFixedPointError",
    "SeedWarning", "spike_trains", "to_neo",
    "spike_correlogram", "spike_power", "spike_count_correlation", "plastnet_covariance", "count_covariance_theory",
    "CorrelogramResult", "PowerResult", "CountCorrelationResult", "CovarianceResult", "CountCovarianceResult",
]

#: 0-based positions of the named SimParams entries, e.g. ``P[SIM_INDEX["tBurn"]]``.
SIM_INDEX = _table.index("sim")
#: 0-based positions of the named SolverParams entries.
SOLVER_INDEX = _table.index("solver")


def _with_tables(function):
    function.__doc__ = function.__doc__.replace("{sim_table}", _table.table_text("sim")).replace(
        "{solver_table}", _table.table_text("solver")
    )
    return function


# --- parameter constructors ------------------------------------------------------


@_errors.raises_package_errors("simparams")
@_units.converts_units("simparams", "badBase")
@_with_tables
def simparams(base=None, /, **named) -> np.ndarray:
    """The SimParams vector of :func:`plastnet` from named values.

    Parameters
    ----------
    base : array_like, optional
        A vector of at least 35 entries to start from instead of the
        defaults (handy in sweeps).
    **named : float
        Entries by name (any case), e.g. ``tMax=10000, inputCorr=0.2``.

    Returns
    -------
    numpy.ndarray
        float64 vector of 35 entries. ``SIM_INDEX[name]`` is the 0-based
        position of an entry (the 1-based index of the table minus one).

    Raises
    ------
    TypeError
        ``simparams:unknownName`` for a name not in the table,
        ``simparams:badValue`` for a value that is not a real scalar.
    ValueError
        ``simparams:badValue`` when an entry (of ``base`` too) is outside its
        domain; ``simparams:badBase`` for a short ``base``.

    Notes
    -----
    Units: ms, mV, cm = 1 (currents and weights in mV/ms). The table below
    (1-based index as in Octave's ``simparams``) is read from the same file
    as Octave's; a domain lists conditions that must all hold ("whole": a
    whole number; comparisons with a number or another entry). Entries 9-13,
    22, 24-26, 31 and 32 are not read by plastnet and are 0. plastnet also
    needs nA + nB >= 3.

{sim_table}

    Examples
    --------
    >>> P = simparams(tMax=10000, inputCorr=0.2, nA=80, nB=20)
    >>> P = simparams(P, etaMinus=-0.006)
    >>> float(P[SIM_INDEX["tMax"]])
    10000.0
    """
    vector = _table.from_base(base, "sim", "simparams")
    named = _units.plain_entries(named, "simparams", float(vector[4]))
    _table.set_named(vector, "sim", "simparams", named)
    _table.check_domains(vector, "sim", "simparams")
    return vector


@_errors.raises_package_errors("solverparams")
@_units.converts_units("solverparams", "badBase")
@_with_tables
def solverparams(base=None, /, **named) -> np.ndarray:
    """The SolverParams vector of the solvers from named values.

    Parameters
    ----------
    base : array_like, optional
        A SolverParams vector (13 entries) to start from, or a SimParams
        vector (35 entries), whose neuron (gL, cm, deltaT, vT, eL, vTh, vRe,
        tRef) it takes with the default grid.
    **named : float
        Entries by name (any case), e.g. ``dV=0.005``.

    Returns
    -------
    numpy.ndarray
        float64 vector of 13 entries; ``SOLVER_INDEX[name]`` is the 0-based
        position of an entry. The order differs from SimParams (cm second).

    Raises
    ------
    TypeError
        ``solverparams:unknownName``, ``solverparams:badValue`` (not a real scalar).
    ValueError
        ``solverparams:badValue`` when an entry is outside its domain;
        ``solverparams:badBase`` for a base of another length.

    Notes
    -----
    Units: ms, mV, cm = 1. Choose vLb low enough that the density vanishes
    there, and vTh, vRe and vLb whole multiples of dV apart so that the
    density integrates to one exactly. 1-based index as in Octave:

{solver_table}

    Examples
    --------
    >>> sp = solverparams(dV=0.005)
    >>> sp = solverparams(simparams(tRef=3))
    """
    vector = _table.from_base(base, "solver", "solverparams")
    named = _units.plain_entries(named, "solverparams", float(vector[1]))
    _table.set_named(vector, "solver", "solverparams", named)
    _table.check_domains(vector, "solver", "solverparams")
    return vector


# --- plastnet -------------------------------------------------------------------


class PlastnetResult(NamedTuple):
    """Outputs of :func:`plastnet`, in the order of the Octave module."""

    z: np.ndarray
    common_noise: np.ndarray
    corrs: np.ndarray
    rates: np.ndarray
    w_snaps: Optional[np.ndarray]

    # Who computed the run (a dict) when the call asked with report=True.
    report = None

    @classmethod
    def __class_getitem__(cls, item):
        # PlastnetResult[None] and PlastnetResult[numpy.ndarray], the types
        # of the stubs (w_snaps None or an array), name this class at run time.
        return cls

    def spike_trains(self, *, index_base: int = 1) -> list:
        """The spike times of each neuron (a list of N arrays, entry i for
        neuron i counted from 0), from ``z`` of a call with ``spikes=True``;
        ``index_base`` is the base of z's row 2 (that of the call)."""
        return spike_trains(self.z, self.rates.shape[0], index_base=index_base)

    def to_neo(self, t_start, t_stop, *, index_base: int = 1) -> list:
        """neo SpikeTrains (ms) of the N neurons, usually with
        ``t_start=tBurn, t_stop=tMax`` (needs neo)."""
        return to_neo(self.z, t_start, t_stop, self.rates.shape[0], index_base=index_base)

    def __reduce__(self):
        # The zero placeholder (a view of one zero) is pickled as its shape,
        # not as the 16*capacity bytes that pickling the view would write.
        shape = _placeholder_shape(self.z)
        return _plastnet_result, (shape if shape is not None else self.z, *self[1:])


def _placeholder_shape(z):
    if isinstance(z, np.ndarray) and z.ndim == 2 and z.strides == (0, 0) and z.size and not z.flags.writeable \
            and z.reshape(-1)[:1].tolist() == [0.0]:
        return z.shape
    return None


def _plastnet_result(z, common_noise, corrs, rates, w_snaps, report=None):
    if isinstance(z, tuple):  # the placeholder's shape
        z = np.broadcast_to(np.zeros((1, 1)), z)
    if report is None:
        return PlastnetResult(z, common_noise, corrs, rates, w_snaps)
    result = _ReportedPlastnetResult(z, common_noise, corrs, rates, w_snaps)
    result.report = report
    return result


class _ReportedPlastnetResult(PlastnetResult):
    """A PlastnetResult of a call with report=True: the same five fields,
    and ``report`` set."""

    def __reduce__(self):
        name, arguments = PlastnetResult.__reduce__(self)
        return name, (*arguments, self.report)


@_errors.raises_package_errors("plastnet")
@_units.converts_units("plastnet")
@_with_tables
def plastnet(sim_params, seed, bias, noise_d, w0, *, progress=False, spikes=False, refractory="time",
             snapshots=True, threads=None, index_base=1, report=False) -> PlastnetResult:
    """Simulate the two-block EIF network with common noise and additive STDP.

    N = nA + nB exponential integrate-and-fire neurons (0 ... nA-1 block A,
    nA ... N-1 block B), forward Euler-Maruyama steps of length dt::

        cm dv/dt = gL (eL - v) + gL deltaT exp((v - vT)/deltaT) + bias + iSyn + noise

    with white noise of intensity ``noise_d[j]``, a share inputCorr of its
    variance common to all neurons; a neuron reaching vTh spikes, ramps from
    vTh to vRe during tRef and adds its outgoing weights to its targets'
    synaptic currents. From tBurn on spikes are counted and correlated and
    drive additive STDP on the synapses that ``w0`` defines. The same call
    gives the same bits as Octave's ``plastnet``, on every machine.

    Parameters
    ----------
    sim_params : array_like, 35 entries
        SimParams; build it with :func:`simparams`.
    seed : float
        Seeds the generator; ``seed`` and ``-seed``, 7 and 7.9 give the same
        run. Magnitude below 1 or from 1 to 2147483398. A seed with a
        fractional part or of magnitude below 1 (all of which run as the
        seed 1) runs but warns (:class:`SeedWarning`): ``rng.random()`` as a
        seed gives the same run every time.
    bias : array_like, N entries
        Constant bias current of each neuron (mV/ms with cm = 1).
    noise_d : array_like, N entries
        Noise intensity D of each neuron (mV^2): alone, the noise holds a
        leak-only membrane at a potential variance of D.
    w0 : array_like or scipy.sparse matrix or array, N by N
        Initial weights (mV/ms); ``w0[i, j]`` is the weight from neuron j onto
        neuron i, as ``W0(i+1, j+1)`` in Octave. Its nonzero pattern is the
        connectivity for the whole run. Dense: any layout is accepted; it is
        read column-major (copied into that order when it is not, 8*N*N
        bytes). Sparse (scipy.sparse in any format: csc, csr, coo, ...):
        the same results to the bit as ``w0.toarray()``, and never made
        dense; a stored zero is no synapse, as an absent entry. A NaN or
        infinite weight, dense or stored, is refused (``plastnet:badInput``
        naming its row and column, from 1). Its raw arrays (indptr, indices,
        row, col, offsets, blocks, lists, keys) are copied and checked
        against its shape before anything reads them, and a malformed one
        is refused (``plastnet:badInput`` naming w0 and the defect); the
        package then puts it into canonical CSC form (duplicates summed in
        stored order) with int64 indices itself: 8*S + 16*(S + N + 1)
        bytes for S stored entries (the values, and the indices twice: the
        package's and the call's own copy), plus up to about 56*S bytes for
        a moment while a w0 of another format, or with unsorted or
        duplicated entries, is sorted; scipy is needed only to
        make one.
    progress : bool, default False
        Show a progress bar (``tqdm`` where installed, otherwise a line about
        once a second). The results do not depend on it.
    spikes : bool, default False
        Make ``z`` the spike times (see Returns).
    refractory : {"time", "steps"}, default "time"
        "time" tests t - lastSpike < tRef on the accumulated time t; "steps"
        holds every neuron for round(tRef/dt) steps whatever t is, a
        different (equally valid) run.
    snapshots : bool or "synapses", default True
        False skips the weight snapshots (``w_snaps`` is None), as an Octave
        call with fewer than five outputs does. "synapses" makes ``w_snaps``
        (S, nSnap): the weights of the S synapses (nonzero entries of w0,
        NaN included) in column-major order, ``w0.ravel(order="F") != 0``,
        the order of a sparse w0's entries in CSC form with its stored zeros
        left out; 8*S*nSnap bytes instead of 8*N*N*nSnap.
    threads : int, optional
        Threads of the call, this one included (at most EIF_NUM_THREADS when
        that is set). Left out (None), the count that helps at the network's
        size: 1 below 256 neurons, 2 from there, and one more for every two
        blocks of 256 neurons beyond ten (a last, partial block counts; 5 at
        4000, 17 at 10**4), within the cores
        the process may run on and, at the start, the cores no other work
        holds (the run report's ``threads_limited_by`` says which bound it).
        A larger count asked is taken down to the same one, since beyond it
        a step costs as much or more. From 2 on a second thread draws the next step's random
        numbers while a step runs; from 3 on (and N >= 2048) the others
        deliver each spike to the neurons each of them owns and depress
        those weights while the step runs, and share the potentiation after
        it, with 4*(threads + 1)*N bytes more working memory. The count is
        a most: the call takes no more threads than the cores no other work
        holds, gives them up while the machine does not let them run, and
        takes fewer where fewer are as fast. The results do not depend on it.
    report : bool, default False
        True sets ``report`` of the result (None otherwise) to a dict of who
        computed the run: ``threads_asked`` (0 when left out),
        ``threads_allowed`` (after EIF_NUM_THREADS, the cores and the
        network's size), ``threads_limited_by`` (what bounded it: "asked",
        "EIF_NUM_THREADS", "cores", "size" or "memory"),
        ``threads_at_start``, ``most_threads`` and ``fewest_threads`` (used
        at once), ``most_helpers`` (threads that delivered spikes),
        ``generator_ran`` (a thread drew the random numbers ahead), ``sheds``
        (times the run gave up threads the machine did not let run),
        ``sheds_undone`` (of those, times fewer threads then stepped slower
        and the run took the threads back, bearing their stalls) and
        ``searches`` (times it looked for the fastest count); built with the
        CMake option EIF_STAGE_TIMERS also ``stages``, a dict of where the
        run's time went in seconds (docs/performance.md, Where the time
        goes). The five fields do not depend on it.
    index_base : {1, 0}, default 1
        The base of the neuron indices in ``z`` with ``spikes=True``: 1 as
        Octave's, 0 as numpy's (``z[1] == i`` for neuron ``i`` of ``bias[i]``).

    Returns
    -------
    PlastnetResult
        Named tuple, unpacks like the five Octave outputs (column-major
        float64 arrays, Octave's shapes):

        z : (2, capacity)
            zeros, a read-only view that takes no memory; with
            ``spikes=True`` the counted spikes (t >= tBurn) in the order of
            the events, one column (time in ms, 1-based neuron index) each.
        common_noise : (1, nSteps)
            the common Gaussian deviate of each step.
        corrs : (3, 2*nBins + 1)
            cross-correlograms of the pairs (1,2), (1,3), (2,3) (1-based).
        rates : (N, 1)
            spike count after tBurn divided by tMax (per ms).
        w_snaps : (N, N, nSnap), (S, nSnap) or None
            weights every snapInterval after tBurn.

    Raises
    ------
    ValueError, TypeError
        ``plastnet:badInput`` naming the argument and what was expected.
    MemoryError
        ``plastnet:outOfMemory``.
    KeyboardInterrupt
        ``plastnet:interrupted`` after Ctrl-C (checked every few ms).

    Notes
    -----
    Units: ms, mV, cm = 1. A call of more than a few milliseconds releases
    the GIL while it runs, so other Python threads go on. Besides its inputs
    and outputs a call takes 162*N + 20*S + N*L bytes of working memory,
    L = ceil((maxLag + binWidth/2)/dt) + 1 (``help plastnet`` in Octave).
    A large network needs neither a dense w0 nor dense snapshots::

        w0 = scipy.sparse.random(10000, 10000, density=0.01, format="csc") * 0.3
        r = eifstdp.plastnet(P, 1, bias, noise_d, w0, snapshots="synapses")

    SimParams, 1-based index as in Octave
    (subtract 1 for numpy, or use ``SIM_INDEX``):

{sim_table}

    Examples
    --------
    >>> import numpy as np, eifstdp
    >>> P = eifstdp.simparams(tMax=200, tBurn=50, nA=5, nB=5)
    >>> r = eifstdp.plastnet(P, 42, 2.3 * np.ones(10), 16 * np.ones(10), np.zeros((10, 10)))
    >>> r.rates.shape
    (10, 1)
    """
    module = "plastnet"
    params = _checks.vector(sim_params, module, "sim_params", _core.SIM_PARAM_COUNT)
    seed_value = _errors.warn_on_weak_seed(_checks.scalar(seed, module, "seed"), module)
    base = _spiketrains.check_index_base(index_base, module)
    bias_vector = _checks.vector(bias, module, "bias")
    noise_vector = _checks.vector(noise_d, module, "noise_d")
    weights, compressed = _checks.weights(w0, module)
    want_spikes = _checks.flag(spikes, module, "spikes")
    if isinstance(snapshots, str) and snapshots != "synapses":
        raise ValueError(f"{module}:badInput: snapshots must be True, False or 'synapses', got {snapshots!r}")
    per_synapse = isinstance(snapshots, str)
    want_snapshots = True if per_synapse else _checks.flag(snapshots, module, "snapshots")
    _checks.thread_cap_variable(module)
    if threads is not None and (isinstance(threads, (bool, np.bool_)) or not isinstance(threads, numbers.Integral)
                                or not 1 <= threads <= 128):
        raise ValueError(f"{module}:badInput: threads must be a whole number from 1 to 128 or None (the count "
                         f"for the size), got {_checks.shown(threads)}")
    show_progress = _checks.flag(progress, module, "progress")
    want_report = _checks.flag(report, module, "report")
    if not isinstance(refractory, str) or refractory not in ("time", "steps"):
        raise ValueError(f"{module}:badInput: refractory must be 'time' or 'steps', got {_checks.shown(refractory)}")

    with _progress.printer(show_progress) as printer:
        z, capacity, common_noise, corrs, rates, w_snaps, run_report = _core.plastnet(
            params, seed_value, bias_vector, noise_vector, weights, printer=printer, progress=show_progress,
            spikes=want_spikes, refractory_steps=refractory == "steps", snapshots=want_snapshots,
            snapshots_per_synapse=per_synapse, threads=0 if threads is None else int(threads), w0_csc=compressed,
            report=want_report)
    if z is None:
        z = np.broadcast_to(np.zeros((1, 1)), (2, capacity))
    elif base == 0:
        z[1] -= 1.0
    return _plastnet_result(z, common_noise, corrs, rates, w_snaps, run_report)


@_errors.raises_package_errors("plastnet_uniform")
@_units.converts_units("plastnet_uniform")
def plastnet_uniform(seed, m, n=None) -> np.ndarray:
    """Uniform deviates from plastnet's generator, seeded as plastnet seeds it.

    Connectivity masks and initial weights drawn with it are the same in
    Python, Octave and MATLAB (``plastnet_uniform`` there), where each
    host's own generator is not.

    Parameters
    ----------
    seed : float
        As for :func:`plastnet`: magnitude below 1 or from 1 to 2147483398.
    m, n : int
        The shape, m by m when ``n`` is omitted.

    Returns
    -------
    numpy.ndarray
        (m, n) float64, strictly between 0 and 1, filled in column-major
        order (the order of Octave's matrix).

    Examples
    --------
    >>> import eifstdp
    >>> mask = eifstdp.plastnet_uniform(7, 100) < 0.1
    """
    module = "plastnet_uniform"
    rows = _checks.scalar(m, module, "m")
    columns = rows if n is None else _checks.scalar(n, module, "n")
    seed_value = _errors.warn_on_weak_seed(_checks.scalar(seed, module, "seed"), module)
    return _core.plastnet_uniform(seed_value, rows, columns)


# --- solvers ----------------------------------------------------------------------


class StationaryResult(NamedTuple):
    """Outputs of :func:`stationary`, in the order of ``eif_stationary``."""

    p0: np.ndarray
    p_unit: np.ndarray
    j0: np.ndarray
    r0: float
    mean_w: float


@_errors.raises_package_errors("eif_stationary")
@_units.converts_units("eif_stationary")
@_with_tables
def stationary(solver_params, g_in, mu_in, sigma2, w_grid) -> StationaryResult:
    """Stationary state of one EIF neuron under white noise (``eif_stationary``).

    Parameters
    ----------
    solver_params : array_like, 13 entries
        SolverParams; build it with :func:`solverparams`.
    g_in : float
        Conductance input level (used with gSynScale).
    mu_in : float
        Mean input current (mV/ms with cm = 1): a plastnet neuron's bias.
    sigma2 : float
        Noise intensity (mV^2): a plastnet neuron's noise_d.
    w_grid : array_like, n entries
        A weight per grid point; ``mean_w`` is its average over the density.
        n = floor((vTh - vLb)/dV) points, V[k] = vTh - (n-1-k) dV.

    Returns
    -------
    StationaryResult
        ``p0`` (n, 1) stationary density (1/mV) with the refractory part,
        ``p_unit`` (n, 1) density per unit threshold flux, ``j0`` (n, 1)
        probability flux (per ms), ``r0`` the stationary rate (per ms; times
        1000 for Hz) and ``mean_w`` (floats).

    Raises
    ------
    ValueError, TypeError
        ``eif_stationary:badInput``.
    MemoryError
        ``eif_stationary:outOfMemory``.
    KeyboardInterrupt
        ``eif_stationary:interrupted``.

    Notes
    -----
    SolverParams, 1-based index as in Octave (``SOLVER_INDEX`` for 0-based):

{solver_table}

    Examples
    --------
    >>> import numpy as np, eifstdp
    >>> sp = eifstdp.solverparams()
    >>> res = eifstdp.stationary(sp, 0.0, 2.3, 16.0, np.zeros(7000))
    >>> res.p0.shape
    (7000, 1)
    """
    module = "eif_stationary"
    params = _checks.vector(solver_params, module, "solver_params", 13)
    p0, p_unit, j0, r0, mean_w = _core.stationary(
        params, _checks.scalar(g_in, module, "g_in"), _checks.scalar(mu_in, module, "mu_in"),
        _checks.scalar(sigma2, module, "sigma2"), _checks.vector(w_grid, module, "w_grid"))
    return StationaryResult(p0, p_unit, j0, r0, mean_w)


class IsiTransformResult(NamedTuple):
    """Output of :func:`isi_transform`."""

    isi_transform: np.ndarray


@_errors.raises_package_errors("eif_isi_transform")
@_units.converts_units("eif_isi_transform")
@_with_tables
def isi_transform(solver_params, mu_in, sigma2, freqs, *, threads=None) -> IsiTransformResult:
    """Fourier transform of the inter-spike-interval density (``eif_isi_transform``).

    Parameters
    ----------
    solver_params : array_like, 10 or 13 entries
        SolverParams (the conductance entries 11-13 are not read).
    mu_in : float
        Mean input current (mV/ms).
    sigma2 : float
        Noise intensity (mV^2).
    freqs : array_like, vector
        Frequencies in cycles per ms (0.01 is 10 Hz).
    threads : int, optional
        Threads to use; by default the machine's (capped by the environment
        variable EIF_NUM_THREADS), one for small calls. The results are the
        same bits for every count.

    Returns
    -------
    IsiTransformResult
        ``isi_transform``: complex128 (nFreq, 1), 1 at frequency 0.

    Raises
    ------
    ValueError, TypeError
        ``eif_isi_transform:badInput``.
    MemoryError
        ``eif_isi_transform:outOfMemory``.
    KeyboardInterrupt
        ``eif_isi_transform:interrupted``.

    Notes
    -----
    The grid here is anchored at vLb: V[k] = vLb + k dV. SolverParams:

{solver_table}

    Examples
    --------
    >>> import eifstdp
    >>> res = eifstdp.isi_transform(eifstdp.solverparams(), 2.3, 16.0, [0.0, 0.01])
    >>> res.isi_transform.shape
    (2, 1)
    """
    module = "eif_isi_transform"
    params = _checks.vector(solver_params, module, "solver_params")
    if params.size not in (10, 13):
        raise ValueError(f"{module}:badInput: solver_params must have 10 or 13 elements, it has {params.size}")
    result = _core.isi_transform(
        params, _checks.scalar(mu_in, module, "mu_in"), _checks.scalar(sigma2, module, "sigma2"),
        _checks.vector(freqs, module, "freqs"), threads=_checks.thread_count(threads, module))
    return IsiTransformResult(result)


class DiscreteResult(NamedTuple):
    """Outputs of :func:`discrete`, in the order of ``eif_discrete``."""

    p0: np.ndarray
    r0: float
    rate_resp: np.ndarray
    isi_transform: np.ndarray
    held: float


@_errors.raises_package_errors("eif_discrete")
@_units.converts_units("eif_discrete")
@_with_tables
def discrete(solver_params, mu_in, sigma2, dt, ramp="steps", freqs=(), exponential="fast") -> DiscreteResult:
    """The neuron of plastnet's Euler-Maruyama steps as the Markov chain it is (``eif_discrete``).

    Stationary state, rate response to a modulation of ``mu_in`` and ISI
    transform of the time-stepped neuron, from its one-step Gaussian kernel
    on the grid of :func:`stationary` (see ``help eif_discrete`` in Octave
    for the model). Against plastnet at dt = 0.1 and 0.05 its rates and
    slopes agree within 0.3 %, where the continuum neuron is 1-3 % off.

    Parameters
    ----------
    solver_params : array_like, 10 or 13 entries
        SolverParams (the conductance entries 11-13 are not read); dV must
        not exceed the one-step deviation sqrt(2 sigma2 gL dt / cm).
    mu_in : float
        Mean input current (mV/ms), plastnet's bias.
    sigma2 : float
        Noise intensity (mV^2), plastnet's noise_d.
    dt : float
        Time step (ms); tRef must be at least dt.
    ramp : {'steps', 'full'}
        'steps': plastnet's 'steps' clock, held round(tRef/dt) steps, leaving
        the ramp one ramp step above vRe; 'full': one step more, from vRe.
    freqs : array_like, vector
        Frequencies in cycles per ms; empty for the stationary state alone.
    exponential : {'fast', 'exact'}
        'fast': plastnet's fast exponential; 'exact': the library's, the
        neuron of :func:`stationary`.

    Returns
    -------
    DiscreteResult
        ``p0``: (n, 1) free density (per mV) on the grid; ``r0``: rate
        (per ms); ``rate_resp``: complex128 (nFreq, 1), per unit modulation,
        dr0/dmu_in at 0; ``isi_transform``: complex128 (nFreq, 1), 1 at 0;
        ``held``: probability of being held after a spike.

    Raises
    ------
    ValueError, TypeError
        ``eif_discrete:badInput``.
    MemoryError
        ``eif_discrete:outOfMemory``.
    KeyboardInterrupt
        ``eif_discrete:interrupted``.

    Notes
    -----
    SolverParams:

{solver_table}

    Examples
    --------
    >>> import eifstdp
    >>> res = eifstdp.discrete(eifstdp.solverparams(dV=0.05), 2.4, 9.0, 0.1, "steps", [0.0, 0.01])
    >>> res.rate_resp.shape
    (2, 1)
    """
    module = "eif_discrete"
    params = _checks.vector(solver_params, module, "solver_params")
    if params.size not in (10, 13):
        raise ValueError(f"{module}:badInput: solver_params must have 10 or 13 elements, it has {params.size}")
    if not isinstance(ramp, str) or ramp not in ("steps", "full"):
        raise ValueError(f"{module}:badInput: ramp must be 'steps' or 'full', got {_checks.shown(ramp)}")
    if not isinstance(exponential, str) or exponential not in ("fast", "exact"):
        raise ValueError(f"{module}:badInput: exponential must be 'fast' or 'exact', got {_checks.shown(exponential)}")
    dt_value = _checks.scalar(dt, module, "dt")
    if not (np.isfinite(dt_value) and dt_value > 0):
        raise ValueError(f"{module}:badInput: dt must be positive and finite, got {dt_value!r}")
    p0, r0, rate_resp, isi, held = _core.discrete(
        params, _checks.scalar(mu_in, module, "mu_in"), _checks.scalar(sigma2, module, "sigma2"), dt_value,
        ramp == "full", _checks.vector(freqs, module, "freqs"), exponential == "exact")
    return DiscreteResult(p0, r0, rate_resp, isi, held)


class LinearResponseResult(NamedTuple):
    """Outputs of :func:`linear_response`, in the order of ``eif_linear_response``."""

    rate_resp: np.ndarray
    g_resp: np.ndarray
    v_mean_resp: np.ndarray


@_errors.raises_package_errors("eif_linear_response")
@_units.converts_units("eif_linear_response")
@_with_tables
def linear_response(solver_params, g_in, mu_in, sigma2, w_grid, mu_amp, r0, p0, p_unit, freqs, *,
                    threads=None) -> LinearResponseResult:
    """Linear response to a modulated input current (``eif_linear_response``).

    Parameters
    ----------
    solver_params : array_like, 13 entries
        SolverParams, as given to :func:`stationary`.
    g_in, mu_in, sigma2 : float
        Conductance level (usually ``mean_w`` of :func:`stationary`), mean
        input current (mV/ms) and noise intensity (mV^2).
    w_grid : array_like, n entries
        Target profile of the conductance level on the grid.
    mu_amp : float
        Amplitude of the current modulation (mV/ms).
    r0 : float
        Stationary rate (per ms), from :func:`stationary`.
    p0, p_unit : array_like, n entries
        Stationary density and unit-flux density from :func:`stationary`.
    freqs : array_like, vector
        Frequencies in cycles per ms; 0 gives NaN (use a small positive one).
    threads : int, optional
        As in :func:`isi_transform`; the results do not depend on it.

    Returns
    -------
    LinearResponseResult
        ``rate_resp`` (per ms per unit mu_amp), ``g_resp`` and
        ``v_mean_resp`` (mV): complex128 (nFreq, 1) each.

    Raises
    ------
    ValueError, TypeError
        ``eif_linear_response:badInput``.
    MemoryError
        ``eif_linear_response:outOfMemory``.
    KeyboardInterrupt
        ``eif_linear_response:interrupted``.

    Notes
    -----
    SolverParams:

{solver_table}

    Examples
    --------
    >>> import numpy as np, eifstdp
    >>> sp = eifstdp.solverparams()
    >>> w = np.zeros(7000)
    >>> st = eifstdp.stationary(sp, 0.0, 2.3, 16.0, w)
    >>> res = eifstdp.linear_response(sp, 0.0, 2.3, 16.0, w, 0.1, st.r0, st.p0, st.p_unit, [0.01])
    >>> res.rate_resp.dtype
    dtype('complex128')
    """
    module = "eif_linear_response"
    scalar = _checks.scalar
    result = _core.linear_response(
        _checks.vector(solver_params, module, "solver_params", 13), scalar(g_in, module, "g_in"),
        scalar(mu_in, module, "mu_in"), scalar(sigma2, module, "sigma2"),
        _checks.vector(w_grid, module, "w_grid"), scalar(mu_amp, module, "mu_amp"), scalar(r0, module, "r0"),
        _checks.vector(p0, module, "p0"), _checks.vector(p_unit, module, "p_unit"),
        _checks.vector(freqs, module, "freqs"), threads=_checks.thread_count(threads, module))
    return LinearResponseResult(*result)


# --- network theory ---------------------------------------------------------------


class TheoryResult(NamedTuple):
    """Outputs of :func:`plastnet_theory` (the fields of Octave's struct, in
    snake case; Octave's shapes)."""

    rates: np.ndarray
    mu_eff: np.ndarray
    noise_eff: np.ndarray
    freqs: np.ndarray
    spectrum: np.ndarray
    susceptibility: np.ndarray
    cross_spectrum: np.ndarray
    pairs: np.ndarray
    lags: np.ndarray
    covariance: np.ndarray
    correlogram: np.ndarray
    synapse_drift: np.ndarray
    drift: np.ndarray
    iterations: int
    stable: bool
    fixed_points: dict
    validity: dict
    network: dict


@_errors.raises_package_errors("plastnet_theory")
@_units.converts_units("plastnet_theory")
def plastnet_theory(sim_params, bias, noise_d, w0, *, pairs=None, freqs=None, shot_noise=False, coupling=True,
                    dv=None, v_lb=-100.0, damping=1.0, tolerance=1e-10, max_iterations=500,
                    threads=None, refractory="full", state="low", neuron="continuum",
                    order=1, single_neuron="auto", network="auto") -> TheoryResult:
    """Linear-response theory of a :func:`plastnet` network.

    Takes plastnet's inputs without the seed and predicts what the
    simulation measures: self-consistent rates, spike-train power spectra,
    pair cross-spectra and covariances on plastnet's lag axis (``correlogram``
    overlays plastnet's ``corrs`` directly), and the initial STDP drift per
    synapse and per block-to-block class. ``help plastnet_theory`` in Octave
    gives the formulas; the same call gives the same bits there.

    Parameters
    ----------
    sim_params, bias, noise_d, w0
        As for :func:`plastnet`; ``noise_d`` must be positive, ``w0`` finite.
        ``w0`` may be a scipy.sparse matrix or array (any format), with the
        same bits as ``w0.toarray()``, and is read as it is: on the series
        path (``network``) the memory grows with its stored entries, not
        N^2, and ``synapse_drift`` comes back sparse (CSC, w0's kind) on
        its mask; the exact path expands it (its cost grows as N^3).
    pairs : array_like (K, 2), optional
        1-based neuron pairs (a, b); default ``[[1, 2], [1, 3], [2, 3]]``.
    freqs : array_like, optional
        Positive increasing frequencies (cycles per ms) of the spectra and of
        the integrals over f; default 260 from 0.001 to 1/(2 dt).
    shot_noise : bool, default False
        Add the synaptic shot noise to the noise intensity.
    coupling : bool, default True
        False leaves the synapses out of the correlations.
    dv, v_lb : float
        Grid step and lower bound of the solvers' voltage grid (mV); dv
        None is 0.01, or 0.05 for ``neuron="discrete"``.
    damping, tolerance, max_iterations
        The fixed point of the rates: damping in (0, 1], tolerance in
        (0, 1), max_iterations a whole number from 1 to 10^6. Where the
        change stalls above the tolerance at the rates' own resolution (at
        most 1e-7, not halved over 5 iterations), the iteration stops there
        and ``fixed_points`` says so (``at_resolution``, ``residual``).
    threads : int, optional
        None uses the machine's cores (capped by ``EIF_NUM_THREADS``); the
        results are the same bits for every count.
    refractory : {"full", "steps"}
        "full": the continuum ramp of tRef; "steps": the neuron of
        ``plastnet(..., refractory="steps")``. Simulate on that clock when
        comparing: plastnet's default "time" clock cannot be described.
    state : {"low", "high"}
        Which self-consistent state the outputs describe when there are
        several: the one reached from rest, or the highest.
    neuron : {"continuum", "discrete"}
        "continuum": the Fokker-Planck neuron; "discrete": the simulation's
        own discrete-time neuron (one Euler-Maruyama step of dt, the ramp of
        ``refractory`` in whole steps), whose rates, susceptibilities and
        spectra carry the Euler step's error. Its dv must resolve the
        one-step deviation sqrt(2 D gL dt)/cm.
    order : {1, 2}
        1: linear response in the common input. 2: adds, for every pair of
        two neurons (cross-power, covariance, correlogram, the drift of
        synapses between two neurons), the common input's term of second
        order, (c^2 sigma_a^2 sigma_b^2/2) int K2_a conj(K2_b) df', carried
        through the coupling as the first-order sources are (M C2 M^H), as
        Octave's ``options.order`` (``help plastnet_theory``), with the same
        bits (K2 of the continuum neuron, also with ``neuron="discrete"``);
        per distinct operating point about 0.65 s
        on one thread (0.2 to 0.3 s on several) and 75 MB.
    single_neuron : {"auto", "exact", "interpolated"}
        How each neuron's susceptibility and power density are found:
        "exact" solves every distinct operating point; "interpolated" solves
        9, 17, 33, ... Chebyshev points in mu (times 3, 5, 9, ... in D where
        the neurons' D differ: shot noise, noise_d per neuron) and
        interpolates, until the estimated error is below 1e-6 of each
        function's largest modulus (``validity["single_neuron_error"]``);
        where that would take more nodes than there are distinct operating
        points, it solves them all, with the warning
        ``plastnet_theory:exactSingleNeuron``. "auto" (default)
        interpolates from 500 distinct operating points on, silently exact
        where it cannot.
    network : {"auto", "exact", "series"}
        How the network stage finds the cross-power of the pairs and the
        covariances of the synapses at each frequency: "exact" inverts
        I - K (N^3 per frequency); "series" inverts the block means of W
        exactly (rank two) and takes the fluctuation around them to first
        order on the mask for the synapses, second order for the pairs
        (about the synapses per frequency); where it converges slowly (a
        radius of K or of the fluctuation above 0.3) the synapses take the
        second order too, with the third order's coherent part (network's
        synapse_order 2); "auto" is exact below 500 neurons and where the
        series converges slowly up to 2000 neurons, the series elsewhere.
        "exact" needs complex N-by-N matrices (three per thread); where
        they do not fit, the MemoryError names them and their bytes.

    Returns
    -------
    TheoryResult
        rates, mu_eff, noise_eff (N, 1); freqs (1, F); spectrum (N, F) per ms;
        susceptibility (N, F) complex; cross_spectrum (K, F) complex; pairs
        (K, 2); lags (1, L) ms; covariance and correlogram (K, L); synapse_drift
        (N, N) per ms; drift (5, 4): rows mean, rate, common, coupling, count,
        columns the classes A->A, A->B, B->A, B->B (pre -> post); iterations;
        stable (the spectral radius of K(f) below 1); fixed_points, a dict of
        one row per state (rates (S, N), mean_rate, radius, radius_frequency,
        stable, described, iterations, residual, at_resolution); validity, a dict (stable, radius,
        radius_frequency, states, described_state, synapses_at_max,
        synapses_at_zero, refractory, area_excess, euler_rate, euler_area,
        single_neuron, single_neuron_nodes, single_neuron_error),
        as Octave's fields; network, a dict (path, reason, synapse_order,
        pair_order, iterations, fluctuation_radius, fluctuation_frequency,
        class_error, synapse_error, pair_error: the relative errors the
        series expects against the exact path, 0 for the exact one). An unstable network warns
        ``plastnet_theory:unstable``, several states
        ``plastnet_theory:severalStates`` (RuntimeWarning).

    Raises
    ------
    ValueError, TypeError
        ``plastnet_theory:badInput``.
    RuntimeError
        ``plastnet_theory:noFixedPoint``, ``plastnet_theory:noStationaryRate``
        (a neuron's rate cannot be solved; the message names it).
    MemoryError, KeyboardInterrupt
        ``plastnet_theory:outOfMemory``, ``plastnet_theory:interrupted``.
    """
    module = "plastnet_theory"
    params = _checks.vector(sim_params, module, "sim_params", _core.SIM_PARAM_COUNT)
    bias_vector = _checks.vector(bias, module, "bias")
    noise_vector = _checks.vector(noise_d, module, "noise_d")
    weights, compressed = _checks.weights(w0, module)
    pair_array = None
    if pairs is not None:
        pair_array = _checks.real_array(pairs, module, "pairs")
        if pair_array.ndim != 2 or pair_array.shape[1] != 2 or np.any(pair_array != np.floor(pair_array)):
            raise ValueError(f"{module}:badInput: pairs must be a K-by-2 array of whole 1-based neuron indices")
        if np.any(pair_array < 1) or np.any(pair_array > 2**31 - 1):
            raise ValueError(f"{module}:badInput: pairs must hold neuron indices from 1 to N")
        pair_array = np.asfortranarray(pair_array - 1, dtype=np.int32)
    freq_vector = None if freqs is None else _checks.vector(freqs, module, "freqs")
    if freq_vector is not None and freq_vector.size > 2**31 - 1:
        raise ValueError(f"{module}:badInput: freqs has {freq_vector.size} frequencies, more than 2147483647")
    neuron_model = _theory_choice(neuron, "neuron", ("continuum", "discrete"))
    grid_step = (0.05 if neuron_model == "discrete" else 0.01) if dv is None else dv
    result = _core.plastnet_theory(
        params, bias_vector, noise_vector, weights, pairs=pair_array, freqs=freq_vector,
        shot_noise=_checks.flag(shot_noise, module, "shot_noise"), coupling=_checks.flag(coupling, module, "coupling"),
        dv=_checks.scalar(grid_step, module, "dv"), v_lb=_checks.scalar(v_lb, module, "v_lb"),
        damping=_checks.scalar(damping, module, "damping"), tolerance=_checks.scalar(tolerance, module, "tolerance"),
        max_iterations=_checks.whole_number(max_iterations, module, "max_iterations", 1, 1000000),
        threads=_checks.thread_count(threads, module), w0_csc=compressed,
        refractory=_theory_choice(refractory, "refractory", ("full", "steps")),
        state=_theory_choice(state, "state", ("low", "high")), neuron=neuron_model,
        order=_checks.whole_number(order, module, "order", 1, 2),
        single_neuron=_theory_choice(single_neuron, "single_neuron", ("exact", "interpolated", "auto")),
        network=_network_path(network))
    result["iterations"] = int(result["iterations"])
    if compressed is not None:
        result["synapse_drift"] = _sparse_drift(w0, result["synapse_drift"], bias_vector.size)
    for kind, message in result.pop("warnings"):
        warnings.warn(f"{module}:{kind}: {message}", RuntimeWarning, stacklevel=2)
    return TheoryResult(**result)


def _sparse_drift(w0, parts, n):
    """synapse_drift of a sparse w0: CSC on its mask, of w0's kind (array or matrix)."""
    import scipy.sparse

    values, rows, starts = parts
    array_kind = getattr(scipy.sparse, "sparray", None)
    kind = scipy.sparse.csc_array if array_kind is not None and isinstance(w0, array_kind) else scipy.sparse.csc_matrix
    return kind((values, rows, starts), shape=(n, n))


def _network_path(value):
    words = ("auto", "exact", "series")
    if not isinstance(value, str) or value not in words:
        raise ValueError(f"plastnet_theory:badInput: network must be 'auto', 'exact' or 'series', got {value!r}")
    return value


def _theory_choice(value, name, words):
    if not isinstance(value, str) or value not in words:
        listed = ", ".join(f"'{word}'" for word in words[:-1]) + f" or '{words[-1]}'"
        raise ValueError(f"plastnet_theory:badInput: {name} must be {listed}, got {value!r}")
    return value


class TrajectoryResult(NamedTuple):
    """Outputs of :func:`plastnet_trajectory` (the fields of Octave's struct,
    in snake case; Octave's shapes)."""

    times: np.ndarray
    mean: np.ndarray
    std: np.ndarray
    at_zero: np.ndarray
    at_max: np.ndarray
    drift: np.ndarray
    diffusion: np.ndarray
    count: np.ndarray
    rates: np.ndarray
    synapse_mean: Optional[np.ndarray]
    synapse_variance: Optional[np.ndarray]
    freqs: np.ndarray
    theory_calls: int
    stop_time: float
    radius: np.ndarray
    stable: np.ndarray
    states: np.ndarray
    unstable_time: float
    several_states_time: float
    full_check: np.ndarray


@_errors.raises_package_errors("plastnet_trajectory")
@_units.converts_units("plastnet_trajectory")
def plastnet_trajectory(sim_params, bias, noise_d, w0, times, *, freqs=None, shot_noise=False, coupling=True,
                        dv=None, v_lb=-100.0, damping=1.0, tolerance=1e-8, max_iterations=500, threads=None,
                        replicas=16, seed=1, max_step=5000.0, weight_step=0.01, synapses=False,
                        progress=False, refractory="full", neuron="continuum", check_step=0.05,
                        order=1) -> TrajectoryResult:
    """Predicted time course of :func:`plastnet`'s weights under STDP.

    Follows every synapse of the mask ``w0 != 0`` from ``w0`` at tBurn as
    ``replicas`` sample paths with the drift of :func:`plastnet_theory` at
    the weights reached, the step rule's own variance rate, and the rule's
    floor at 0 and cap at wMax. ``help plastnet_trajectory`` in Octave gives
    the model; the same call gives the same bits there.

    Parameters
    ----------
    sim_params, bias, noise_d, w0
        As for :func:`plastnet_theory`.
    times : array_like
        Finite, non-negative, increasing times (ms, the simulation's clock).
    freqs, shot_noise, coupling, dv, v_lb, damping, tolerance, max_iterations, threads
        As for :func:`plastnet_theory`, for every theory call; by default a
        reduced frequency grid (130 frequencies) and ``tolerance`` 1e-8; dv
        None is 0.01, or 0.05 for ``neuron="discrete"``.
    replicas : int, default 16
        Sample paths per synapse.
    seed : int, default 1
        Seed of the paths' random numbers (0 to 2**53).
    max_step : float, default 5000
        Longest interval between theory calls (ms).
    weight_step : float, default 0.01
        Largest class-mean change per interval, in units of wMax.
    synapses : bool, default False
        Also return every synapse's mean and variance over its paths.
    progress : bool, default False
        Print one line per requested time.
    refractory : {"full", "steps"}, default "full"
        As for :func:`plastnet_theory`.
    neuron : {"continuum", "discrete"}, default "continuum"
        As for :func:`plastnet_theory`: "discrete" follows the weights with
        the simulation's own discrete-time neuron in every theory call.
    order : {1, 2}, default 1
        As for :func:`plastnet_theory`: 2 adds the common input's term of
        second order to every theory call's drifts (about 0.65 s per distinct
        operating point and call on one thread).
    check_step : float, default 0.05
        Cadence of the full checks, in units of wMax: they run again once
        some class mean has moved by ``check_step * wMax`` since the last; 0
        runs them at every call. Every theory call finds the fixed point of
        the rates from the last call's (none, after the retries, stops the
        trajectory) and the eigenvalue radius of K(f) at every frequency of
        the grid: between full checks by power iteration from the
        eigenvector the last call found at each frequency (the exact
        eigenvalues where it does not converge), within about 1e-8 of the
        exact radius. The full checks add the search for another state from
        every neuron at 1/tRef and the radius from all eigenvalues, refined
        between the grid's frequencies, as :func:`plastnet_theory` does
        them; they also run after a call whose radius reached 0.9 and while
        the last one found another state. The weights, rates and drifts do
        not depend on ``check_step``.

    Returns
    -------
    TrajectoryResult
        times (1, T); mean, std, at_zero, at_max, drift (per ms), diffusion
        (per ms) (4, T) over the classes A->A, A->B, B->A, B->B (pre -> post);
        count (1, 4); rates (N, T); synapse_mean, synapse_variance (N, N, T)
        or None; freqs (1, F); theory_calls; stop_time (NaN, or the time from
        which the theory found no fixed point: the results from there on are
        NaN, and a RuntimeWarning says so); radius (1, T), the eigenvalue
        radius of K(f) at the last theory call before each time (refined
        between the grid's frequencies where that call ran the full
        checks), stable (1, T) radius < 1, states (1, T) the
        self-consistent states the last full check found; unstable_time and
        several_states_time (NaN, or the time of the first call that was
        unstable, or found another state; a RuntimeWarning says so);
        full_check (1, T) bool, the last call before each time ran the
        full checks.

    Raises
    ------
    ValueError, TypeError
        ``plastnet_trajectory:badInput``.
    MemoryError, KeyboardInterrupt
        ``plastnet_trajectory:outOfMemory``, ``plastnet_trajectory:interrupted``.
    """
    module = "plastnet_trajectory"
    params = _checks.vector(sim_params, module, "sim_params", _core.SIM_PARAM_COUNT)
    bias_vector = _checks.vector(bias, module, "bias")
    noise_vector = _checks.vector(noise_d, module, "noise_d")
    weights, compressed = _checks.weights(w0, module)
    time_vector = _checks.vector(times, module, "times")
    freq_vector = None if freqs is None else _checks.vector(freqs, module, "freqs")
    replica_count = _checks.scalar(replicas, module, "replicas")
    if replica_count != np.floor(replica_count) or not 1 <= replica_count <= 10000:
        raise ValueError(f"{module}:badInput: replicas must be a whole number from 1 to 10000, got {replicas!r}")
    printer = _progress._print_line if _checks.flag(progress, module, "progress") else None
    if not isinstance(refractory, str) or refractory not in ("full", "steps"):
        raise ValueError(f"{module}:badInput: refractory must be 'full' or 'steps', got {refractory!r}")
    if not isinstance(neuron, str) or neuron not in ("continuum", "discrete"):
        raise ValueError(f"{module}:badInput: neuron must be 'continuum' or 'discrete', got {neuron!r}")
    grid_step = (0.05 if neuron == "discrete" else 0.01) if dv is None else dv
    result = _core.plastnet_trajectory(
        params, bias_vector, noise_vector, weights, time_vector, freqs=freq_vector,
        shot_noise=_checks.flag(shot_noise, module, "shot_noise"), coupling=_checks.flag(coupling, module, "coupling"),
        dv=_checks.scalar(grid_step, module, "dv"), v_lb=_checks.scalar(v_lb, module, "v_lb"),
        damping=_checks.scalar(damping, module, "damping"), tolerance=_checks.scalar(tolerance, module, "tolerance"),
        max_iterations=int(_checks.scalar(max_iterations, module, "max_iterations")),
        threads=_checks.thread_count(threads, module), replicas=int(replica_count),
        seed=_checks.scalar(seed, module, "seed"), max_step=_checks.scalar(max_step, module, "max_step"),
        weight_step=_checks.scalar(weight_step, module, "weight_step"),
        synapses=_checks.flag(synapses, module, "synapses"), printer=printer, w0_csc=compressed,
        refractory=refractory, neuron=neuron, check_step=_checks.scalar(check_step, module, "check_step"),
        order=_checks.whole_number(order, module, "order", 1, 2))
    result["theory_calls"] = int(result["theory_calls"])
    if np.isfinite(result["stop_time"]):
        warnings.warn(f"{module}:theoryStopped: the rates found no self-consistent fixed point at "
                      f"t = {result['stop_time']:g} ms; the results from there on are NaN", RuntimeWarning,
                      stacklevel=2)
    if np.isfinite(result["unstable_time"]):
        warnings.warn(f"{module}:unstable: the network is unstable from t = {result['unstable_time']:g} ms on "
                      "(spectral radius of K(f) at or above 1, see radius): the linear theory does not hold there",
                      RuntimeWarning, stacklevel=2)
    if np.isfinite(result["several_states_time"]):
        warnings.warn(f"{module}:severalStates: the rates have another self-consistent state from "
                      f"t = {result['several_states_time']:g} ms on (see states); the trajectory follows the one "
                      "reached from the last rates", RuntimeWarning, stacklevel=2)
    return TrajectoryResult(**result)
