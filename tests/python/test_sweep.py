"""eifstdp.sweep on every backend against a real service (processes of this
machine, a dask-scheduler with dask-workers on localhost, a one-node Slurm
cluster), each point's bits the same whichever ran it, a sweep resuming
where it stopped, failures recorded without stopping the rest, and points
written by Octave's plastnet_sweep pooled with Python's to the bit."""

from __future__ import annotations

import contextlib
import importlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import warnings
from pathlib import Path

import numpy as np
import pytest

import eifstdp
from eifstdp.sweep import read_point
from conftest import SOURCE_DIR, assert_same_bits

pytest.importorskip("scipy.io")
PYTHON = "/usr/bin/python3" if Path("/usr/bin/python3").exists() else sys.executable
POINTS = [{"seed": seed, "inputCorr": corr} for seed, corr in [(11, 0.2), (12, 0.2), (11, 0.3), (13, 0.1)]]


def network_point(seed, inputCorr):
    """A small plastic network: block rates, class mean weights, final
    weights; the order of additions is Octave's (sum in index order), so
    Octave's copy of this function gives the same bits."""
    if seed == 99:
        raise ValueError("seed 99 is refused by this test's point")
    n_a = n_b = 10
    P = eifstdp.simparams(nA=n_a, nB=n_b, inputCorr=inputCorr, tMax=2000, tBurn=500, snapInterval=500, wMax=0.5,
                          etaPlus=0.005, etaMinus=-0.00525)
    mask = eifstdp.plastnet_uniform(1, n_a + n_b) < 0.3
    np.fill_diagonal(mask, False)
    r = eifstdp.plastnet(P, seed, 2.0 * np.ones(n_a + n_b), 16.0 * np.ones(n_a + n_b), 0.2 * mask)
    final = r.w_snaps[:, :, -1]
    return {"rates": r.rates[:, 0], "finalWeights": final.T[mask.T], "rateA": _ordered_mean(r.rates[:n_a, 0])}


def _ordered_mean(values):
    total = 0.0
    for v in values:
        total += float(v)
    return total / len(values)


def failing_point(seed, inputCorr):
    return network_point(99 if seed == 12 else seed, inputCorr)


def assert_same_rows(got, want):
    assert [row["point"] for row in got] == [row["point"] for row in want]
    for a, b in zip(got, want):
        for field in ("rates", "finalWeights", "rateA"):
            assert_same_bits(a[field], b[field], f"point {a['point']}, {field}")


@pytest.fixture(scope="module")
def reference(tmp_path_factory):
    return eifstdp.sweep(POINTS, network_point, tmp_path_factory.mktemp("serial"), backend="serial")


def test_a_point_file_holds_parameters_result_and_provenance(reference, tmp_path):
    table = eifstdp.sweep(POINTS[:1], network_point, tmp_path, backend="serial")
    stored = read_point(tmp_path / "point_1.mat")
    assert stored["parameters"] == {"seed": 11, "inputCorr": 0.2}
    provenance = stored["provenance"]
    assert provenance["host"] == "Python" and provenance["seed"] == 11 and provenance["machine"] == socket.gethostname()
    assert provenance["function"].endswith("network_point") and provenance["hostVersion"] and provenance["version"]
    assert table[0]["provenance"]["backend"] == "serial"
    assert_same_rows(table, reference[:1])


def test_local_processes_give_the_points_of_a_loop_and_resume(reference, tmp_path):
    first = eifstdp.sweep(POINTS, network_point, tmp_path, backend="local", workers=2, only=[3, 1])
    assert [row["point"] for row in first] == [1, 3] and first.pending == [2, 4] and not first.failed
    table = eifstdp.sweep(POINTS, network_point, tmp_path, backend="local", workers=2)
    assert_same_rows(table, reference)
    assert {row["provenance"]["backend"] for row in table} == {"local"}
    # Resuming: the points with a file are not run again, the missing one is.
    stamps = {n: (tmp_path / f"point_{n}.mat").stat().st_mtime_ns for n in (1, 2, 3)}
    (tmp_path / "point_4.mat").unlink()
    again = eifstdp.sweep(POINTS, network_point, tmp_path, backend="local", workers=2)
    assert {n: (tmp_path / f"point_{n}.mat").stat().st_mtime_ns for n in (1, 2, 3)} == stamps
    assert_same_rows(again, reference)


