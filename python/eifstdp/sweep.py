"""Sweeps: one function over many points, each point in its own file.

``sweep(points, function, folder)`` calls ``function(**point)`` for every
point (a mapping of parameter names to values) and returns a
:class:`SweepTable`, one row per point that ran. Each point writes
``folder/point_<n>.mat`` (n = 1 for the first point), a MAT file that
Octave's and MATLAB's ``plastnet_sweep`` read and write too; it holds the
point's parameters, its result and its provenance (toolkit version, seed,
host and its version, machine, function). So:

* a sweep resumes where it stopped: a point whose file holds its parameters
  is not run again; a folder whose point n holds other parameters is refused
  (``plastnet_sweep:otherSweep``), never overwritten;
* a point that raises leaves ``point_<n>.failed`` (identifier and message),
  the other points run on, and ``table.failed`` lists the failures (a
  warning says how many); they run again when the sweep is called again;
* the table is always read back from the files, so a point has the same bits
  whichever backend, process, machine or host (Python, Octave) made it, and
  points made by both hosts pool into one table.

Backends:

==========  ==============================================================
``local``   a pool of processes on this machine (``workers``, default all
            cores); the function must be picklable (a module-level function)
``serial``  a plain loop in this process
``dask``    a running Dask scheduler at ``address`` (``"tcp://host:8786"``),
            or a ``distributed.Client`` given as ``client``
``slurm``   one Slurm array task per point still to run (``sbatch``
            options in ``sbatch``); waits for the array unless ``wait=False``
==========  ==============================================================

Files are read and written with scipy.io (Debian: python3-scipy).
"""

from __future__ import annotations

import datetime
import os
import pickle
import platform
import re
import shlex
import socket
import subprocess
import sys
import time
import traceback
import warnings
from pathlib import Path
from typing import Any, Callable, Dict, Iterable, List, Mapping, NamedTuple, Optional, Sequence

import numpy as np

from ._errors import BadInputError

__all__ = ["sweep", "SweepTable", "SweepFailure", "read_point"]

_MODULE = "plastnet_sweep"
_NAME = re.compile(r"^[A-Za-z][A-Za-z0-9_]{0,62}$")
_BACKENDS = ("local", "serial", "dask", "slurm")


class SweepFailure(NamedTuple):
    """A point that did not give a result: its number (as in its file name),
    its parameters, the error's identifier (Octave's, or the Python class)
    and message."""

    point: int
    parameters: Dict[str, Any]
    identifier: str
    message: str


class SweepTable(list):
    """The rows of a sweep, one dict per point that gave a result, in the
    order of the points: ``point`` (its number, 1 for the first), the point's
    parameters, the result's fields (a result that is not a mapping is the
    field ``result``) and ``provenance`` (a dict). ``failed`` lists the
    points that failed (:class:`SweepFailure`), ``pending`` the numbers of
    the points without a result that were not to run now (``only``, or a
    Slurm sweep with ``wait=False``), ``job`` the Slurm job id when one was
    submitted."""

    def __init__(self, rows: Iterable[dict] = (), failed: Sequence[SweepFailure] = (),
                 pending: Sequence[int] = (), job: Optional[str] = None):
        super().__init__(rows)
        self.failed: List[SweepFailure] = list(failed)
        self.pending: List[int] = list(pending)
        self.job = job

    def column(self, name: str) -> np.ndarray:
        """The values of one field over the rows, stacked into an array."""
        missing = [row["point"] for row in self if name not in row]
        if missing:
            raise KeyError(f"{name!r} is not a field of the points {missing}")
        return np.array([row[name] for row in self])

    def to_dataframe(self):
        """The table as a pandas DataFrame (pandas is optional)."""
        import pandas  # type: ignore[import]  # optional

        return pandas.DataFrame([{k: v for k, v in row.items() if k != "provenance"} for row in self])


# --- points, files, provenance ---------------------------------------------------


def _bad(message: str) -> BadInputError:
    return BadInputError(f"{_MODULE}:badInput: {message}")


