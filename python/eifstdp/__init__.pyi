# Type stubs of eifstdp, so that editors complete the arguments.
from typing import Any, Dict, Generic, List, Literal, Mapping, NamedTuple, Optional, Sequence, TypeVar, Union, overload

import numpy as np
import numpy.typing as npt
from .sweep import SweepFailure as SweepFailure, SweepTable as SweepTable, sweep as sweep

__version__: str

_Real = Union[float, int, np.floating, np.integer]
_Array = npt.ArrayLike
# A scipy.sparse matrix or array of any format (scipy is optional); dense
# array-likes are accepted as well.
_Weights = Union[npt.ArrayLike, Any]
# Spikes: plastnet's 2-by-S layout, or trains per neuron (a list, or a
# mapping of 0-based neuron to times; quantities such as neo's SpikeTrains).
_Spikes = Union[npt.ArrayLike, Sequence[Any], Mapping[int, Any]]
_IndexBase = Literal[0, 1]
_Snapshots = TypeVar("_Snapshots", bound=Optional[npt.NDArray[np.float64]], covariant=True)

SIM_INDEX: Dict[str, int]
SOLVER_INDEX: Dict[str, int]

class Error(BaseException):
    @property
    def identifier(self) -> str: ...

class BadInputError(Error, ValueError): ...
class BadInputTypeError(BadInputError, TypeError): ...
class OutOfMemoryError(Error, MemoryError): ...
class InterruptedError(Error, KeyboardInterrupt): ...
class NoFixedPointError(Error, RuntimeError): ...

class SeedWarning(UserWarning):
    identifier: str
    def __init__(self, message: str, identifier: str) -> None: ...

# Named entries take plain numbers or quantities of Brian2, quantities or pint.
def simparams(base: Optional[_Array] = ..., /, **named: Any) -> npt.NDArray[np.float64]: ...
def solverparams(base: Optional[_Array] = ..., /, **named: Any) -> npt.NDArray[np.float64]: ...

class PlastnetResult(NamedTuple, Generic[_Snapshots]):
    z: npt.NDArray[np.float64]
    common_noise: npt.NDArray[np.float64]
    corrs: npt.NDArray[np.float64]
    rates: npt.NDArray[np.float64]
    w_snaps: _Snapshots
    # Not a field: set by a call with report=True, None otherwise.
    @property
    def report(self) -> Optional[Dict[str, Union[int, bool]]]: ...
    def spike_trains(self, *, index_base: _IndexBase = ...) -> List[npt.NDArray[np.float64]]: ...
    def to_neo(self, t_start: Any, t_stop: Any, *, index_base: _IndexBase = ...) -> List[Any]: ...

# snapshots=False leaves w_snaps None; True (the default) and "synapses" fill it.
@overload
def plastnet(
    sim_params: _Array,
    seed: _Real,
    bias: _Array,
    noise_d: _Array,
    w0: _Weights,
    *,
    progress: bool = ...,
    spikes: bool = ...,
    refractory: Literal["time", "steps"] = ...,
    snapshots: Literal[False],
    threads: int = ...,
    index_base: _IndexBase = ...,
    report: bool = ...,
) -> PlastnetResult[None]: ...
@overload
def plastnet(
    sim_params: _Array,
    seed: _Real,
    bias: _Array,
    noise_d: _Array,
    w0: _Weights,
    *,
    progress: bool = ...,
    spikes: bool = ...,
    refractory: Literal["time", "steps"] = ...,
    snapshots: Literal[True, "synapses"] = ...,
    threads: int = ...,
    index_base: _IndexBase = ...,
    report: bool = ...,
) -> PlastnetResult[npt.NDArray[np.float64]]: ...
@overload
def plastnet(
    sim_params: _Array,
    seed: _Real,
    bias: _Array,
    noise_d: _Array,
    w0: _Weights,
    *,
    progress: bool = ...,
    spikes: bool = ...,
    refractory: Literal["time", "steps"] = ...,
    snapshots: Union[bool, Literal["synapses"]],
    threads: int = ...,
    index_base: _IndexBase = ...,
    report: bool = ...,
) -> PlastnetResult[Optional[npt.NDArray[np.float64]]]: ...

def plastnet_uniform(seed: _Real, m: int, n: Optional[int] = ...) -> npt.NDArray[np.float64]: ...

class StationaryResult(NamedTuple):
    p0: npt.NDArray[np.float64]
    p_unit: npt.NDArray[np.float64]
    j0: npt.NDArray[np.float64]
    r0: float
    mean_w: float

def stationary(solver_params: _Array, g_in: _Real, mu_in: _Real, sigma2: _Real, w_grid: _Array) -> StationaryResult: ...

class IsiTransformResult(NamedTuple):
    isi_transform: npt.NDArray[np.complex128]

def isi_transform(
    solver_params: _Array, mu_in: _Real, sigma2: _Real, freqs: _Array, *, threads: Optional[int] = ...
) -> IsiTransformResult: ...

class DiscreteResult(NamedTuple):
    p0: npt.NDArray[np.float64]
    r0: float
    rate_resp: npt.NDArray[np.complex128]
    isi_transform: npt.NDArray[np.complex128]
    held: float

def discrete(
    solver_params: _Array, mu_in: _Real, sigma2: _Real, dt: _Real, ramp: str = ..., freqs: _Array = ...,
    exponential: str = ...
) -> DiscreteResult: ...

class LinearResponseResult(NamedTuple):
    rate_resp: npt.NDArray[np.complex128]
    g_resp: npt.NDArray[np.complex128]
    v_mean_resp: npt.NDArray[np.complex128]

