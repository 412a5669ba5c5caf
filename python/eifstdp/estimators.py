"""Estimators that compare a simulation with the theory, in numpy.

The same computations as the Octave functions of the same names
(``help spike_correlogram`` there gives the definitions), in the same order
of operations: sums run from the first element to the last as Octave's do,
rounding is Octave's (half away from zero), so that the results equal
Octave's to the bit where numpy's elementary functions (sin, log, exp) are
the C library's, and to about 1e-15 relative otherwise.

Spikes are plastnet's output 1 with ``spikes=True`` (a 2-by-S array of
times in ms and neuron indices) or trains per neuron (a list whose entry i
holds the times of neuron i counted from 0, or a mapping from 0-based
neuron index to times, as Brian2's ``SpikeMonitor.spike_trains()`` gives;
neo SpikeTrains and other quantities are converted to ms). Neuron indices
are 1-based as in Octave, or 0-based with ``index_base=0`` (then row 2 of
the array too). Vectors come back as 1-D arrays.
"""

from __future__ import annotations

import math
import numbers
from typing import NamedTuple, Tuple

import numpy as np

from . import _errors, _spiketrains, _units

__all__ = ["spike_correlogram", "spike_power", "spike_count_correlation", "plastnet_covariance",
           "count_covariance_theory", "CorrelogramResult", "PowerResult", "CountCorrelationResult",
           "CovarianceResult", "CountCovarianceResult"]


# --- the order of operations of Octave ------------------------------------------------


def _sum(values: np.ndarray, axis: int = -1) -> np.ndarray:
    """Octave's sum: from the first element to the last (numpy sums pairwise)."""
    values = np.asarray(values)
    if values.shape[axis] == 0:
        return np.sum(values, axis=axis)
    return np.take(np.cumsum(values, axis=axis), -1, axis=axis)


def _round(values: np.ndarray) -> np.ndarray:
    """Octave's round, half away from zero (numpy's rounds half to even)."""
    magnitude = np.abs(values)
    whole = np.floor(magnitude)
    return np.copysign(whole + (magnitude - whole >= 0.5), values)


def _octave_range(base: float, increment: float, limit: float) -> np.ndarray:
    """base:increment:limit as Octave 7 makes it (increment > 0): the count
    with its tolerance of 3 eps, the elements base + i*increment, the last
    one clipped to the limit."""
    ct = 3.0 * np.finfo(float).eps
    if limit < base:
        return np.zeros(0)
    count = int(_tolerant_floor((limit - base + increment) / increment, ct))
    if not _nearly_equal(base + (count - 1) * increment, limit, ct):
        if _nearly_equal(base + (count - 2) * increment, limit, ct):
            count -= 1
        elif _nearly_equal(base + count * increment, limit, ct):
            count += 1
    if count <= 1:
        return np.array([base])[:max(count, 0)]
    values = base + np.arange(count, dtype=np.float64) * increment
    values[0] = base
    final = base + (count - 1) * increment
    values[-1] = limit if final >= limit else final
    return values


def _tolerant_floor(x: float, ct: float) -> float:
    """Hagerty's FL5, the fuzzy floor of Octave's ranges."""
    q = 1.0 - ct if x < 0 else 1.0
    rmax = q / (2.0 - ct)
    t1 = 1.0 + math.floor(x)
    t1 = (ct / q) * (-t1 if t1 < 0 else t1)
    t1 = rmax if rmax < t1 else t1
    t1 = ct if ct > t1 else t1
    t1 = math.floor(x + t1)
    return t1 if x <= 0 or (t1 - x) < rmax else t1 - 1


def _nearly_equal(u: float, v: float, ct: float) -> bool:
    return abs(u - v) < max(abs(u), abs(v)) * ct