def _checked_points(points) -> List[Dict[str, Any]]:
    if hasattr(points, "to_dict") and hasattr(points, "columns"):  # a pandas DataFrame
        points = points.to_dict("records")
    elif isinstance(points, np.ndarray) and points.dtype.names:
        points = [{name: row[name] for name in points.dtype.names} for row in points]
    if isinstance(points, (str, bytes, Mapping)) or not isinstance(points, Iterable):
        raise _bad("points must be a sequence of mappings (parameter name -> value)")
    checked = []
    for n, point in enumerate(points, start=1):
        if not isinstance(point, Mapping):
            raise _bad(f"point {n} is a {type(point).__name__}, expected a mapping of parameter names to values")
        for name, value in point.items():
            if not isinstance(name, str) or not _NAME.match(name):
                raise _bad(f"point {n}: parameter name {name!r} is not a name that Octave and MATLAB take "
                           "(a letter, then letters, digits or _, at most 63 characters)")
            if not _storable(value):
                raise _bad(f"point {n}: parameter {name!r} is a {type(value).__name__}, expected a real number, "
                           "a bool, a string or a real numeric array")
        checked.append(dict(point))
    return checked


def _storable(value) -> bool:
    if isinstance(value, int) and not isinstance(value, bool) and not -2**63 <= value < 2**63:
        return False  # a MAT file holds at most 64-bit integers
    if isinstance(value, (str, bool, int, float, np.generic)):
        return not isinstance(value, np.generic) or np.asarray(value).dtype.kind in "biufU"
    if isinstance(value, np.ndarray):
        return value.dtype.kind in "biuf"
    return False


def _point_file(folder: Path, n: int) -> Path:
    return folder / f"point_{n}.mat"


def _failed_file(folder: Path, n: int) -> Path:
    return folder / f"point_{n}.failed"


def _toolkit_version() -> str:
    try:
        from . import __version__  # type: ignore[attr-defined]

        return str(__version__)
    except ImportError:
        pass
    try:
        from importlib import metadata

        return metadata.version("eifstdp")
    except Exception:  # noqa: BLE001 - not installed: a build folder's package
        pass
    # A package without its _version.py inside the sources: the file VERSION.
    for parent in Path(__file__).resolve().parents[1:4]:
        version_file = parent / "VERSION"
        if version_file.is_file() and version_file.read_text(errors="replace").strip():
            return version_file.read_text(errors="replace").split()[0]
    return "unknown"


def _provenance(function_name: str, n: int, point: Mapping, backend: str, started: float) -> Dict[str, Any]:
    seed = point.get("seed", np.nan)
    return {
        "version": _toolkit_version(),
        "host": "Python",
        "hostVersion": platform.python_version(),
        "numpyVersion": np.__version__,
        "machine": socket.gethostname(),
        "platform": platform.platform(),
        "function": function_name,
        "backend": backend,
        "point": n,
        "seed": seed if _storable(seed) and not isinstance(seed, str) else np.nan,
        "started": datetime.datetime.fromtimestamp(started, datetime.timezone.utc).isoformat(timespec="seconds"),
        "seconds": time.time() - started,
    }


def _result_to_store(result):
    if isinstance(result, Mapping):
        stored = {}
        for name, value in result.items():
            if not isinstance(name, str) or not _NAME.match(name):
                raise TypeError(f"the result's field {name!r} is not a name that Octave and MATLAB take")
            stored[name] = _result_to_store(value)
        return stored
    if result is None:
        return np.zeros((0, 0))
    if isinstance(result, (list, tuple)):
        return np.asarray(result)
    return result


def _save_point(folder: Path, n: int, point: Mapping, result, provenance: Mapping) -> None:
    from scipy.io import savemat  # type: ignore[import]

    if isinstance(result, Mapping) and {"point", "provenance"} & set(result):
        raise ValueError(f"{_MODULE}:badResult: the result's fields 'point' and 'provenance' are the table's own; "
                         "name them otherwise")

    content = {"point": {"index": n, "parameters": dict(point), "result": _result_to_store(result),
                         "provenance": dict(provenance)}}
    target = _point_file(folder, n)
    partial = target.with_name(target.name + f".part{os.getpid()}")
    try:
        with open(partial, "wb") as stream:
            savemat(stream, content, do_compression=True, oned_as="column")
        os.replace(partial, target)
    finally:
        if partial.exists():
            partial.unlink()


