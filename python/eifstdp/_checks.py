"""Type and shape checks of the module functions, before any data reaches a
kernel: the rules of the MEX gateways, in numpy terms. Values in the model's
domain are checked by the kernels' own C++ checks."""

from __future__ import annotations

import numbers
import sys
from typing import Optional, Tuple

import numpy as np

# Real numeric dtypes convert to float64; integers up to 2**53 exactly.
_REAL_KINDS = "fiu"


def real_array(value: object, module: str, name: str) -> np.ndarray:
    array = np.asarray(value)
    if array.dtype.kind not in _REAL_KINDS:
        raise TypeError(
            f"{module}:badInput: {name} must hold real numbers (a float or integer array), "
            f"got dtype {array.dtype}"
        )
    return array


def scalar(value: object, module: str, name: str) -> float:
    """A real scalar: a Python or numpy number, or an array of one element."""
    if isinstance(value, bool) or isinstance(value, np.bool_):
        raise TypeError(f"{module}:badInput: {name} must be a real number, got a bool")
    if isinstance(value, numbers.Real):
        return float(value)
    array = real_array(value, module, name)
    if array.size != 1:
        raise ValueError(f"{module}:badInput: {name} must be a real scalar, it has {array.size} elements")
    return float(array.reshape(-1)[0])


def vector(value: object, module: str, name: str, length: Optional[int] = None) -> np.ndarray:
    """A contiguous float64 vector from any array with at most one dimension
    longer than 1 (so rows and columns of Octave are vectors too)."""
    array = real_array(value, module, name)
    if sum(extent > 1 for extent in array.shape) > 1:
        raise ValueError(f"{module}:badInput: {name} must be a vector, it has shape {array.shape}")
    flat = np.ascontiguousarray(array, dtype=np.float64).reshape(-1)
    if length is not None and flat.size != length:
        raise ValueError(f"{module}:badInput: {name} must have {length} elements, it has {flat.size}")
    return flat


def square_matrix(value: object, module: str, name: str, n: int) -> np.ndarray:
    """An n-by-n float64 matrix in column-major order (copied when the
    layout or dtype differs)."""
    array = real_array(value, module, name)
    if array.shape != (n, n):
        raise ValueError(
            f"{module}:badInput: {name} must be an N-by-N matrix with N = nA + nB = {n}, "
            f"it has shape {array.shape}"
        )
    return np.asfortranarray(array, dtype=np.float64)


def is_sparse(value: object) -> bool:
    """A scipy.sparse matrix or array. One can only exist once scipy.sparse
    has been imported, so scipy stays an optional dependency."""
    sparse = sys.modules.get("scipy.sparse")
    return sparse is not None and bool(sparse.issparse(value))


#: w0 in compressed columns as the core takes it: (rows, columns, indptr, indices, data).
CompressedColumns = Tuple[int, int, np.ndarray, np.ndarray, np.ndarray]


def compressed_columns(value, module: str, name: str) -> CompressedColumns:
    """A scipy.sparse matrix or array of any format in canonical CSC form
    (rows sorted within each column, duplicates summed), never densified;
    the caller's matrix is left as it is. Stored zeros are kept: the kernels
    skip them as they skip absent entries."""
    if len(value.shape) != 2:
        raise ValueError(f"{module}:badInput: {name} must be an N-by-N matrix, it has shape {value.shape}")
    if value.dtype.kind not in _REAL_KINDS:
        raise TypeError(
            f"{module}:badInput: {name} must hold real numbers (a float or integer sparse matrix), "
            f"got dtype {value.dtype}"
        )
    csc = value.tocsc()
    if not csc.has_canonical_format:
        if csc is value:
            csc = csc.copy()
        csc.sum_duplicates()
    rows, columns = (int(extent) for extent in csc.shape)
    return (rows, columns, np.asarray(csc.indptr, dtype=np.int64), np.asarray(csc.indices, dtype=np.int64),
            np.asarray(csc.data, dtype=np.float64))


def weights(value: object, module: str, name: str = "w0"):
    """w0 for the core as (dense, compressed): a column-major float64 matrix
    and None, or None and its compressed columns when it is sparse."""
    if is_sparse(value):
        return None, compressed_columns(value, module, name)
    array = real_array(value, module, name)
    if array.ndim != 2:
        raise ValueError(f"{module}:badInput: {name} must be an N-by-N matrix, it has shape {array.shape}")
    return np.asfortranarray(array, dtype=np.float64), None


def flag(value: object, module: str, name: str) -> bool:
    if isinstance(value, (bool, np.bool_)) or (isinstance(value, numbers.Integral) and value in (0, 1)):
        return bool(value)
    raise TypeError(f"{module}:badInput: {name} must be True or False, got {value!r}")


def thread_count(value: object, module: str) -> int:
    """0 lets the solver choose; a positive count is used as given."""
    if value is None:
        return 0
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral) or not 1 <= value <= 128:
        raise ValueError(f"{module}:badInput: threads must be None or a whole number from 1 to 128, got {value!r}")
    return int(value)