def _interp_linear(x: np.ndarray, y: np.ndarray, xi: np.ndarray) -> np.ndarray:
    """Octave's interp1(x, y, xi, 'linear') inside [x(1), x(end)]: the
    piecewise polynomial slope*(xi - x(k)) + y(k), the last piece closed."""
    slopes = np.diff(y) / np.diff(x)
    piece = np.clip(np.searchsorted(x, xi, side="right") - 1, 0, x.size - 2)
    result = slopes[piece] * (xi - x[piece]) + y[piece]
    result[(xi < x[0]) | (xi > x[-1])] = np.nan
    return result


# --- checks ---------------------------------------------------------------------------


def _real(value: object, module: str, name: str, *, positive: bool = False) -> float:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        array = np.asarray(value) if not isinstance(value, (str, bytes)) else np.zeros(2)
        if array.size != 1 or array.dtype.kind not in "fiu":
            raise TypeError(f"{module}:badInput: {name} must be a real scalar (ms), got {value!r}")
        value = array.reshape(-1)[0]
    number = float(value)
    if not math.isfinite(number) or (positive and number <= 0):
        wanted = "a positive finite scalar" if positive else "a finite real scalar"
        raise ValueError(f"{module}:badInput: {name} must be {wanted}, got {number:g}")
    return number