def read_point(file) -> Dict[str, Any]:
    """The content of one point file: a dict with ``index``, ``parameters``,
    ``result`` and ``provenance``, as written by either host."""
    from scipy.io import loadmat  # type: ignore[import]

    loaded = loadmat(str(file), simplify_cells=True)
    if "point" not in loaded or not isinstance(loaded["point"], dict):
        raise ValueError(f"{file} is not a sweep point (no variable 'point')")
    point = loaded["point"]
    for field in ("parameters", "result", "provenance"):
        if field not in point:
            raise ValueError(f"{file} is not a sweep point (no field {field!r})")
    if not isinstance(point["parameters"], dict):  # a point without parameters
        point["parameters"] = {}
    return point


def _same_value(stored, given) -> bool:
    if isinstance(given, str) or isinstance(stored, str):
        return isinstance(given, str) and isinstance(stored, str) and stored == given
    a, b = np.asarray(stored), np.asarray(given)
    if a.size != b.size or a.dtype.kind in "OUS" or b.dtype.kind in "OUS":
        return False
    return bool(np.array_equal(a.reshape(-1, order="F"), b.reshape(-1, order="F"), equal_nan=a.dtype.kind in "fc"))


def _same_parameters(stored: Mapping, given: Mapping) -> bool:
    return set(stored) == set(given) and all(_same_value(stored[k], given[k]) for k in given)


def _state_of(folder: Path, n: int, point: Mapping):
    """('done', content), ('failed', (identifier, message)) or ('todo', None)."""
    file = _point_file(folder, n)
    if file.exists():
        try:
            content = read_point(file)
        except Exception:  # noqa: BLE001 - truncated or foreign: run the point again
            content = None
        if content is not None:
            if not _same_parameters(content["parameters"], point):
                raise BadInputError(
                    f"{_MODULE}:otherSweep: {file} holds a point with other parameters "
                    f"({content['parameters']} instead of {dict(point)}): give each sweep its own folder")
            return "done", content
    failed = _failed_file(folder, n)
    if failed.exists():
        # The identifier, the message, and a last line naming the host.
        lines = failed.read_text(errors="replace").strip().splitlines() or [""]
        message = lines[1:-1] if len(lines) >= 3 else lines[1:]
        return "failed", (lines[0].strip(), "\n".join(message).strip())
    return "todo", None


# --- one point, in whatever process runs it ----------------------------------------


def _function_name(function) -> str:
    module = getattr(function, "__module__", None) or "?"
    return f"{module}.{getattr(function, '__qualname__', repr(function))}"


def _pickled_function(function) -> bytes:
    """The function for other processes. Code of a script or of a module that
    a worker may not import (anything outside the installed packages) goes by
    value, so that a worker needs only eifstdp and what the function imports;
    functions of installed packages go by reference."""
    try:
        import cloudpickle  # type: ignore[import]
    except ImportError:
        return pickle.dumps(function)
    module = sys.modules.get(getattr(function, "__module__", "") or "")
    by_value = module is not None and not _is_installed(module)
    if by_value:
        cloudpickle.register_pickle_by_value(module)
    try:
        return cloudpickle.dumps(function)
    finally:
        if by_value:
            cloudpickle.unregister_pickle_by_value(module)


def _is_installed(module) -> bool:
    if module.__name__ in sys.builtin_module_names or module.__name__ == "builtins":
        return True
    if module.__name__ == "__main__":
        return False
    file = getattr(module, "__file__", None)
    if file is None:
        return True
    path = str(Path(file).resolve())
    roots = [Path(__file__).resolve().parent] + [Path(p) for p in _site_folders()]
    return any(path.startswith(str(root) + os.sep) for root in roots)