def test_failures_are_reported_and_the_other_points_run(reference, tmp_path):
    with pytest.warns(RuntimeWarning, match="1 of 4 points failed"):
        table = eifstdp.sweep(POINTS, failing_point, tmp_path, backend="local", workers=2)
    assert [row["point"] for row in table] == [1, 3, 4]
    (failure,) = table.failed
    assert failure.point == 2 and failure.identifier == "Python:ValueError" and "seed 99" in failure.message
    assert (tmp_path / "point_2.failed").exists()
    # Mended, the sweep runs the failed point only.
    again = eifstdp.sweep(POINTS, network_point, tmp_path, backend="serial")
    assert not again.failed and not (tmp_path / "point_2.failed").exists()
    assert_same_rows(again, reference)


def clashing_point(seed):
    return {"point": seed, "value": 1.0}


def test_a_result_that_would_overwrite_the_table_s_columns_fails(tmp_path):
    with pytest.warns(RuntimeWarning, match="1 of 1 points failed"):
        table = eifstdp.sweep([{"seed": 1}], clashing_point, tmp_path, backend="serial")
    assert table.failed[0].identifier == "plastnet_sweep:badResult" and not list(tmp_path.glob("*.mat"))


def crashing_point(seed, inputCorr):
    if seed == 12:
        os._exit(3)  # the process dies, as in a crash
    return network_point(seed, inputCorr)


def test_a_point_that_kills_its_process_fails_alone(reference, tmp_path):
    with pytest.warns(RuntimeWarning, match="1 of 4 points failed"):
        table = eifstdp.sweep(POINTS, crashing_point, tmp_path, backend="local", workers=2)
    assert [f.point for f in table.failed] == [2] and table.failed[0].identifier == "plastnet_sweep:processDied"
    assert_same_rows(table, [reference[k] for k in (0, 2, 3)])


@pytest.mark.parametrize("points, function, message", [
    ([{"seed": 1, "bad name": 2}], network_point, "not a name"),
    ([{"seed": [1, 2]}], network_point, "expected a real number"),
    ([{"seed": 1j}], network_point, "expected a real number"),
    ([3, 4], network_point, "expected a mapping"),
    ({"seed": 1}, network_point, "sequence of mappings"),
    ([{"seed": 1}], "network_point", "callable"),
])
def test_bad_arguments_are_refused(points, function, message, tmp_path):
    with pytest.raises(eifstdp.BadInputError, match=message) as raised:
        eifstdp.sweep(points, function, tmp_path)
    assert raised.value.identifier == "plastnet_sweep:badInput"


def test_a_folder_of_another_sweep_is_refused_not_overwritten(reference, tmp_path):
    eifstdp.sweep(POINTS[:1], network_point, tmp_path, backend="serial")
    before = (tmp_path / "point_1.mat").read_bytes()
    with pytest.raises(eifstdp.BadInputError, match="other parameters") as raised:
        eifstdp.sweep([{"seed": 5, "inputCorr": 0.2}], network_point, tmp_path, backend="serial")
    assert raised.value.identifier == "plastnet_sweep:otherSweep"
    assert (tmp_path / "point_1.mat").read_bytes() == before


# --- Dask: a real scheduler and workers on localhost ---------------------------


def _free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _stop(process: subprocess.Popen) -> None:
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout=15)


