"""The peer benchmark (bench/peer_brian2.py) on a tiny network: it runs end
to end, and Brian2's model of the workload fires at plastnet's rate, so that
the times of the full table compare the same work."""

import json
import os
import runpy
import subprocess
import sys
import types
import warnings

import pytest

SCRIPT = os.path.join(os.environ.get("EIF_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                      "bench", "peer_brian2.py")


def load_script():
    return types.SimpleNamespace(**runpy.run_path(SCRIPT))


def test_mask_is_the_same_for_both_and_has_no_self_synapses():
    script = load_script()
    indptr, rows = script.synapse_mask(300, 0.1, 17)
    again_indptr, again_rows = script.synapse_mask(300, 0.1, 17)
    assert (indptr == again_indptr).all() and (rows == again_rows).all()
    columns = [rows[indptr[k]:indptr[k + 1]] for k in range(300)]
    assert all((c[1:] > c[:-1]).all() for c in columns)  # increasing targets, as compressed columns need
    assert not any(k in c for k, c in enumerate(columns))
    # 300*299 candidate synapses at 10 %: the count within 5 standard errors.
    assert abs(rows.size - 0.1 * 300 * 299) < 5 * (300 * 299 * 0.09) ** 0.5


def test_both_simulators_run_the_workload_at_the_same_rate(tmp_path):
    reason = load_script().missing_peer()
    if reason:
        pytest.skip(f"peer benchmark not checked: {reason}")
    out = tmp_path / "peer.json"
    env = dict(os.environ, OMP_NUM_THREADS="2")
    done = subprocess.run([sys.executable, SCRIPT, "--sizes", "400", "--threads", "1,2", "--repeats", "1",
                           "--tmax", "400", "--workdir", str(tmp_path), "--compile-jobs", "2", "--json", str(out)],
                          capture_output=True, text=True, env=env, timeout=240)
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-2000:]
    assert "| 400 |" in done.stdout
    results = json.loads(out.read_text())
    assert sorted((r["simulator"], r["threads"]) for r in results) == [
        ("brian2", 1), ("brian2", 2), ("plastnet", 1), ("plastnet", 2)]
    rates = {(r["simulator"], r["threads"]): r["rate"] for r in results}
    # The script stops a Brian2 run that takes three times its fastest so
    # far (OpenMP's barriers on cores that other work holds can make a run a
    # hundred times slower): such a run has no rate, and on a busy machine
    # that is the load, not the model. The one-thread run has no such limit.
    stopped = {(r["simulator"], r["threads"]): r["stopped_after"] for r in results
               if r.get("stopped_after") is not None}
    assert ("brian2", 1) not in stopped, results
    for key, limit in stopped.items():
        warnings.warn(f"{key} stopped by its time limit of {limit:g} s on a busy machine: its rate is not checked")
        del rates[key]
    # plastnet's bits do not depend on its threads; Brian2's serial and
    # OpenMP code draw their noise differently.
    assert rates["plastnet", 1] == rates["plastnet", 2]
    # About 40 Hz in both. Over 400 neurons and 0.4 s the population rate
    # moves by 3 % from seed to seed (standard deviation of plastnet's over
    # eight seeds, the common noise moving all neurons together), so two
    # independent runs differ by 4 % (one standard deviation); the models
    # differ in details (plastnet's fast exp, a spike reaching the later
    # neurons of the same step) by about 1 % at N = 1000 and 4000. 15 % is
    # 3.5 standard deviations; a slip in the peer's model (the units of the
    # noise, a missing ramp) moves its rate far more. The seeds are fixed.
    for key, rate in rates.items():
        assert 30 < rate < 60, (key, rate)
    for key, rate in rates.items():
        if key[0] == "brian2":
            assert abs(rate / rates["plastnet", 1] - 1) < 0.15, rates


def test_table_takes_each_simulators_fastest_run_and_leaves_out_stopped_ones(tmp_path):
    script = load_script()

    def result(simulator, threads, times, rate):
        return {"simulator": simulator, "n": 1000, "threads": threads, "times": times, "rate": rate,
                "threads_used": 2}

    first = [result("plastnet", 1, [2.0, 1.0], 40.0), result("plastnet", 4, [0.5], 40.0),
             result("brian2", 1, [5.0], 41.0), result("brian2", 4, [], float("nan"))]
    later = [result("brian2", 4, [4.0], 41.5)]
    row = "| 1000 | 1.00 s, 40.0 Hz | 0.50 s (4, 2 used), 40.0 Hz | 5.00 s (1), 41.0 Hz | 10.0x |"
    assert script.table(first, [1000]).splitlines()[-1] == row
    for name, results in (("first", first), ("later", later)):
        (tmp_path / f"{name}.json").write_text(json.dumps(results))
    joined = script.best_of_files([str(tmp_path / "first.json"), str(tmp_path / "later.json")])
    assert script.table(joined, [1000]).splitlines()[-1] == (
        "| 1000 | 1.00 s, 40.0 Hz | 0.50 s (4, 2 used), 40.0 Hz | 4.00 s (4), 41.5 Hz | 8.0x |")