def _site_folders() -> List[str]:
    import site
    import sysconfig

    folders = set(getattr(site, "getsitepackages", lambda: [])())
    folders.update(p for p in (sysconfig.get_paths().get("purelib"), sysconfig.get_paths().get("platlib"),
                               sysconfig.get_paths().get("stdlib")) if p)
    return [str(Path(f).resolve()) for f in folders]


def _error_identifier(error: BaseException) -> str:
    identifier = getattr(error, "identifier", "")
    if isinstance(identifier, str) and identifier:
        return identifier
    match = re.match(r"^([A-Za-z]\w*:[A-Za-z]\w*): ", str(error))
    return match.group(1) if match else f"Python:{type(error).__name__}"


def _run_point(payload, n: int, point: Dict[str, Any], folder: str, backend: str):
    """Runs point n and writes its file; returns (n, None) or (n, (identifier,
    message)). Everything a point can raise, its function's unpickling
    included, is caught here and recorded, so that a worker survives it."""
    folder_path = Path(folder)
    started = time.time()
    try:
        function = pickle.loads(payload) if isinstance(payload, bytes) else payload
        result = function(**point)
        _save_point(folder_path, n, point, result, _provenance(_function_name(function), n, point, backend, started))
    except (KeyboardInterrupt, SystemExit):  # eifstdp.InterruptedError too: Ctrl-C stops the sweep
        raise
    except BaseException as error:  # noqa: BLE001 - eifstdp.Error is a BaseException
        failure = (_error_identifier(error), f"{error}\n{traceback.format_exc(limit=-3)}".strip())
        _write_failure(folder_path, n, failure)
        return n, failure
    failed = _failed_file(folder_path, n)
    if failed.exists():
        failed.unlink()
    return n, None


def _write_failure(folder: Path, n: int, failure) -> None:
    identifier, message = failure
    _failed_file(folder, n).write_text(f"{identifier}\n{message}\nPython {platform.python_version()} on "
                                       f"{socket.gethostname()}\n")


# --- backends --------------------------------------------------------------------


def _run_serial(payload, todo, points, folder, **_):
    for n in todo:
        _run_point(payload, n, points[n - 1], str(folder), "serial")


def _run_local(payload, todo, points, folder, workers=None, **_):
    if workers is not None and (not isinstance(workers, int) or isinstance(workers, bool) or workers < 1):
        raise _bad(f"workers must be a positive whole number, got {workers!r}")
    workers = min(workers or os.cpu_count() or 1, len(todo))
    lost = _run_pool(payload, todo, points, folder, workers)
    # A process that died (a crash, os._exit, the out-of-memory killer) breaks
    # the pool and takes the points still queued with it: those run again,
    # each in a process of its own, so that only the point that kills its
    # process is recorded as failed.
    for n in lost:
        for m, error in _run_pool(payload, [n], points, folder, 1).items():
            _write_failure(folder, m, ("plastnet_sweep:processDied", f"the process of the point died: {error!r}"))


def _run_pool(payload, todo, points, folder, workers) -> Dict[int, BaseException]:
    """Runs the points on a pool of spawned processes; returns the points
    whose process was lost, with the error that says so."""
    import concurrent.futures
    import multiprocessing

    # spawn: a fresh interpreter per worker, never a fork of this process's
    # threads (the kernels' and the caller's).
    context = multiprocessing.get_context("spawn")
    share = max(1, (os.cpu_count() or 1) // workers)
    lost: Dict[int, BaseException] = {}
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers, mp_context=context, initializer=_share_cores,
                                                initargs=(share,)) as pool:
        futures = {pool.submit(_run_point, payload, n, points[n - 1], str(folder), "local"): n for n in todo}
        for future in concurrent.futures.as_completed(futures):
            error = future.exception()
            if error is not None:
                lost[futures[future]] = error
    return dict(sorted(lost.items()))


def _share_cores(threads: int) -> None:
    """A worker's calls take their share of the cores, not all of them (the
    bits do not depend on it), unless EIF_NUM_THREADS says otherwise."""
    if not os.environ.get("EIF_NUM_THREADS", "").strip():
        os.environ["EIF_NUM_THREADS"] = str(threads)