def linear_response(
    solver_params: _Array,
    g_in: _Real,
    mu_in: _Real,
    sigma2: _Real,
    w_grid: _Array,
    mu_amp: _Real,
    r0: _Real,
    p0: _Array,
    p_unit: _Array,
    freqs: _Array,
    *,
    threads: Optional[int] = ...,
) -> LinearResponseResult: ...

class TheoryResult(NamedTuple):
    rates: npt.NDArray[np.float64]
    mu_eff: npt.NDArray[np.float64]
    noise_eff: npt.NDArray[np.float64]
    freqs: npt.NDArray[np.float64]
    spectrum: npt.NDArray[np.float64]
    susceptibility: npt.NDArray[np.complex128]
    cross_spectrum: npt.NDArray[np.complex128]
    pairs: npt.NDArray[np.float64]
    lags: npt.NDArray[np.float64]
    covariance: npt.NDArray[np.float64]
    correlogram: npt.NDArray[np.float64]
    synapse_drift: Any  # ndarray (N, N); scipy.sparse CSC for a sparse w0
    drift: npt.NDArray[np.float64]
    iterations: int
    stable: bool
    fixed_points: Dict[str, Any]
    validity: Dict[str, Any]
    network: Dict[str, Any]

def plastnet_theory(
    sim_params: _Array,
    bias: _Array,
    noise_d: _Array,
    w0: _Weights,
    *,
    pairs: Optional[_Array] = ...,
    freqs: Optional[_Array] = ...,
    shot_noise: bool = ...,
    coupling: bool = ...,
    dv: Optional[_Real] = ...,
    v_lb: _Real = ...,
    damping: _Real = ...,
    tolerance: _Real = ...,
    max_iterations: int = ...,
    threads: Optional[int] = ...,
    refractory: str = ...,
    state: str = ...,
    neuron: str = ...,
    network: str = ...,
    order: int = ...,
    single_neuron: str = ...,
) -> TheoryResult: ...

# Spike trains and the estimators (eifstdp.estimators).

def spike_trains(
    spikes: _Spikes, n_neurons: Optional[int] = ..., *, index_base: _IndexBase = ...
) -> List[npt.NDArray[np.float64]]: ...
def to_neo(
    spikes: _Spikes, t_start: Any, t_stop: Any, n_neurons: Optional[int] = ..., *, index_base: _IndexBase = ...
) -> List[Any]: ...

class CorrelogramResult(NamedTuple):
    c: npt.NDArray[np.float64]
    lags: npt.NDArray[np.float64]

class PowerResult(NamedTuple):
    s: npt.NDArray[np.float64]
    f: npt.NDArray[np.float64]

class CountCorrelationResult(NamedTuple):
    rho: float
    counts: npt.NDArray[np.float64]

class CovarianceResult(NamedTuple):
    cov: npt.NDArray[np.float64]
    counted_rates: npt.NDArray[np.float64]
    lags: npt.NDArray[np.float64]
    widths: npt.NDArray[np.float64]

class CountCovarianceResult(NamedTuple):
    rho: float
    covariance: float
    variances: npt.NDArray[np.float64]

def spike_correlogram(
    spikes: _Spikes, a: _Real, b: _Real, max_lag: Any, bin_width: Any, t_start: Any, t_end: Any, *,
    index_base: _IndexBase = ...,
) -> CorrelogramResult: ...
def spike_power(
    spikes: _Spikes, neurons: _Array, t_start: Any, t_end: Any, window: Any, *, f_max: Any = ...,
    average: bool = ..., index_base: _IndexBase = ...,
) -> PowerResult: ...
def spike_count_correlation(
    spikes: _Spikes, a: _Real, b: _Real, t_start: Any, t_end: Any, window: Any, *, index_base: _IndexBase = ...
) -> CountCorrelationResult: ...
def plastnet_covariance(corrs: _Array, rates: _Array, sim_params: _Array) -> CovarianceResult: ...
def count_covariance_theory(
    theory: TheoryResult, pair_index: _Real, window: Any, *, index_base: _IndexBase = ...
) -> CountCovarianceResult: ...
class TrajectoryResult(NamedTuple):
    times: npt.NDArray[np.float64]
    mean: npt.NDArray[np.float64]
    std: npt.NDArray[np.float64]
    at_zero: npt.NDArray[np.float64]
    at_max: npt.NDArray[np.float64]
    drift: npt.NDArray[np.float64]
    diffusion: npt.NDArray[np.float64]
    count: npt.NDArray[np.float64]
    rates: npt.NDArray[np.float64]
    synapse_mean: Optional[npt.NDArray[np.float64]]
    synapse_variance: Optional[npt.NDArray[np.float64]]
    freqs: npt.NDArray[np.float64]
    theory_calls: int
    stop_time: float

def plastnet_trajectory(
    sim_params: _Array,
    bias: _Array,
    noise_d: _Array,
    w0: _Weights,
    times: _Array,
    *,
    freqs: Optional[_Array] = ...,
    shot_noise: bool = ...,
    coupling: bool = ...,
    dv: Optional[_Real] = ...,
    v_lb: _Real = ...,
    damping: _Real = ...,
    tolerance: _Real = ...,
    max_iterations: int = ...,
    threads: Optional[int] = ...,
    replicas: int = ...,
    seed: _Real = ...,
    max_step: _Real = ...,
    weight_step: _Real = ...,
    synapses: bool = ...,
    progress: bool = ...,
    refractory: str = ...,
    neuron: str = ...,
    check_step: _Real = ...,
    order: int = ...,
) -> TrajectoryResult: ...
