"""Spikes in Python's habits: trains per neuron, 0-based indices, neo.

plastnet's spike output keeps Octave's layout, a 2-by-S array of times (ms)
and 1-based neuron indices in the order of the events. The functions here
turn it into one array of times per neuron and into neo's SpikeTrains, and
read trains per neuron back into that layout (the estimators take either).
"""

from __future__ import annotations

from typing import Any, List, Mapping, Optional, Sequence, Union

import numpy as np

from . import _errors, _units

SpikeTrains = Union[Sequence[Any], Mapping[int, Any]]


def check_index_base(index_base: object, module: str) -> int:
    if isinstance(index_base, (bool, np.bool_)) or index_base not in (0, 1):
        raise ValueError(f"{module}:badInput: index_base must be 0 or 1, got {index_base!r}")
    return int(index_base)


def layout(spikes: object, module: str, index_base: int = 1) -> np.ndarray:
    """Spikes as Octave's 2-by-S float64 layout with 1-based indices, from
    that layout (row 2 in ``index_base``) or from trains per neuron: a
    sequence whose entry i holds the times of neuron i (0-based), or a
    mapping of 0-based neuron index to times (Brian2's
    ``SpikeMonitor.spike_trains()``). Times must be finite and indices whole
    numbers from ``index_base`` on."""
    if isinstance(spikes, (Mapping, list, tuple)):  # trains; the layout is an array
        items = spikes.items() if isinstance(spikes, Mapping) else enumerate(spikes)
        times, neurons = [], []
        for neuron, train in items:
            if isinstance(neuron, (bool, np.bool_)) or not float(neuron) == int(neuron) or int(neuron) < 0:
                raise ValueError(f"{module}:badInput: spikes: a neuron of the trains is {neuron!r}, "
                                 f"not a whole number >= 0")
            train_times = np.asarray(train, dtype=np.float64).reshape(-1)
            times.append(train_times)
            neurons.append(np.full(train_times.size, int(neuron) + 1.0))
        array = np.vstack([np.concatenate(times or [np.zeros(0)]), np.concatenate(neurons or [np.zeros(0)])])
        index_base = 1
    else:
        array = np.array(spikes, dtype=np.float64)
        if array.ndim != 2 or array.shape[0] != 2:
            raise ValueError(f"{module}:badInput: spikes must be a 2-by-S array (times; neuron indices) or "
                             f"spike trains per neuron, it has shape {array.shape}")
        if index_base == 0:
            array[1] += 1.0
    bad_time = np.flatnonzero(~np.isfinite(array[0]))
    if bad_time.size:
        raise ValueError(f"{module}:badInput: spikes: spike {bad_time[0]} has the time {array[0, bad_time[0]]}: "
                         f"spike times must be finite")
    neurons = array[1]
    bad = np.flatnonzero(~((neurons >= 1) & (neurons == np.floor(neurons)) & np.isfinite(neurons)))
    if bad.size:
        raise ValueError(f"{module}:badInput: spikes: spike {bad[0]} has the neuron index "
                         f"{neurons[bad[0]] - 1 + index_base:g}: it must be a whole number >= {index_base}")
    return array


@_errors.raises_package_errors("spike_trains")
@_units.converts_units("spike_trains")
def spike_trains(spikes: object, n_neurons: Optional[int] = None, *, index_base: int = 1) -> List[np.ndarray]:
    """The spike times of each neuron, in time order: entry i of the list is
    neuron i counted from 0 (index i + 1 of Octave's layout).

    Parameters
    ----------
    spikes : array_like (2, S)
        Output 1 of :func:`plastnet` with ``spikes=True`` (row 2 in
        ``index_base``), or trains per neuron.
    n_neurons : int, optional
        Length of the list (neurons without a spike get empty arrays); by
        default the largest neuron index that spiked.
    """
    module = "spike_trains"
    base = check_index_base(index_base, module)
    array = layout(spikes, module, base)
    neurons = array[1].astype(np.int64) - 1
    count = int(neurons.max()) + 1 if neurons.size else 0
    if n_neurons is not None:
        if isinstance(n_neurons, (bool, np.bool_)) or int(n_neurons) != n_neurons or n_neurons < count:
            raise ValueError(f"{module}:badInput: n_neurons must be a whole number of at least {count} "
                             f"(the largest neuron index that spiked), got {n_neurons!r}")
        count = int(n_neurons)
    order = np.lexsort((array[0], neurons))
    bounds = np.searchsorted(neurons[order], np.arange(count + 1))
    times = array[0][order]
    return [times[bounds[i]:bounds[i + 1]].copy() for i in range(count)]


@_errors.raises_package_errors("to_neo")
@_units.converts_units("to_neo")
def to_neo(spikes: object, t_start: float, t_stop: float, n_neurons: Optional[int] = None, *,
           index_base: int = 1) -> list:
    """neo SpikeTrains (in ms) of each neuron, from :func:`spike_trains`;
    ``t_start`` and ``t_stop`` (ms) bound them, usually tBurn and tMax.
    Needs neo (the optional extra ``eifstdp[neo]``, Debian's python3-neo)."""
    try:
        import neo  # noqa: PLC0415 - optional, imported only when asked for
        import quantities  # noqa: PLC0415
    except ImportError as error:
        raise ImportError("eifstdp.to_neo needs neo (pip install eifstdp[neo], or Debian's python3-neo)") from error
    trains = spike_trains.__wrapped__.__wrapped__(spikes, n_neurons, index_base=index_base)
    return [neo.SpikeTrain(times * quantities.ms, t_start=float(t_start) * quantities.ms,
                           t_stop=float(t_stop) * quantities.ms, name=f"neuron {i}")
            for i, times in enumerate(trains)]