def _record_lost(future, n, folder) -> None:
    """A point whose process was lost (killed, crashed) is recorded as failed."""
    error = future.exception()
    if error is not None:
        _write_failure(folder, n, (_error_identifier(error), f"the process of the point was lost: {error!r}"))


def _run_dask(payload, todo, points, folder, address=None, client=None, timeout=None, **_):
    try:
        import distributed
    except ImportError as missing:
        raise _bad("backend 'dask' needs the package distributed (Debian: python3-distributed)") from missing
    if client is None:
        if not isinstance(address, str) or not address:
            raise _bad("backend 'dask' needs address, the scheduler's address (e.g. 'tcp://127.0.0.1:8786'), "
                       "or client, a distributed.Client")
        try:
            own = distributed.Client(address, timeout=30 if timeout is None else min(timeout, 30))
        except (OSError, TimeoutError) as error:
            raise ConnectionError(f"{_MODULE}:noScheduler: no Dask scheduler answers at {address}: {error}") from None
    else:
        own = None
    dask_client = client or own
    try:
        _refuse_workers_without_eifstdp(dask_client, address)
        futures = [dask_client.submit(_run_point, payload, n, points[n - 1], str(folder), "dask", pure=False,
                                      key=f"plastnet_sweep-{n}-{os.getpid()}-{time.time_ns()}") for n in todo]
        number = dict(zip((f.key for f in futures), todo))
        try:
            distributed.wait(futures, timeout=timeout)
        except (TimeoutError, distributed.TimeoutError):
            pass
        for future in futures:
            if not future.done():
                future.cancel()
                _write_failure(folder, number[future.key],
                               ("plastnet_sweep:timedOut", f"not done after {timeout} s on the Dask scheduler"))
            elif future.status != "finished":
                _record_lost(_DaskOutcome(future), number[future.key], folder)
    finally:
        if own is not None:
            own.close()


def _refuse_workers_without_eifstdp(client, address) -> None:
    """A worker that cannot import the module of a task's function dies on
    the message that brings it (distributed 2022.12: the error escapes the
    worker's scheduler stream, the nanny closes, and the client waits for
    ever). Every point's function goes by value, unpickled inside
    _run_point; _run_point itself needs eifstdp, which is asked here with a
    function that needs nothing."""
    found = client.run(lambda: __import__("importlib.util").util.find_spec("eifstdp") is not None)
    lacking = sorted(worker for worker, has in found.items() if not has)
    if lacking:
        raise RuntimeError(f"{_MODULE}:workersLackEifstdp: the Dask workers {', '.join(lacking)} of "
                           f"{address or 'the client'} cannot import eifstdp; install it there, or put its folder "
                           "on their PYTHONPATH")


class _DaskOutcome:
    def __init__(self, future):
        self.future = future

    def exception(self):
        try:
            return self.future.exception()
        except BaseException as error:  # noqa: BLE001 - a cancelled future raises
            return error


def _array_ranges(numbers: Sequence[int]) -> str:
    """1,2,3,5 -> '1-3,5' (Slurm's --array syntax)."""
    parts, start = [], None
    for k, n in enumerate(numbers):
        if start is None:
            start = n
        if k + 1 == len(numbers) or numbers[k + 1] != n + 1:
            parts.append(str(start) if start == n else f"{start}-{n}")
            start = None
    return ",".join(parts)


def _slurm_script(folder: Path) -> str:
    package_parent = Path(__file__).resolve().parents[1]
    runner = (f"import sys; sys.path.insert(0, {str(package_parent)!r}); import importlib; "
              f"importlib.import_module('eifstdp.sweep')._run_slurm_task({str(folder)!r})")
    return ("#!/bin/bash\n"
            "# One point of an eifstdp sweep per array task (written by eifstdp.sweep).\n"
            "#SBATCH --job-name=eifstdp-sweep\n#SBATCH --cpus-per-task=1\n"
            "set -euo pipefail\n"
            "# The kernels use the cores the task was given, not the machine's.\n"
            "export EIF_NUM_THREADS=${SLURM_CPUS_PER_TASK:-1}\n"
            f"exec {shlex.quote(sys.executable)} -c {shlex.quote(runner)}\n")