@contextlib.contextmanager
def dask_cluster(work: Path, pythonpath: str):
    """A dask-scheduler on a free port of localhost and two dask-workers, in
    their own folder; stopped by their pids. Yields the scheduler's address."""
    distributed = pytest.importorskip("distributed", reason="Dask's distributed is not installed (python3-distributed)")
    for tool in ("dask-scheduler", "dask-worker"):
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} is not installed (Debian: python3-distributed)")
    address = f"tcp://127.0.0.1:{_free_port()}"
    work.mkdir()
    env = dict(os.environ, PYTHONPATH=pythonpath, EIF_NUM_THREADS="1", OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    logs = [open(work / name, "w") for name in ("scheduler.log", "workers.log")]
    processes = [subprocess.Popen(["dask-scheduler", "--host", "127.0.0.1", "--port", address.rsplit(":", 1)[1],
                                   "--no-dashboard"], cwd=work, env=env, stdout=logs[0], stderr=subprocess.STDOUT,
                                  start_new_session=True)]
    try:
        processes.append(subprocess.Popen(
            ["dask-worker", address, "--nworkers", "2", "--nthreads", "1", "--no-dashboard", "--local-directory",
             str(work)], cwd=work, env=env, stdout=logs[1], stderr=subprocess.STDOUT, start_new_session=True))
        try:
            with distributed.Client(address, timeout=30) as client:
                client.wait_for_workers(2, timeout=60)
        except Exception as error:  # noqa: BLE001
            pytest.skip(f"the Dask scheduler and workers did not start on {address}: {error}; "
                        f"{(work / 'workers.log').read_text()[-2000:]}")
        yield address
    finally:
        for process in reversed(processes):
            _stop(process)
        for log in logs:
            log.close()


@pytest.fixture
def dask_scheduler(tmp_path):
    # The workers import eifstdp from this build folder, and nothing else of
    # the tests: the points' functions must travel by value.
    with dask_cluster(tmp_path / "dask", os.environ.get("PYTHONPATH", "")) as address:
        yield address


def test_dask_on_a_running_scheduler_gives_the_points_of_a_loop(reference, dask_scheduler, tmp_path):
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        table = eifstdp.sweep(POINTS, network_point, tmp_path, backend="dask", address=dask_scheduler, timeout=240)
    assert_same_rows(table, reference)
    assert {row["provenance"]["backend"] for row in table} == {"dask"}
    # A failing point is recorded; the workers live on for the next sweep.
    with pytest.warns(RuntimeWarning, match="1 of 4 points failed"):
        failing = eifstdp.sweep(POINTS, failing_point, tmp_path / "failing", backend="dask", address=dask_scheduler,
                                timeout=240)
    assert [f.point for f in failing.failed] == [2] and "seed 99" in failing.failed[0].message
    assert_same_rows(failing, [reference[k] for k in (0, 2, 3)])
    # A point that kills its worker: the nanny restarts it, Dask gives up on
    # the point after its retries, the others finish.
    with pytest.warns(RuntimeWarning, match="1 of 4 points failed"):
        crashed = eifstdp.sweep(POINTS, crashing_point, tmp_path / "crashed", backend="dask", address=dask_scheduler,
                                timeout=240)
    assert [f.point for f in crashed.failed] == [2] and "KilledWorker" in crashed.failed[0].message
    assert_same_rows(crashed, [reference[k] for k in (0, 2, 3)])


def test_dask_runs_a_function_imported_by_name_from_a_script(dask_scheduler, tmp_path, monkeypatch):
    """The example's sweep_point imported by name: pickled by reference, it
    killed workers that cannot import the script (and hung the client); the
    sweep sends it by value."""
    monkeypatch.syspath_prepend(str(SOURCE_DIR / "examples" / "python"))
    monkeypatch.delitem(sys.modules, "stdp_study", raising=False)
    study = importlib.import_module("stdp_study")
    points = [{"seed": seed, "quick": True} for seed in (3, 1)]
    table = eifstdp.sweep(points, study.sweep_point, tmp_path, backend="dask", address=dask_scheduler, timeout=240)
    assert not table.failed
    for row, point in zip(table, points):
        want = study.sweep_point(**point)
        for key in want:
            assert_same_bits(row[key], want[key], key)


def test_dask_workers_without_eifstdp_are_refused_and_live_on(tmp_path):
    """Such workers would die on the first task that needs eifstdp (and the
    client would wait for ever): the sweep asks them first."""
    distributed = pytest.importorskip("distributed")
    with dask_cluster(tmp_path / "dask", "") as address:
        with pytest.raises(RuntimeError, match="plastnet_sweep:workersLackEifstdp"):
            eifstdp.sweep(POINTS, network_point, tmp_path / "out", backend="dask", address=address, timeout=60)
        with distributed.Client(address, timeout=30) as client:
            assert len(client.scheduler_info()["workers"]) == 2, "the workers live on"


def test_dask_without_a_scheduler_is_refused(tmp_path):
    pytest.importorskip("distributed")
    with pytest.raises(eifstdp.BadInputError, match="address"):
        eifstdp.sweep(POINTS, network_point, tmp_path, backend="dask")
    with pytest.raises(ConnectionError, match="plastnet_sweep:noScheduler"):
        eifstdp.sweep(POINTS, network_point, tmp_path, backend="dask", address=f"tcp://127.0.0.1:{_free_port()}",
                      timeout=3)


# --- Slurm: the one-node cluster of tests/slurm ------------------------------------


@pytest.fixture
def slurm_cluster(tmp_path):
    script = SOURCE_DIR / "tests" / "slurm" / "cluster.sh"
    work = tmp_path / "slurm"
    started = subprocess.run(["bash", str(script), "start", str(work)], capture_output=True, text=True, timeout=120)
    try:
        if started.returncode == 77:
            pytest.skip(started.stdout.strip().splitlines()[-1] if started.stdout.strip() else "no Slurm cluster")
        assert started.returncode == 0, started.stdout + started.stderr
        yield work / "slurm.conf"
    finally:
        subprocess.run(["bash", str(script), "stop", str(work)], capture_output=True, timeout=120)


def test_slurm_array_from_python_gives_the_points_of_a_loop(reference, slurm_cluster, tmp_path, monkeypatch):
    monkeypatch.setenv("SLURM_CONF", str(slurm_cluster))
    out = tmp_path / "out"
    with pytest.warns(RuntimeWarning, match="1 of 4 points failed"):
        failing = eifstdp.sweep(POINTS, failing_point, out, backend="slurm", sbatch=["--mem=200M", "--time=5"],
                                timeout=240, poll=0.5)
    assert [f.point for f in failing.failed] == [2] and failing.job
    assert len(list((out / "log").iterdir())) == 4, "one log per task"
    # Resubmitted with the function mended: only the failed point is an array task.
    table = eifstdp.sweep(POINTS, network_point, out, backend="slurm", sbatch=["--mem=200M", "--time=5"],
                          timeout=240, poll=0.5)
    assert len(list((out / "log").iterdir())) == 5
    assert_same_rows(table, reference)
    assert {row["provenance"]["backend"] for row in table} == {"slurm"}


# --- both hosts -----------------------------------------------------------------------


def test_points_of_octave_and_python_pool_to_the_bit(reference, octave, tmp_path):
    """Octave runs the first two points into the folder, Python resumes the
    rest; the pooled table and its summary equal Python's alone, bit for bit."""
    folder = tmp_path / "pooled"
    script = f"""function octave_script()
  addpath('{SOURCE_DIR / 'tests' / 'octave'}');
  points = struct('seed', {{11, 12}}, 'inputCorr', {{0.2, 0.2}});
  [t, failed] = plastnet_sweep(points, @sweep_network_point, '{folder}', struct('backend', 'serial'));
  if numel(t) ~= 2 || ~isempty(failed), error('test:octave', 'Octave''s sweep failed'); end
end
"""
    octave.run(script, tmp_path)
    table = eifstdp.sweep(POINTS, network_point, folder, backend="serial")
    assert [row["provenance"]["host"] for row in table] == ["Octave", "Octave", "Python", "Python"]
    versions = {row["provenance"]["version"] for row in table}
    assert len(versions) == 1 and "unknown" not in versions, versions
    assert_same_rows(table, reference)
    pooled = np.mean(np.stack([row["rates"] for row in table]), axis=0)
    alone = np.mean(np.stack([row["rates"] for row in reference]), axis=0)
    assert_same_bits(pooled, alone, "summary pooled from both hosts")


def test_octave_resumes_a_python_sweep_and_pools_to_the_bit(reference, octave, tmp_path):
    """The other way round: Python runs the first two points, Octave reads
    them (an int64 seed among their parameters), runs the rest and pools the
    rates; its summary has the bits of Python's."""
    folder = tmp_path / "pooled"
    eifstdp.sweep(POINTS[:2], network_point, folder, backend="serial")
    script = f"""function octave_script()
  addpath('{SOURCE_DIR / 'tests' / 'octave'}');
  points = struct('seed', {{11, 12, 11, 13}}, 'inputCorr', {{0.2, 0.2, 0.3, 0.1}});
  [t, failed] = plastnet_sweep(points, @sweep_network_point, '{folder}', struct('backend', 'serial'));
  if numel(t) ~= 4 || ~isempty(failed), error('test:octave', 'Octave''s sweep failed'); end
  total = t(1).rates;
  for k = 2:4, total = total + t(k).rates; end
  printf('host %s\\n', arrayfun(@(r) r.provenance.host, t, 'UniformOutput', false){{:}});
  printf('bits %s\\n', cellstr(num2hex(total / 4)){{:}});
end
"""
    printed = octave.run(script, tmp_path).splitlines()
    assert [line[5:] for line in printed if line.startswith("host ")] == ["Python", "Python", "Octave", "Octave"]
    total = reference[0]["rates"]
    for row in reference[1:]:
        total = total + row["rates"]
    want = [f"{bits:016x}" for bits in (total / 4).view(np.uint64)]
    assert [line[5:] for line in printed if line.startswith("bits ")] == want