def _index(value: object, module: str, name: str, base: int) -> float:
    """A neuron index in ``base``, as Octave's 1-based index."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{module}:badInput: {name} must be a neuron index, a whole number >= {base}")
    number = float(value)
    if not math.isfinite(number) or number < base or number != math.floor(number):
        raise ValueError(f"{module}:badInput: {name} must be a neuron index, a whole number >= {base}, "
                         f"got {value!r}")
    return number + 1 - base


def _window_count(module: str, t_start: float, t_end: float, window: float) -> int:
    count = math.floor((t_end - t_start) / window)
    if count < 2:
        raise ValueError(f"{module}:badInput: the span t_end - t_start = {t_end - t_start:g} ms holds fewer "
                         f"than two windows of {window:g} ms")
    return count


def _window_counts(spikes: np.ndarray, neuron: float, t_start: float, window: float, count: int) -> np.ndarray:
    in_window = np.floor((spikes[0, spikes[1] == neuron] - t_start) / window) + 1
    in_window = in_window[(in_window >= 1) & (in_window <= count)]
    return np.bincount(in_window.astype(np.int64) - 1, minlength=count).astype(np.float64)


# --- spike_correlogram ----------------------------------------------------------------


class CorrelogramResult(NamedTuple):
    """Outputs of :func:`spike_correlogram`."""

    c: np.ndarray
    lags: np.ndarray


@_errors.raises_package_errors("spike_correlogram")
@_units.converts_units("spike_correlogram")
def spike_correlogram(spikes, a, b, max_lag, bin_width, t_start, t_end, *, index_base=1) -> CorrelogramResult:
    """Cross-covariance density of neurons a and b from spike times.

    ``c[m]`` estimates C(a, b, tau) = <y_a(t + tau) y_b(t)> - r_a r_b for
    the lags tau = t_a - t_b in bin m of width ``bin_width`` (ms), centred
    on ``lags[m]`` = m*bin_width, m = -nBins ... nBins with nBins =
    ceil(max_lag/bin_width), from the spikes in [t_start, t_end) (ms),
    normalised so that every bin is unbiased. c is per ms^2 (1e6*c in Hz^2)
    and NaN when b has no spike in the span. As Octave's
    ``spike_correlogram``.
    """
    module = "spike_correlogram"
    base = _spiketrains.check_index_base(index_base, module)
    spikes = _spiketrains.layout(spikes, module, base)
    a, b = _index(a, module, "a", base), _index(b, module, "b", base)
    max_lag = _real(max_lag, module, "max_lag", positive=True)
    bin_width = _real(bin_width, module, "bin_width", positive=True)
    t_start, t_end = _real(t_start, module, "t_start"), _real(t_end, module, "t_end")
    bins = math.ceil(max_lag / bin_width)
    reach = (bins + 0.5) * bin_width
    span = t_end - t_start
    if span <= reach:
        raise ValueError(f"{module}:badInput: the span t_end - t_start = {span:g} ms must be longer than the "
                         f"largest lag, {reach:g} ms")
    times_a = _times_of(spikes, a, t_start, t_end)
    times_b = _times_of(spikes, b, t_start, t_end)
    lags = np.arange(-bins, bins + 1, dtype=np.float64) * bin_width
    if times_b.size == 0:
        return CorrelogramResult(np.full(2 * bins + 1, np.nan), lags)
    lag_values = _pair_lags(times_a, times_b, reach + bin_width / 1000)
    # Lags on bin edges (spike times on a time grid) go to the bin above,
    # whatever the rounding of the times: lag/bin_width to a millionth first.
    which = np.floor((_round(lag_values / bin_width * 1e6) + 0.5e6) / 1e6)
    which = which[np.abs(which) <= bins]
    coincidences = np.bincount((which + bins).astype(np.int64), minlength=2 * bins + 1).astype(np.float64)
    mean_weight = span - np.abs(lags)
    mean_weight[bins] = span - bin_width / 4
    c = coincidences / (bin_width * mean_weight) - (times_a.size / span) * (times_b.size / span)
    return CorrelogramResult(c, lags)


def _times_of(spikes: np.ndarray, neuron: float, t_start: float, t_end: float) -> np.ndarray:
    times = spikes[0]
    return np.sort(times[(spikes[1] == neuron) & (times >= t_start) & (times < t_end)])


def _pair_lags(times_a: np.ndarray, times_b: np.ndarray, reach: float) -> np.ndarray:
    """Every lag ta - tb inside (-reach, reach), without forming all pairs."""
    first = np.searchsorted(times_b, times_a - reach, side="right")
    last = np.searchsorted(times_b, times_a + reach, side="left")
    runs = np.maximum(last - first, 0)
    owner = np.repeat(np.arange(times_a.size), runs)
    offset = np.arange(owner.size) - np.repeat(np.cumsum(runs) - runs, runs)
    return times_a[owner] - times_b[first[owner] + offset]


# --- spike_power ----------------------------------------------------------------------


class PowerResult(NamedTuple):
    """Outputs of :func:`spike_power`."""

    s: np.ndarray
    f: np.ndarray


@_errors.raises_package_errors("spike_power")
@_units.converts_units("spike_power")
def spike_power(spikes, neurons, t_start, t_end, window, *, f_max=0.5, average=False,
                index_base=1) -> PowerResult:
    """Power spectra of spike trains, averaged over windows of ``window`` ms.

    Two-sided, including the train's own delta (it tends to the rate at
    high frequency), at f = k/window, k = 0 ... floor(f_max*window) (cycles
    per ms); at f = 0 the variance of the window counts over the window.
    ``s`` is (len(neurons), F) per ms, or (F,) with ``average=True``. As
    Octave's ``spike_power``.
    """
    module = "spike_power"
    base = _spiketrains.check_index_base(index_base, module)
    spikes = _spiketrains.layout(spikes, module, base)
    listed = np.asarray(neurons)
    if listed.dtype.kind not in "fiu" or listed.size == 0 or sum(n > 1 for n in listed.shape) > 1:
        raise ValueError(f"{module}:badInput: neurons must be a nonempty vector of neuron indices "
                         f"(whole numbers >= {base})")
    indices = [_index(n, module, "neurons", base) for n in listed.reshape(-1).tolist()]
    f_max = _real(f_max, module, "f_max")
    if f_max < 0:
        raise ValueError(f"{module}:badInput: f_max must be >= 0 (cycles per ms), got {f_max:g}")
    from ._checks import flag  # noqa: PLC0415
    average = flag(average, module, "average")
    t_start, t_end = _real(t_start, module, "t_start"), _real(t_end, module, "t_end")
    window = _real(window, module, "window", positive=True)
    count = _window_count(module, t_start, t_end, window)
    k = np.arange(0, math.floor(f_max * window) + 1, dtype=np.float64)
    f = k / window
    s = np.vstack([_one_spectrum(spikes, neuron, t_start, window, count, k) for neuron in indices])
    if average:
        s = _sum(s, axis=0) / s.shape[0]
    return PowerResult(s, f)


def _one_spectrum(spikes, neuron, t_start, window, count, k) -> np.ndarray:
    times = spikes[0, spikes[1] == neuron]
    in_window = np.floor((times - t_start) / window) + 1
    keep = (in_window >= 1) & (in_window <= count)
    times, in_window = times[keep], in_window[keep]
    # Time within the window in units of the window: every k/window has a
    # whole number of cycles per window, so the mean rate drops out.
    phase = (times - t_start - (in_window - 1) * window) / window
    rows = in_window.astype(np.int64) - 1
    chunk = max(1, math.floor(2e6 / k.size))  # Octave's blocks, whose sums are added in turn
    sums = np.zeros((count, k.size), dtype=np.complex128)
    for first in range(0, times.size, chunk):
        block = slice(first, min(first + chunk, times.size))
        terms = np.exp(1j * np.multiply.outer(-2 * np.pi * phase[block], k))
        sums = sums + _window_sums(rows[block], terms, count)
    power = np.abs(sums) ** 2
    s = _sum(power, axis=0) / count / window
    counts = np.bincount(rows, minlength=count).astype(np.float64)
    centred = counts - _sum(counts) / count
    s[k == 0] = _sum(centred ** 2) / (count - 1) / window
    return s


def _window_sums(rows: np.ndarray, terms: np.ndarray, count: int) -> np.ndarray:
    """The sum of the terms of each window, each from its first spike to
    its last in the order given (as Octave's sparse product adds them)."""
    order = np.argsort(rows, kind="stable")
    bounds = np.searchsorted(rows[order], np.arange(count + 1))
    sums = np.zeros((count, terms.shape[1]), dtype=np.complex128)
    for window in np.flatnonzero(np.diff(bounds)):
        sums[window] = np.cumsum(terms[order[bounds[window]:bounds[window + 1]]], axis=0)[-1]
    return sums


# --- spike_count_correlation ----------------------------------------------------------


class CountCorrelationResult(NamedTuple):
    """Outputs of :func:`spike_count_correlation`."""

    rho: float
    counts: np.ndarray


@_errors.raises_package_errors("spike_count_correlation")
@_units.converts_units("spike_count_correlation")
def spike_count_correlation(spikes, a, b, t_start, t_end, window, *, index_base=1) -> CountCorrelationResult:
    """Correlation coefficient of the spike counts of a and b in
    consecutive windows of ``window`` ms of [t_start, t_end); NaN when a
    count does not vary. ``counts`` is (M, 2). As Octave's
    ``spike_count_correlation``.
    """
    module = "spike_count_correlation"
    base = _spiketrains.check_index_base(index_base, module)
    spikes = _spiketrains.layout(spikes, module, base)
    a, b = _index(a, module, "a", base), _index(b, module, "b", base)
    t_start, t_end = _real(t_start, module, "t_start"), _real(t_end, module, "t_end")
    window = _real(window, module, "window", positive=True)
    count = _window_count(module, t_start, t_end, window)
    counts = np.column_stack([_window_counts(spikes, a, t_start, window, count),
                              _window_counts(spikes, b, t_start, window, count)])
    centred = counts - _sum(counts, axis=0) / count
    spread = _sum(centred ** 2, axis=0)
    if np.any(spread == 0):
        return CountCorrelationResult(math.nan, counts)
    rho = _sum(centred[:, 0] * centred[:, 1]) / math.sqrt(spread[0] * spread[1])
    return CountCorrelationResult(float(rho), counts)


# --- plastnet_covariance --------------------------------------------------------------


class CovarianceResult(NamedTuple):
    """Outputs of :func:`plastnet_covariance`."""

    cov: np.ndarray
    counted_rates: np.ndarray
    lags: np.ndarray
    widths: np.ndarray


@_errors.raises_package_errors("plastnet_covariance")
@_units.converts_units("plastnet_covariance")
def plastnet_covariance(corrs, rates, sim_params) -> CovarianceResult:
    """Covariance density of plastnet's correlograms on the counted span.

    plastnet counts from tBurn on but divides by tMax, and a column at lag
    tau collects fewer coincidences than one at lag 0; this undoes both
    (``help plastnet_covariance`` in Octave). ``cov`` (3, 2*nBins + 1) per
    ms^2, the rates over the counted span (N,), the centre (ms) and the
    exact span (ms) of each column. Takes plastnet's ``corrs``, ``rates``
    and the SimParams of the call.
    """
    module = "plastnet_covariance"
    params = np.asarray(sim_params, dtype=np.float64).reshape(-1)
    if params.size < 35:
        raise ValueError(f"{module}:badInput: sim_params must have at least 35 elements, it has {params.size}")
    t_max, t_burn, dt, max_lag, bin_width = (float(params[i]) for i in (14, 15, 16, 32, 33))
    if not all(map(math.isfinite, (t_max, t_burn, dt, max_lag, bin_width))) or min(dt, max_lag, bin_width) <= 0:
        raise ValueError(f"{module}:badInput: sim_params must hold finite tMax and tBurn and positive dt, "
                         f"maxLag and binWidth")
    steps, column, bins = _lag_steps(dt, max_lag, bin_width)
    counted = t_max - t_burn
    if counted <= np.max(np.abs(steps)) * dt:
        raise ValueError(f"{module}:badInput: the counted span tMax - tBurn = {counted:g} ms must be longer than "
                         f"the longest lag, {np.max(np.abs(steps)) * dt:g} ms")
    corrs = np.asarray(corrs)
    if corrs.dtype.kind not in "fiu" or corrs.shape != (3, 2 * bins + 1):
        raise ValueError(f"{module}:badInput: corrs must be 3-by-{2 * bins + 1} (output 3 of plastnet for these "
                         f"sim_params), it has shape {corrs.shape}")
    corrs = corrs.astype(np.float64)
    rates = np.asarray(rates)
    if rates.dtype.kind not in "fiu" or sum(n > 1 for n in rates.shape) > 1 or rates.size < 3:
        raise ValueError(f"{module}:badInput: rates must be a vector of at least 3 finite rates >= 0")
    rates = rates.astype(np.float64).reshape(-1)
    if np.any(rates < 0) or not np.all(np.isfinite(rates)):
        raise ValueError(f"{module}:badInput: rates must be a vector of at least 3 finite rates >= 0")
    columns = 2 * bins + 1
    index = column - 1
    step_count = np.bincount(index, minlength=columns).astype(np.float64)
    weight_sum = np.bincount(index, weights=counted - np.abs(steps) * dt, minlength=columns)
    with np.errstate(invalid="ignore", divide="ignore"):
        lags = np.bincount(index, weights=steps * dt, minlength=columns) / step_count
        widths = step_count * dt
        mean_weight = weight_sum / step_count
        counted_rates = rates * (t_max / counted)
        cov = np.zeros((3, columns))
        for p, (first, second) in enumerate(((0, 1), (0, 2), (1, 2))):
            ra, rb = rates[first], rates[second]
            # Output 3 is rb*(H/(rb*tMax*binWidth) - ra): undo it for the count H.
            coincidences = (corrs[p] + ra * rb) * (t_max * bin_width)
            cov[p] = coincidences / (widths * mean_weight) - counted_rates[first] * counted_rates[second]
            if rb == 0:
                cov[p] = np.nan
    return CovarianceResult(cov, counted_rates, lags, widths)


def _lag_steps(dt: float, max_lag: float, bin_width: float) -> Tuple[np.ndarray, np.ndarray, int]:
    """The signed lag steps of plastnet's correlograms and the 1-based
    column of each, from the rules of its bin tables."""
    bins = math.ceil(max_lag / bin_width)
    steps_per_bin = math.ceil(bin_width / dt)
    ring = math.ceil((max_lag + bin_width / 2) / dt) + 1
    positive = np.arange(0, ring, dtype=np.float64)
    negative = np.arange(1, ring - 1, dtype=np.float64)
    positive_bin = np.ceil((positive - steps_per_bin / 2) / steps_per_bin)
    negative_bin = np.ceil((negative - 1 - steps_per_bin / 2 + 2) / steps_per_bin)
    keep_positive, keep_negative = positive_bin <= bins, negative_bin <= bins
    steps = np.concatenate([positive[keep_positive], -negative[keep_negative]])
    column = np.concatenate([bins + 1 + positive_bin[keep_positive], bins + 1 - negative_bin[keep_negative]])
    return steps, column.astype(np.int64), bins


# --- count_covariance_theory ----------------------------------------------------------


class CountCovarianceResult(NamedTuple):
    """Outputs of :func:`count_covariance_theory`."""

    rho: float
    covariance: float
    variances: np.ndarray


@_errors.raises_package_errors("count_covariance_theory")
@_units.converts_units("count_covariance_theory")
def count_covariance_theory(theory, pair_index, window, *, index_base=1) -> CountCovarianceResult:
    """Covariance and correlation of the spike counts in a window of
    ``window`` ms, from a :func:`plastnet_theory` result: for the pair
    ``theory.pairs[pair_index]`` (a row counted from ``index_base``), the
    integrals of the cross-spectrum and the two power spectra against the
    Fejer kernel (``help count_covariance_theory`` in Octave). Covariance
    and variances in spikes^2.
    """
    module = "count_covariance_theory"
    base = _spiketrains.check_index_base(index_base, module)
    try:
        freqs = np.asarray(theory.freqs, dtype=np.float64).reshape(-1)
        spectrum = np.asarray(theory.spectrum)
        cross = np.asarray(theory.cross_spectrum)
        pairs = np.asarray(theory.pairs, dtype=np.float64).reshape(-1, 2)
    except (AttributeError, TypeError, ValueError):
        raise TypeError(f"{module}:badInput: theory must be a result of plastnet_theory") from None
    row = _index(pair_index, module, "pair_index", base) - 1
    if row >= pairs.shape[0]:
        raise ValueError(f"{module}:badInput: pair_index must be a row of theory.pairs, a whole number from "
                         f"{base} to {pairs.shape[0] - 1 + base}, got {pair_index!r}")
    window = _real(window, module, "window", positive=True)
    if freqs.size == 0 or not np.all(np.isfinite(freqs) & (freqs > 0)) or np.any(np.diff(freqs) <= 0):
        raise ValueError(f"{module}:badInput: theory.freqs must be positive, finite and increasing (cycles per ms)")
    a, b = int(pairs[int(row), 0]), int(pairs[int(row), 1])
    if spectrum.ndim != 2 or spectrum.shape[1] != freqs.size or cross.ndim != 2 or cross.shape[1] != freqs.size \
            or not (1 <= a <= spectrum.shape[0] and 1 <= b <= spectrum.shape[0]):
        raise ValueError(f"{module}:badInput: theory.spectrum (a row per neuron) and theory.cross_spectrum must "
                         f"have a column per frequency of theory.freqs")
    covariance = _fejer_integral(freqs, cross[int(row)], window, False)
    variances = np.array([_fejer_integral(freqs, spectrum[a - 1], window, True),
                          _fejer_integral(freqs, spectrum[b - 1], window, True)])
    rho = covariance / math.sqrt(variances[0] * variances[1])
    return CountCovarianceResult(float(rho), float(covariance), variances)


def _fejer_integral(freqs: np.ndarray, values: np.ndarray, window: float, tends_to_last: bool) -> float:
    """Twice the real part of the integral over f >= 0 of values(f) K(f):
    linear between the frequencies, constant below the first, above the
    last 0 or (a power spectrum) its last value."""
    values = np.real(np.asarray(values)).astype(np.float64).reshape(-1)
    f_last = float(freqs[-1])
    # The kernel on 40 points per lobe over its first 400 lobes, the
    # spectrum's own frequencies included; past them its lobe mean.
    f_resolved = min(f_last, 400 / window)
    grid = np.unique(np.concatenate([_octave_range(0.0, 1 / (40 * window), f_resolved),
                                     freqs[freqs < f_resolved], [f_resolved]]))
    integrand = _spectrum_at(freqs, values, grid) * _fejer_kernel(grid, window)
    total = 2 * (0.5 * _sum(np.diff(grid) * (integrand[1:] + integrand[:-1])))
    if f_resolved < f_last:
        total = total + 2 * _lobe_mean_integral(freqs, values, f_resolved)
    if tends_to_last:
        total = total + 2 * values[-1] * _kernel_above(f_last, window)
    return float(total)


def _spectrum_at(freqs: np.ndarray, values: np.ndarray, f: np.ndarray) -> np.ndarray:
    if freqs.size == 1:
        return values[0] * np.ones(f.shape)
    s = _interp_linear(freqs, values, f)
    s[f < freqs[0]] = values[0]
    return s


def _lobe_mean_integral(freqs: np.ndarray, values: np.ndarray, f0: float) -> float:
    """The integral from f0 to the last frequency of values(f)/(2 (pi f)^2),
    exact for values linear between the frequencies."""
    knots = np.concatenate([[f0], freqs[freqs > f0]])
    s = _spectrum_at(freqs, values, knots)
    a, b = knots[:-1], knots[1:]
    beta = np.diff(s) / (b - a)
    alpha = s[:-1] - beta * a
    return float(_sum(alpha * (1 / a - 1 / b) + beta * np.log(b / a)) / (2 * np.pi ** 2))


def _fejer_kernel(f: np.ndarray, window: float) -> np.ndarray:
    with np.errstate(invalid="ignore", divide="ignore"):
        k = (np.sin(np.pi * f * window) / (np.pi * f)) ** 2
    k[f == 0] = window ** 2
    return k


def _kernel_above(f0: float, window: float) -> float:
    """The integral of K over f > f0: window/pi times that of sin(x)^2/x^2
    from a0 = pi f0 window on; an expansion far out, Gauss-Legendre over
    the lobes up to 40 past a0 and the expansion from there."""
    a0 = np.pi * f0 * window
    if a0 >= 1000:
        return window / np.pi * _far_integral(a0)
    lobes = math.ceil(a0 / np.pi) + 40
    a = np.pi * lobes
    edges = np.concatenate([[a0], np.pi * np.arange(math.floor(a0 / np.pi) + 1, lobes), [a]])
    nodes, weights = np.polynomial.legendre.leggauss(40)
    body = 0.0
    for low, high in zip(edges[:-1], edges[1:]):
        x = 0.5 * (high - low) * nodes + 0.5 * (high + low)
        body += 0.5 * (high - low) * float(np.dot(weights, (np.sin(x) / x) ** 2))
    return window / np.pi * (body + 1 / (2 * a) - 1 / (4 * a ** 3))


def _far_integral(a: float) -> float:
    return 1 / (2 * a) + math.sin(2 * a) / (4 * a ** 2) - math.cos(2 * a) / (4 * a ** 3)
