"""Type and shape checks of the module functions, before any data reaches a
kernel: the rules of the MEX gateways, in numpy terms. Values in the model's
domain are checked by the kernels' own C++ checks."""

from __future__ import annotations

import math
import numbers
import os
import re
import sys
from typing import Optional, Tuple

import numpy as np

from . import _core, _sparse

# Real numeric dtypes convert to float64; integers up to 2**53 exactly.
_REAL_KINDS = "fiu"


def unmasked(value: object, what: str) -> object:
    """The data of a numpy masked array without masked entries. One with
    masked entries is refused rather than read with whatever lies beneath
    its mask, which is what numpy.asarray would give."""
    if not isinstance(value, np.ma.MaskedArray):
        return value
    if np.ma.getmaskarray(value).any():
        raise ValueError(
            f"{what} is a masked array with masked entries; fill them first, e.g. with .filled(0) "
            f"for a weight or .filled(value) for a parameter"
        )
    return np.ma.getdata(value)


def as_array(value: object, what: str) -> np.ndarray:
    """numpy.asarray, with the module's words for what it cannot convert
    (a ragged nesting of sequences)."""
    value = unmasked(value, what)
    try:
        return np.asarray(value)
    except (ValueError, TypeError) as error:
        raise ValueError(f"{what} must be a rectangular array of real numbers, not a ragged or mixed "
                         f"sequence ({error})") from None
    except MemoryError:
        raise
    except Exception as error:  # an object whose __array__ refuses, e.g. another library's sparse array
        reason = (str(error).splitlines() or [""])[0][:120]
        raise TypeError(f"{what} cannot be read as a numpy array ({type(error).__name__}: {reason})") from None


def real_array(value: object, module: str, name: str) -> np.ndarray:
    array = as_array(value, f"{module}:badInput: {name}")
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
    if isinstance(value, numbers.Real) and not isinstance(value, np.ma.MaskedArray):
        try:
            return float(value)
        except OverflowError:
            raise ValueError(f"{module}:badInput: {name} must be a real number within the range of "
                             f"float64, got {shown(value)}") from None
    array = real_array(value, module, name)
    if array.size != 1:
        raise ValueError(f"{module}:badInput: {name} must be a real scalar, it has {array.size} elements")
    return float(array.reshape(-1)[0])


def whole_number(value: object, module: str, name: str, low: int, high: int) -> int:
    """A whole number from low to high, given as an int or a float with no
    fractional part (as Octave takes it); 2.5 is refused, not truncated."""
    number = scalar(value, module, name)
    if not (low <= number <= high and number == math.floor(number)):
        raise ValueError(f"{module}:badInput: {name} must be a whole number from {low} to {high}, got {number:g}")
    return int(number)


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


def compressed_columns(value, module: str, name: str) -> _sparse.CompressedColumns:
    """A scipy.sparse matrix or array of any format in canonical CSC form
    (rows sorted within each column, duplicates summed), never densified;
    the caller's matrix is left as it is. Stored zeros are kept: the kernels
    skip them as they skip absent entries."""
    dtype = getattr(value, "dtype", None)
    if not isinstance(dtype, np.dtype) or dtype.kind not in _REAL_KINDS:
        raise TypeError(
            f"{module}:badInput: {name} must hold real numbers (a float or integer sparse matrix), "
            f"got dtype {dtype}"
        )
    return _sparse.compressed_columns(value, module, name, _core.MAX_NEURONS)


def weights(value: object, module: str, name: str = "w0"):
    """w0 for the core as (dense, compressed): a column-major float64 matrix
    and None, or None and its compressed columns when it is sparse."""
    if is_sparse(value):
        return None, compressed_columns(value, module, name)
    array = real_array(value, module, name)
    if array.ndim != 2:
        raise ValueError(f"{module}:badInput: {name} must be an N-by-N matrix, it has shape {array.shape}")
    return np.asfortranarray(array, dtype=np.float64), None


def shown(value: object) -> str:
    """A value as an error message shows it: on one line and short."""
    if isinstance(value, np.ndarray):
        return f"an array of shape {value.shape} and dtype {value.dtype}"
    if isinstance(value, numbers.Integral) and not isinstance(value, (bool, np.bool_)) and abs(value) > 10**15:
        return f"an integer of {int(value).bit_length()} bits"
    text = repr(value).replace("\n", " ")
    return text if len(text) <= 60 else text[:57] + "..."


def flag(value: object, module: str, name: str) -> bool:
    if isinstance(value, (bool, np.bool_)) or (isinstance(value, numbers.Integral) and value in (0, 1)):
        return bool(value)
    if isinstance(value, np.ndarray) and value.shape == () and value.dtype.kind == "b":
        return bool(value)
    raise TypeError(f"{module}:badInput: {name} must be True or False, got {shown(value)}")


_THREAD_CAP = re.compile(r"[ \t]*[0-9]*[1-9][0-9]*[ \t\r\n]*")


def thread_cap_variable(module: str) -> None:
    """EIF_NUM_THREADS caps every call's threads: a whole number from 1, or blank or unset for no cap.

    Anything else is refused, as the Octave modules do, rather than read as no cap.
    """
    text = os.environ.get("EIF_NUM_THREADS")
    if text is None or not text.strip(" \t\r\n") or _THREAD_CAP.fullmatch(text):
        return
    raise ValueError(f"{module}:badInput: the environment variable EIF_NUM_THREADS must be a whole number of 1 or "
                     f"more (the most threads a call takes), or blank or unset for no cap; it is {text[:40]!r}")


def thread_count(value: object, module: str) -> int:
    """0 lets the solver choose; a positive count is used as given."""
    thread_cap_variable(module)
    if value is None:
        return 0
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral) or not 1 <= value <= 128:
        raise ValueError(f"{module}:badInput: threads must be None or a whole number from 1 to 128, got {shown(value)}")
    return int(value)

