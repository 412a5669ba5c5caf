"""A scipy.sparse w0 in canonical compressed columns, built from its raw
arrays with numpy alone.

scipy's own conversions trust the arrays of a matrix: they are checked when
the matrix is made, not when a caller changes them later, and an index out of
range then writes outside scipy's buffers. So every raw array is copied
first (no other thread can change it between its check and its use), then
checked against the shape, and only then read. Each format's entries are
taken in their stored order; duplicates are summed in that order, as scipy
sums them."""

from __future__ import annotations

import itertools
import numbers
from typing import Callable, Dict, Tuple

import numpy as np

_REAL_KINDS = "fiu"
_INDEX_KINDS = "iu"

#: (rows, columns, indptr, indices, data): what the core takes.
CompressedColumns = Tuple[int, int, np.ndarray, np.ndarray, np.ndarray]
#: Entries as (row, column, value) in stored order.
Triplets = Tuple[np.ndarray, np.ndarray, np.ndarray]


class Malformed(ValueError):
    """A raw array of the matrix contradicts its shape or another array."""


def _copy(matrix, attribute: str) -> np.ndarray:
    try:
        return np.array(getattr(matrix, attribute))
    except (AttributeError, ValueError, TypeError) as error:
        raise Malformed(f"{attribute} cannot be read as an array ({error})") from None


def _values(matrix, attribute: str = "data", ndim: int = 1) -> np.ndarray:
    raw = _copy(matrix, attribute)
    if raw.dtype.kind not in _REAL_KINDS:
        raise Malformed(f"{attribute} must hold real numbers, it has dtype {raw.dtype}")
    if raw.ndim != ndim:
        raise Malformed(f"{attribute} must have {ndim} dimension{'s' if ndim > 1 else ''}, it has shape {raw.shape}")
    return raw.astype(np.float64, copy=False)


def _indices(raw: np.ndarray, attribute: str, bound: int, what: str) -> np.ndarray:
    """A vector of whole numbers from 0 to bound - 1, as int64."""
    if raw.dtype.kind not in _INDEX_KINDS:
        raise Malformed(f"{attribute} must be an integer array, it has dtype {raw.dtype}")
    if raw.ndim != 1:
        raise Malformed(f"{attribute} must be a vector, it has shape {raw.shape}")
    if raw.size:
        low, high = int(raw.min()), int(raw.max())
        if low < 0 or high >= bound:
            bad = low if low < 0 else high
            at = int(np.flatnonzero(raw == bad)[0])
            raise Malformed(f"{attribute} must hold {what} from 0 to {bound - 1}, element {at} is {bad}")
    return raw.astype(np.int64, copy=False)


def _index_pointer(matrix, count: int, axis: str) -> np.ndarray:
    """indptr of count compressed rows or columns: count + 1 whole numbers from
    0, never decreasing."""
    raw = _copy(matrix, "indptr")
    if raw.dtype.kind not in _INDEX_KINDS:
        raise Malformed(f"indptr must be an integer array, it has dtype {raw.dtype}")
    if raw.ndim != 1 or raw.size != count + 1:
        raise Malformed(f"indptr must be a vector of {count + 1} elements (one more than the {axis}), "
                        f"it has shape {raw.shape}")
    if raw[0] != 0:
        raise Malformed(f"indptr must start at 0, it starts at {raw[0]}")
    falls = np.flatnonzero(raw[1:] < raw[:-1])
    if falls.size:
        k = int(falls[0]) + 1
        raise Malformed(f"indptr must never decrease, element {k} is {raw[k]} after {raw[k - 1]}")
    return raw.astype(np.int64, copy=False)


def _stored_count(indptr: np.ndarray, lengths: Dict[str, int]) -> int:
    """The number of stored entries: indptr's end and the length of every array."""
    distinct = set(lengths.values())
    if len(distinct) > 1:
        names, counts = " and ".join(lengths), " and ".join(str(length) for length in lengths.values())
        raise Malformed(f"{names} must have one length, they have {counts}")
    count = distinct.pop()
    if indptr[-1] != count:
        raise Malformed(f"indptr must end at the number of stored entries, {count}, it ends at {indptr[-1]}")
    return count


def _compressed(matrix, major: int, minor: int, major_name: str, minor_name: str) -> Triplets:
    """(major, minor, value) of a CSR (rows major) or CSC (columns major)."""
    indptr = _index_pointer(matrix, major, major_name)
    indices = _indices(_copy(matrix, "indices"), "indices", minor, f"{minor_name} indices")
    data = _values(matrix)
    _stored_count(indptr, {"indices": indices.size, "data": data.size})
    return np.repeat(np.arange(major, dtype=np.int64), np.diff(indptr)), indices, data