def _run_slurm_task(folder: str) -> None:
    """The body of one array task: point $SLURM_ARRAY_TASK_ID of the sweep
    recorded in folder. Exits non-zero when the point failed."""
    folder_path = Path(folder)
    with open(folder_path / "sweep_python.pkl", "rb") as stream:
        recorded = pickle.load(stream)
    n = int(os.environ["SLURM_ARRAY_TASK_ID"])
    _, failure = _run_point(recorded["function"], n, recorded["points"][n - 1], folder, "slurm")
    if failure is not None:
        print(f"point {n} failed: {failure[0]}: {failure[1]}", file=sys.stderr)
        sys.exit(1)


def _run_slurm(payload, todo, points, folder, sbatch=(), wait=True, timeout=None, poll=2.0, throttle=None, **_):
    if isinstance(sbatch, str):
        raise _bad("sbatch must be a sequence of sbatch options, e.g. ['--partition=short', '--mem=1G']")
    if throttle is not None and (not isinstance(throttle, int) or isinstance(throttle, bool) or throttle < 1):
        raise _bad(f"throttle must be a positive whole number, got {throttle!r}")
    for n in todo:  # a queued point is no longer a failure of an earlier array
        _failed_file(folder, n).unlink(missing_ok=True)
    with open(folder / "sweep_python.pkl", "wb") as stream:
        pickle.dump({"function": payload, "points": points}, stream)
    script = folder / "sweep_python.sbatch"
    script.write_text(_slurm_script(folder))
    (folder / "log").mkdir(exist_ok=True)
    array = _array_ranges(todo) + ("" if throttle is None else f"%{throttle}")
    command = ["sbatch", "--parsable", f"--array={array}",
               f"--output={folder / 'log'}/%x-%A_%a.out", *map(str, sbatch), str(script)]
    try:
        done = subprocess.run(command, capture_output=True, text=True)
    except FileNotFoundError:
        raise RuntimeError(f"{_MODULE}:sbatchFailed: there is no sbatch on this machine (PATH); "
                           "backend 'slurm' submits from a Slurm login node") from None
    if done.returncode != 0:
        raise RuntimeError(f"{_MODULE}:sbatchFailed: {' '.join(command)}: {done.stderr.strip()}")
    job = done.stdout.strip().split(";")[0]
    if wait:
        _wait_for_job(job, timeout, poll)
    return job


def _wait_for_job(job: str, timeout: Optional[float], poll: float) -> None:
    deadline = None if timeout is None else time.monotonic() + timeout
    while True:
        queued = subprocess.run(["squeue", "-h", "-j", job], capture_output=True, text=True)
        if queued.returncode == 0 and not queued.stdout.strip():
            return
        if deadline is not None and time.monotonic() > deadline:
            raise TimeoutError(f"{_MODULE}:timedOut: Slurm job {job} still queued or running after {timeout} s; "
                               "call the sweep again later to gather it")
        time.sleep(poll)


_RUNNERS: Dict[str, Callable[..., Any]] = {"serial": _run_serial, "local": _run_local, "dask": _run_dask, "slurm": _run_slurm}


# --- the sweep -------------------------------------------------------------------


