# Type stubs of eifstdp, so that editors complete the arguments.
from typing import Any, Dict, Literal, NamedTuple, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

_Real = Union[float, int, np.floating, np.integer]
_Array = npt.ArrayLike
# A scipy.sparse matrix or array of any format (scipy is optional); dense
# array-likes are accepted as well.
_Weights = Union[npt.ArrayLike, Any]

SIM_INDEX: Dict[str, int]
SOLVER_INDEX: Dict[str, int]

def simparams(base: Optional[_Array] = ..., /, **named: _Real) -> npt.NDArray[np.float64]: ...
def solverparams(base: Optional[_Array] = ..., /, **named: _Real) -> npt.NDArray[np.float64]: ...

class PlastnetResult(NamedTuple):
    z: npt.NDArray[np.float64]
    common_noise: npt.NDArray[np.float64]
    corrs: npt.NDArray[np.float64]
    rates: npt.NDArray[np.float64]
    w_snaps: Optional[npt.NDArray[np.float64]]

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
    snapshots: Union[bool, Literal["synapses"]] = ...,
    threads: int = ...,
) -> PlastnetResult: ...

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
    synapse_drift: npt.NDArray[np.float64]
    drift: npt.NDArray[np.float64]
    iterations: int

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
    dv: _Real = ...,
    v_lb: _Real = ...,
    damping: _Real = ...,
    tolerance: _Real = ...,
    max_iterations: int = ...,
    threads: Optional[int] = ...,
) -> TheoryResult: ...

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
    dv: _Real = ...,
    v_lb: _Real = ...,
    damping: _Real = ...,
    tolerance: _Real = ...,
    max_iterations: int = ...,
    threads: Optional[int] = ...,
    replicas: int = ...,
    seed: int = ...,
    max_step: _Real = ...,
    weight_step: _Real = ...,
    synapses: bool = ...,
    progress: bool = ...,
) -> TrajectoryResult: ...