def _csr(matrix, rows: int, columns: int) -> Triplets:
    return _compressed(matrix, rows, columns, "rows", "column")


def _csc(matrix, rows: int, columns: int) -> Triplets:
    column, row, data = _compressed(matrix, columns, rows, "columns", "row")
    return row, column, data


def _coo(matrix, rows: int, columns: int) -> Triplets:
    row = _indices(_copy(matrix, "row"), "row", rows, "row indices")
    column = _indices(_copy(matrix, "col"), "col", columns, "column indices")
    data = _values(matrix)
    if not row.size == column.size == data.size:
        raise Malformed(f"row, col and data must have one length, they have {row.size}, {column.size} and {data.size}")
    return row, column, data


def _bsr(matrix, rows: int, columns: int) -> Triplets:
    data = _values(matrix, ndim=3)
    _, block_rows, block_columns = data.shape
    if block_rows < 1 or block_columns < 1 or rows % block_rows or columns % block_columns:
        raise Malformed(f"data's blocks of {block_rows} by {block_columns} must tile the {rows}-by-{columns} matrix")
    indptr = _index_pointer(matrix, rows // block_rows, "block rows")
    block_column = _indices(_copy(matrix, "indices"), "indices", columns // block_columns, "block column indices")
    blocks = _stored_count(indptr, {"indices": block_column.size, "data (blocks)": data.shape[0]})
    block_row = np.repeat(np.arange(rows // block_rows, dtype=np.int64), np.diff(indptr))
    # Entry (i, j) of block b, in the order of data: b, then i, then j.
    within_rows, within_columns = np.divmod(np.arange(block_rows * block_columns, dtype=np.int64), block_columns)
    row = (block_row[:, None] * block_rows + within_rows).reshape(-1)
    column = (block_column[:, None] * block_columns + within_columns).reshape(-1)
    return row, column, data.reshape(blocks * block_rows * block_columns)


def _dia(matrix, rows: int, columns: int) -> Triplets:
    data = _values(matrix, ndim=2)
    raw = _copy(matrix, "offsets")
    if raw.ndim == 1 and raw.size != data.shape[0]:
        raise Malformed(f"offsets must have one element per row of data ({data.shape[0]}), it has {raw.size}")
    if raw.dtype.kind not in _INDEX_KINDS or raw.ndim != 1:
        raise Malformed(f"offsets must be a vector of integers, it has dtype {raw.dtype} and shape {raw.shape}")
    if raw.size and (int(raw.min()) < -(rows - 1) or int(raw.max()) > columns - 1):
        bad = int(raw.min()) if int(raw.min()) < -(rows - 1) else int(raw.max())
        raise Malformed(f"offsets must name diagonals of the matrix, from {-(rows - 1)} to {columns - 1}, got {bad}")
    offsets = raw.astype(np.int64)
    if np.unique(offsets).size != offsets.size:
        raise Malformed("offsets must be distinct, they repeat a diagonal")
    # data[k, j] is entry (j - offsets[k], j); the rest of each row of data is padding.
    data = data[:, :columns]
    column = np.broadcast_to(np.arange(data.shape[1], dtype=np.int64), data.shape)
    row = column - offsets[:, None]
    inside = (row >= 0) & (row < rows)
    return row[inside], column[inside], data[inside]


def _lil(matrix, rows: int, columns: int) -> Triplets:
    try:
        row_lists, value_lists = list(matrix.rows), list(matrix.data)
    except (AttributeError, TypeError, RuntimeError) as error:
        raise Malformed(f"rows and data must be sequences of lists ({error})") from None
    if len(row_lists) != rows or len(value_lists) != rows:
        raise Malformed(f"rows and data must have one list per row ({rows}), they have {len(row_lists)} "
                        f"and {len(value_lists)}")
    counts = []
    for i, (r, d) in enumerate(zip(row_lists, value_lists)):
        try:
            count, values = len(r), len(d)
        except TypeError:
            raise Malformed(f"rows[{i}] and data[{i}] must be lists") from None
        if count != values:
            raise Malformed(f"rows[{i}] and data[{i}] must have one length, they have {count} and {values}")
        counts.append(count)
    try:
        column = np.array(list(itertools.chain.from_iterable(row_lists)))
        data = np.array(list(itertools.chain.from_iterable(value_lists)))
    except (ValueError, TypeError, OverflowError) as error:
        raise Malformed(f"rows and data must hold numbers ({error})") from None
    if not sum(counts) == column.size == data.size:
        raise Malformed("rows and data changed while they were read")
    if column.size == 0:
        column, data = column.astype(np.int64), data.astype(np.float64)
    if data.dtype.kind not in _REAL_KINDS:
        raise Malformed(f"data must hold real numbers, it has dtype {data.dtype}")
    column = _indices(column, "rows", columns, "column indices")
    return np.repeat(np.arange(rows, dtype=np.int64), counts), column, data.astype(np.float64, copy=False)


def _dok(matrix, rows: int, columns: int) -> Triplets:
    try:
        entries = list(matrix.items())
    except (AttributeError, TypeError, RuntimeError) as error:  # RuntimeError: changed while read
        raise Malformed(f"its entries cannot be read ({error})") from None
    if not entries:
        empty = np.zeros(0, dtype=np.int64)
        return empty, empty, np.zeros(0)
    try:
        keys = np.array([key for key, _ in entries])
        data = np.array([value for _, value in entries])
    except (ValueError, TypeError, OverflowError) as error:
        raise Malformed(f"keys must be (row, column) pairs and values numbers ({error})") from None
    if keys.ndim != 2 or keys.shape[1] != 2 or keys.dtype.kind not in _INDEX_KINDS:
        raise Malformed(f"keys must be (row, column) pairs of integers, they make an array of dtype {keys.dtype} "
                        f"and shape {keys.shape}")
    if data.dtype.kind not in _REAL_KINDS or data.ndim != 1:
        raise Malformed(f"values must be real numbers, they make an array of dtype {data.dtype}")
    row = _indices(np.ascontiguousarray(keys[:, 0]), "keys", rows, "row indices (first of a key)")
    column = _indices(np.ascontiguousarray(keys[:, 1]), "keys", columns, "column indices (second of a key)")
    return row, column, data.astype(np.float64, copy=False)


_READERS: Dict[str, Callable[[object, int, int], Triplets]] = {
    "csr": _csr, "csc": _csc, "coo": _coo, "bsr": _bsr, "dia": _dia, "lil": _lil, "dok": _dok,
}


def _canonical(row: np.ndarray, column: np.ndarray, data: np.ndarray, columns: int) -> Tuple[np.ndarray, ...]:
    """indptr, indices, data of the entries sorted by column, then row, with
    the duplicates of an entry summed in stored order."""
    if row.size > 1 and not _sorted_within_columns(row, column):
        order = np.lexsort((row, column))  # stable: duplicates keep their stored order
        row, column, data = row[order], column[order], data[order]
        first = np.ones(row.size, dtype=bool)
        first[1:] = (row[1:] != row[:-1]) | (column[1:] != column[:-1])
        if not first.all():
            summed = data[first]
            np.add.at(summed, np.cumsum(first)[~first] - 1, data[~first])  # one at a time, in order
            row, column, data = row[first], column[first], summed
    indptr = np.zeros(columns + 1, dtype=np.int64)
    np.cumsum(np.bincount(column, minlength=columns), out=indptr[1:])
    return indptr, row, data


def _sorted_within_columns(row: np.ndarray, column: np.ndarray) -> bool:
    """Columns never decrease, and rows increase strictly within a column."""
    step = 1 << 20  # in pieces, so that the temporaries stay small
    for start in range(0, row.size - 1, step):
        stop = min(start + step + 1, row.size)
        c, r = column[start:stop], row[start:stop]
        if np.any((c[1:] < c[:-1]) | ((c[1:] == c[:-1]) & (r[1:] <= r[:-1]))):
            return False
    return True


def compressed_columns(matrix, module: str, name: str, max_extent: int) -> CompressedColumns:
    """Any scipy.sparse matrix or array as the core's compressed columns, or
    ValueError ``<module>:badInput`` naming ``name`` and what is wrong with it."""
    shape = getattr(matrix, "shape", None)
    if not isinstance(shape, tuple) or len(shape) != 2:
        raise ValueError(f"{module}:badInput: {name} must be an N-by-N matrix, it has shape {shape}")
    if not all(isinstance(extent, numbers.Integral) and extent >= 0 for extent in shape):
        raise ValueError(f"{module}:badInput: {name}'s shape must be two whole numbers from 0 up, it is {shape}")
    rows, columns = (int(extent) for extent in shape)
    if max(rows, columns) > max_extent:  # the core compares the shape with N
        raise ValueError(f"{module}:badInput: {name} must be an N-by-N matrix with N = nA + nB at most "
                         f"{max_extent}, it is {rows} by {columns}")
    kind = type(matrix).__name__
    reader = _READERS.get(getattr(matrix, "format", None))
    if reader is None:
        raise ValueError(f"{module}:badInput: {name} is a {kind} of the unknown sparse format "
                         f"{getattr(matrix, 'format', None)!r}")
    try:
        row, column, data = reader(matrix, rows, columns)
    except Malformed as defect:
        raise ValueError(f"{module}:badInput: {name} ({kind}) is malformed: {defect}") from None
    indptr, indices, values = _canonical(row, column, data, columns)
    return rows, columns, indptr, indices, values