def sweep(points, function: Callable[..., Any], folder, *, backend: str = "local", workers: Optional[int] = None,
          address: Optional[str] = None, client=None, sbatch: Sequence[str] = (), wait: bool = True,
          timeout: Optional[float] = None, poll: float = 2.0, only: Optional[Iterable[int]] = None,
          throttle: Optional[int] = None) -> SweepTable:
    """Run ``function(**point)`` for every point not yet done in ``folder``
    and return the table of all points (see the module's help).

    Parameters
    ----------
    points : sequence of mappings, numpy structured array or DataFrame
        Parameter name -> number, bool, string or numeric array.
    function : callable
        Returns a mapping of named values (numbers, arrays, strings, nested
        mappings) or one value; must be picklable for the backends other
        than 'serial' (code outside the installed packages travels by value).
    folder : path
        Where the point files go (made if missing).
    backend : {'local', 'serial', 'dask', 'slurm'}
        Default 'local'.
    workers : int, optional
        Processes of 'local' (default: all cores).
    address, client : optional
        The Dask scheduler's address ('dask'), or a ``distributed.Client``.
    sbatch : sequence of str
        Options for sbatch ('slurm'), e.g. ``['--partition=short']``.
    wait : bool
        'slurm': wait for the array (default); False returns at once with the
        points not run yet in ``table.pending``.
    only : iterable of int, optional
        The numbers of the points to run now (1 for the first; default all);
        the others are rows when done, else pending.
    throttle : int, optional
        'slurm': at most this many tasks at once (Slurm's %N).
    timeout : float, optional
        Seconds to wait for 'dask' or 'slurm' (default: no limit).
    poll : float
        Seconds between looks at a running Slurm array.

    Returns
    -------
    SweepTable
        One row per point that gave a result, with ``failed`` and ``pending``.
    """
    checked = _checked_points(points)
    if not callable(function):
        raise _bad(f"function must be callable, got a {type(function).__name__}")
    if backend not in _BACKENDS:
        raise _bad(f"backend must be one of {', '.join(_BACKENDS)}, got {backend!r}")
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    expected = _expected_points(only, len(checked))
    todo = [n for n in sorted(expected) if _state_of(folder, n, checked[n - 1])[0] != "done"]
    job = None
    if todo:
        payload = function if backend == "serial" else _pickled_function(function)
        job = _RUNNERS[backend](payload, todo, checked, folder, workers=workers, address=address, client=client,
                                sbatch=sbatch, wait=wait, timeout=timeout, poll=poll, throttle=throttle)
        if backend == "slurm" and not wait:
            expected -= set(todo)
    table = _gather(checked, folder, expected)
    table.job = job
    if table.failed:
        shown = "; ".join(f"point {f.point}: {f.identifier}: {f.message.splitlines()[0] if f.message else ''}"
                          for f in table.failed[:5])
        warnings.warn(f"{_MODULE}: {len(table.failed)} of {len(checked)} points failed ({shown}"
                      f"{'; ...' if len(table.failed) > 5 else ''}); table.failed has them all", RuntimeWarning,
                      stacklevel=2)
    return table


def _expected_points(only, count: int) -> set:
    if only is None:
        return set(range(1, count + 1))
    numbers = list(only) if isinstance(only, Iterable) and not isinstance(only, (str, bytes)) else None
    if numbers is None or not all(isinstance(n, (int, np.integer)) and not isinstance(n, bool) for n in numbers):
        raise _bad("only must be a sequence of point numbers (whole numbers, 1 for the first point)")
    outside = [int(n) for n in numbers if not 1 <= n <= count]
    if outside:
        raise _bad(f"only names points {outside} outside 1..{count}")
    return {int(n) for n in numbers}


def _gather(points: List[Dict[str, Any]], folder: Path, expected: set) -> SweepTable:
    """The table from the files; a point in ``expected`` without a file or a
    failure is a failure (its process was lost), any other is pending."""
    rows, failed, pending = [], [], []
    for n, point in enumerate(points, start=1):
        state, content = _state_of(folder, n, point)
        if state == "done":
            result = content["result"]
            row = {"point": n, **point}
            if isinstance(result, dict):
                row.update(result)
            else:
                row["result"] = result
            row["provenance"] = content["provenance"]
            rows.append(row)
        elif state == "failed":
            failed.append(SweepFailure(n, point, *content))
        elif n not in expected:
            pending.append(n)
        else:
            failed.append(SweepFailure(n, point, "plastnet_sweep:noResult",
                                       f"no file {_point_file(folder, n).name} and no failure recorded: the point's "
                                       "process was killed or its task never ran (see the logs)"))
    return SweepTable(rows, failed, pending)
