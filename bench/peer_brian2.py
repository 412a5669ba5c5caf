#!/usr/bin/python3
"""plastnet against Brian2 on the same network, the same rate and the same steps.

The workload: N EIF neurons in two blocks (N/2 each), 10 % random
connectivity (the same mask for both simulators, no self-synapses), weights
5/N mV/ms, exponential synaptic currents (5 ms), the refractory ramp from vTh
down to vRe over tRef, additive STDP on every synapse from the first step
(etaPlus = -etaMinus = 0.05/N, a hundredth of a weight, so that the rate
stays about the same at every N; tau 20 ms, weights in [0, 20/N]), white noise
of intensity D with a share inputCorr common to all neurons, forward
Euler-Maruyama with dt = 0.1 ms for tMax = 2000 ms of model time, a bias
that gives about 40 Hz.

plastnet: the whole call of eifstdp.plastnet from Python (checks, set-up
from the sparse w0, the time loop and the outputs; snapshots off), timed
with time.perf_counter, with the option threads.

Brian2 (Debian's python3-brian, 2.5): C++ standalone, OpenMP with T threads
for T >= 2 and the plain serial code for T = 1, its default compiler flags.
Compilation is excluded: the project is built once per (N, T), then its
binary is run and timed. Two figures: "run" is Brian2's own measurement of
its time loop (results/last_run_info.txt, omp_get_wtime), "binary" the wall
time of the binary (loading the synapses, the loop and writing the results).
The ratio of the table uses Brian2's run time, the smaller of the two.

Each (simulator, N, threads) runs --repeats times and keeps the best; the
load average of the machine is printed with every measurement. Rates are
printed beside the times: the spikes of the whole run over tMax, in Hz.

    make bench-peer                       # the whole table (50 minutes on a busy machine)
    make bench-peer PEER_ARGS="--quick"   # N = 1000 and 4000, threads 1 and 4, once
    make bench-peer PEER_ARGS="--json run2.json"                 # keep the measurements
    make bench-peer PEER_ARGS="--tables run1.json run2.json"     # the best of several runs
    PYTHONPATH=build/python bench/peer_brian2.py --help

bench/peer_results/ holds the measurements of the README's table.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np

# Debian's pythran (which brian2 imports) asks numpy for names numpy 1.24
# deprecates; the warnings say nothing about this benchmark.
warnings.filterwarnings("ignore", category=FutureWarning, module="pythran")

WORKLOAD = {
    "gL": 0.1, "deltaT": 1.4, "vT": -48.0, "eL": -72.0, "cm": 1.0, "vTh": -30.0, "vRe": -72.0,
    "tRef": 2.0, "dt": 0.1, "tauSyn": 5.0, "tauPlus": 20.0, "tauMinus": 20.0, "connectivity": 0.1,
    # Weights, their upper bound and the STDP steps, times N.
    "weightTimesN": 5.0, "wMaxTimesN": 20.0, "etaTimesN": 0.05,
}


def synapse_mask(n, connectivity, seed):
    """The connectivity as compressed columns: column k (the presynaptic
    neuron) holds its targets in increasing order. Drawn a block of columns
    at a time, so that N = 2x10^4 needs no N-by-N array."""
    rng = np.random.default_rng(seed)
    indptr = [np.zeros(1, dtype=np.int64)]
    rows = []
    done = 0
    block = max(1, min(n, 2_000_000 // n))
    while done < n:
        width = min(block, n - done)
        take = rng.random((width, n)) < connectivity  # row c of take: the targets of column done + c
        take[np.arange(width), done + np.arange(width)] = False
        col, row = np.nonzero(take)
        rows.append(row.astype(np.int32))
        counts = np.bincount(col, minlength=width)
        indptr.append(indptr[-1][-1] + np.cumsum(counts))
        done += width
    return np.concatenate(indptr), np.concatenate(rows)


def run_plastnet(n, threads, args):
    """Best wall time of the whole call, the rate (Hz) and the threads the run used."""
    import eifstdp
    import scipy.sparse
    w = WORKLOAD
    indptr, rows = synapse_mask(n, w["connectivity"], args.seed)
    values = np.full(rows.size, w["weightTimesN"] / n)
    w0 = scipy.sparse.csc_matrix((values, rows, indptr), shape=(n, n))
    p = eifstdp.simparams(gL=w["gL"], deltaT=w["deltaT"], vT=w["vT"], eL=w["eL"], cm=w["cm"], vTh=w["vTh"],
                          vRe=w["vRe"], tRef=w["tRef"], inputCorr=args.input_corr, tMax=args.tmax, tBurn=0,
                          dt=w["dt"], nA=n - n // 2, nB=n // 2, tauSynA=w["tauSyn"], tauSynB=w["tauSyn"],
                          wMax=w["wMaxTimesN"] / n, etaPlus=w["etaTimesN"] / n, etaMinus=-w["etaTimesN"] / n,
                          tauMinus=w["tauMinus"],
                          tauPlus=w["tauPlus"], snapInterval=args.tmax)
    bias = np.full(n, args.bias_plastnet)
    noise_d = np.full(n, args.noise_d)
    times, rate, used = [], 0.0, []
    for _ in range(args.repeats):
        start = time.perf_counter()
        net = eifstdp.plastnet(p, args.seed, bias, noise_d, w0, threads=threads, snapshots=False, report=True)
        times.append(time.perf_counter() - start)
        rate = 1000.0 * float(np.mean(net.rates))
        used.append(net.report["most_threads"])
    # The threads of the fastest run: the call takes fewer than asked when cores are busy.
    return {"times": times, "rate": rate, "threads_used": used[int(np.argmin(times))], "threads_used_each": used}


def brian2_project(n, threads, args, directory):
    """Builds and compiles the Brian2 standalone project of the workload."""
    import brian2 as b2
    from brian2 import ms, mV, second
    w = WORKLOAD
    b2.set_device("cpp_standalone", directory=directory, build_on_run=False)
    b2.prefs.devices.cpp_standalone.openmp_threads = threads if threads >= 2 else 0
    b2.prefs.devices.cpp_standalone.extra_make_args_unix = [f"-j{args.compile_jobs}"]
    b2.prefs.logging.file_log = False
    b2.prefs.logging.delete_log_on_exit = True
    b2.defaultclock.dt = w["dt"] * ms
    b2.seed(args.seed)
    steps = int(round(args.tmax / w["dt"]))
    dt = w["dt"] * ms
    common = b2.TimedArray(np.random.default_rng(args.seed + 1).standard_normal(steps + 1) / np.sqrt(float(dt))
                           * second ** -0.5, dt=dt)
    # Units: mV and ms with cm = 1, so currents and weights are in mV/ms;
    # sigma = gL*sqrt(2*D*cm/gL) is in mV/sqrt(ms).
    sigma = w["gL"] * np.sqrt(2.0 * args.noise_d * w["cm"] / w["gL"])
    namespace = {
        "gL": w["gL"] / ms, "DeltaT": w["deltaT"] * mV, "VT": w["vT"] * mV, "EL": w["eL"] * mV,
        "vTh": w["vTh"] * mV, "vRe": w["vRe"] * mV, "tRef": w["tRef"] * ms, "tauPlus": w["tauPlus"] * ms,
        "tauMinus": w["tauMinus"] * ms, "wMax": w["wMaxTimesN"] / n * mV / ms, "wZero": 0 * mV / ms,
        "etaPlus": w["etaTimesN"] / n * mV / ms, "etaMinus": -w["etaTimesN"] / n * mV / ms,
        "sigmaCommon": np.sqrt(args.input_corr) * sigma * mV / ms ** 0.5,
        "sigmaPrivate": np.sqrt(1.0 - args.input_corr) * sigma * mV / ms ** 0.5, "common": common,
    }
    equations = """
    dv/dt = gL*(EL - v) + gL*DeltaT*exp((v - VT)/DeltaT) + bias + I + sigmaCommon*common(t) + sigmaPrivate*xi : volt
    dI/dt = -I/tauSyn : volt/second
    dxplus/dt = -xplus/tauPlus : 1
    dxminus/dt = -xminus/tauMinus : 1
    bias : volt/second (constant)
    tauSyn : second (constant)
    lastSpike : second
    count : 1
    """
    group = b2.NeuronGroup(n, equations, threshold="v >= vTh",
                           reset="v = vTh\nlastSpike = t\nxplus += 1\nxminus += 1\ncount += 1",
                           method="euler", namespace=namespace)
    # The refractory ramp: after the step's update, a neuron less than tRef
    # after its spike is set on the line from vTh down to vRe.
    group.run_regularly("v = v*int(t - lastSpike >= tRef)"
                        " + (vTh - (t - lastSpike)/tRef*(vTh - vRe))*int(t - lastSpike < tRef)",
                        when="groups", order=1)
    group.v = "randn()*(vTh - vRe)"
    group.bias = args.bias_brian2 * mV / ms
    group.tauSyn = w["tauSyn"] * ms
    group.lastSpike = -1e9 * ms
    synapses = b2.Synapses(group, group, model="w : volt/second",
                           on_pre="I_post += w\nw = clip(w + etaMinus*xminus_post, wZero, wMax)",
                           on_post="w = clip(w + etaPlus*xplus_pre, wZero, wMax)", namespace=namespace)
    indptr, rows = synapse_mask(n, w["connectivity"], args.seed)
    sources = np.repeat(np.arange(n, dtype=np.int32), np.diff(indptr))
    synapses.connect(i=sources, j=rows)
    synapses.w = w["weightTimesN"] / n * mV / ms
    network = b2.Network(group, synapses)
    network.run(args.tmax * ms, namespace=namespace)
    b2.device.build(directory=directory, compile=True, run=False, clean=True)
    return b2.get_device(), group


def run_binary(directory, limit):
    """Runs the compiled project as Brian2's device.run does, but stopped
    after limit seconds (OpenMP's barriers on cores that other work holds can
    make a run a hundred times slower): the binary's wall time and Brian2's
    own time of its loop, or None for both."""
    env = dict(os.environ, LD_BIND_NOW="1")
    with open(os.path.join(directory, "results", "stdout.txt"), "w") as out:
        start = time.perf_counter()
        try:
            subprocess.run(["./main"], cwd=directory, stdout=out, stderr=subprocess.STDOUT, env=env,
                           timeout=limit, check=True)
        except subprocess.TimeoutExpired:
            return None, None
        wall = time.perf_counter() - start
    with open(os.path.join(directory, "results", "last_run_info.txt")) as f:
        loop = float(f.read().split()[0])
    return wall, loop


def run_brian2(n, threads, args):
    """Brian2's own run times and the binary's wall times, the rate (Hz)."""
    directory = tempfile.mkdtemp(prefix=f"brian2_{n}_{threads}_", dir=args.workdir)
    try:
        start = time.perf_counter()
        device, group = brian2_project(n, threads, args, directory)
        compile_seconds = time.perf_counter() - start
        runs, binaries = [], []
        for _ in range(args.repeats):
            wall, loop = run_binary(directory, args.brian2_limit)
            if wall is None:
                break
            runs.append(loop)
            binaries.append(wall)
        rate = float("nan")
        if runs:
            device.has_been_run = True  # the results of the last run are on disk
            rate = float(np.mean(np.asarray(group.count[:]))) / (args.tmax / 1000.0)
        return {"times": runs, "binary_times": binaries, "rate": rate, "compile_seconds": compile_seconds,
                "stopped_after": None if len(runs) == args.repeats else args.brian2_limit}
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def worker(args):
    """One (simulator, N, threads) measurement in its own process, so that
    Brian2's device starts afresh and memory goes back to the system; the
    result is one line of JSON."""
    load = os.getloadavg()[0]
    run = run_plastnet if args.worker == "plastnet" else run_brian2
    result = run(args.n, args.t, args)
    result.update({"simulator": args.worker, "n": args.n, "threads": args.t, "load": load})
    print("RESULT " + json.dumps(result), flush=True)


def measure(simulator, n, threads, args, limit=None):
    command = [sys.executable, os.path.abspath(__file__), "--worker", simulator, "--n", str(n), "--t", str(threads)]
    for name in ("tmax", "repeats", "seed", "bias_plastnet", "bias_brian2", "noise_d", "input_corr",
                 "workdir", "compile_jobs", "brian2_limit"):
        command += ["--" + name.replace("_", "-"), str(getattr(args, name))]
    if limit is not None:
        command[command.index("--brian2-limit") + 1] = str(limit)
    done = subprocess.run(command, capture_output=True, text=True)
    lines = [line for line in done.stdout.splitlines() if line.startswith("RESULT ")]
    if done.returncode != 0 or not lines:
        sys.stderr.write(done.stdout[-4000:] + done.stderr[-4000:])
        raise RuntimeError(f"{simulator} at N = {n}, {threads} threads failed (status {done.returncode})")
    return json.loads(lines[-1][len("RESULT "):])


def fastest(r):
    return min(r["times"]) if r["times"] else float("inf")


def describe(r):
    times = ", ".join(f"{t:.2f}" for t in r["times"])
    if r.get("stopped_after"):
        times += (", " if times else "") + f"one stopped after {r['stopped_after']:g} s"
    line = f"{r['simulator']:8s} N={r['n']:<6d} threads={r['threads']:<3d} best {fastest(r):8.2f} s ({times})"
    if r["simulator"] == "brian2":
        binary = f"{min(r['binary_times']):.2f} s" if r["binary_times"] else "-"
        line += f"  binary {binary}  compile {r['compile_seconds']:.0f} s"
    else:
        line += f"  threads used {r['threads_used']}"
    return line + f"  rate {r['rate']:.1f} Hz  load {r['load']:.1f}"


def best(results, simulator, n):
    rows = [r for r in results if r["simulator"] == simulator and r["n"] == n and r["times"]]
    return min(rows, key=fastest) if rows else None


def size_name(n):
    if n >= 10_000 and n % 10_000 == 0:
        return "10^4" if n == 10_000 else f"{n // 10_000}x10^4"
    return str(n)


def table(results, sizes):
    lines = ["| N | plastnet 1 thread | plastnet best (threads) | Brian2 best (threads) | ratio |",
             "|---|---|---|---|---|"]
    for n in sizes:
        one = [r for r in results if r["simulator"] == "plastnet" and r["n"] == n and r["threads"] == 1]
        ours, theirs = best(results, "plastnet", n), best(results, "brian2", n)
        cells = [size_name(n), f"{fastest(one[0]):.2f} s, {one[0]['rate']:.1f} Hz" if one else "-"]
        if ours:
            used = "" if ours["threads_used"] == ours["threads"] else f", {ours['threads_used']} used"
            cells.append(f"{fastest(ours):.2f} s ({ours['threads']}{used}), {ours['rate']:.1f} Hz")
        else:
            cells.append("-")
        cells.append(f"{fastest(theirs):.2f} s ({theirs['threads']}), {theirs['rate']:.1f} Hz" if theirs else "-")
        cells.append(f"{fastest(theirs) / fastest(ours):.1f}x" if ours and theirs else "-")
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def load(path):
    with open(path) as f:
        return json.load(f)


def best_of_files(paths):
    """The measurements of several runs joined: for each (simulator, N,
    threads) every time of every run, the rate of the fastest run."""
    joined = {}
    for path in paths:
        for r in load(path):
            key = (r["simulator"], r["n"], r["threads"])
            if key not in joined:
                joined[key] = dict(r, times=list(r["times"]))
                continue
            kept = joined[key]
            if r["times"] and fastest(r) < fastest(kept):
                kept.update({k: r[k] for k in ("rate", "threads_used") if k in r})
            kept["times"] = kept["times"] + r["times"]
    return list(joined.values())


def table_by_threads(results, sizes):
    """Every thread count: plastnet's best time (threads used) / Brian2's."""
    counts = sorted({r["threads"] for r in results})
    lines = ["| N | " + " | ".join(f"{t} thread{'s' if t > 1 else ''}" for t in counts) + " |",
             "|---|" + "---|" * len(counts)]
    for n in sizes:
        cells = [size_name(n)]
        for t in counts:
            pair = []
            for simulator in ("plastnet", "brian2"):
                rows = [r for r in results if r["simulator"] == simulator and r["n"] == n and r["threads"] == t]
                if not rows:
                    pair.append("-")
                elif not rows[0]["times"]:
                    pair.append("stopped")
                else:
                    used = rows[0].get("threads_used", t)
                    pair.append(f"{fastest(rows[0]):.2f}" + (f" ({used})" if used != t else ""))
            cells.append(" / ".join(pair))
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def whole_numbers(text):
    return [int(float(x)) for x in text.split(",") if x.strip()]


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", type=whole_numbers, default=[1000, 4000, 10_000, 20_000],
                        help="network sizes N, comma-separated (default 1000,4000,10000,20000)")
    parser.add_argument("--threads", type=whole_numbers, default=[1, 2, 4, 8, 15],
                        help="thread counts of both simulators (default 1,2,4,8,15)")
    parser.add_argument("--brian2-threads", type=whole_numbers, default=None,
                        help="Brian2's thread counts where they differ from --threads")
    parser.add_argument("--repeats", type=int, default=2, help="runs of each measurement, the best kept (default 2)")
    parser.add_argument("--tmax", type=float, default=2000.0, help="model time in ms (default 2000)")
    parser.add_argument("--quick", action="store_true",
                        help="a quick subset: N = 1000 and 4000, threads 1 and 4, one run each")
    parser.add_argument("--only", choices=["plastnet", "brian2"], help="run one simulator only")
    parser.add_argument("--seed", type=int, default=17, help="seed of the mask and of both simulators' noise")
    parser.add_argument("--bias-plastnet", type=float, default=2.75, help="plastnet's bias, mV/ms (about 40 Hz)")
    parser.add_argument("--bias-brian2", type=float, default=2.75, help="Brian2's bias, mV/ms (about 40 Hz)")
    parser.add_argument("--noise-d", type=float, default=9.0, help="noise intensity D, mV^2 (default 9)")
    parser.add_argument("--input-corr", type=float, default=0.2, help="share of common noise (default 0.2)")
    parser.add_argument("--workdir", default=None, help="where Brian2's projects are built (default: a temporary folder)")
    parser.add_argument("--brian2-limit", type=float, default=600.0,
                        help="stop a Brian2 run after this many seconds (default 600), and after three "
                        "times the best time so far at the same N plus 30 s")
    parser.add_argument("--compile-jobs", type=int, default=4, help="make -j for Brian2's compilation (default 4)")
    parser.add_argument("--json", help="write every measurement to this file")
    parser.add_argument("--tables", nargs="+", metavar="JSON",
                        help="print the table of the files of earlier runs (--json), the best of each "
                        "measurement over all of them, and run nothing")
    parser.add_argument("--worker", choices=["plastnet", "brian2"], help=argparse.SUPPRESS)
    parser.add_argument("--n", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--t", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.quick:
        args.sizes, args.threads, args.repeats = [1000, 4000], [1, 4], 1
    if args.workdir in (None, "None"):
        args.workdir = None
    return args


def missing_peer():
    """Why Brian2's standalone mode cannot run here, or None."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            import brian2  # noqa: F401
    except ImportError:
        return "brian2 is not installed (Debian's python3-brian)"
    if shutil.which("g++") is None or shutil.which("make") is None:
        return "g++ or make is missing: Brian2's standalone mode compiles C++"
    return None


def main(argv):
    args = parse(argv)
    if args.worker:
        worker(args)
        return 0
    if args.tables:
        joined = best_of_files(args.tables)
        sizes = sorted({r["n"] for r in joined})
        print(table(joined, sizes))
        print()
        print(table_by_threads(joined, sizes))
        return 0
    if args.only != "plastnet" and missing_peer():
        print(f"peer benchmark: {missing_peer()}", file=sys.stderr)
        return 2
    own_workdir = args.workdir is None
    if own_workdir:
        args.workdir = tempfile.mkdtemp(prefix="peer_brian2_")
    print(f"# {time.strftime('%Y-%m-%d %H:%M %Z')}, {os.cpu_count()} cores, tMax {args.tmax:g} ms, "
          f"best of {args.repeats}, bias plastnet {args.bias_plastnet:g}, Brian2 {args.bias_brian2:g} mV/ms, "
          f"D {args.noise_d:g}, inputCorr {args.input_corr:g}", flush=True)
    results = []
    try:
        for n in args.sizes:
            for threads in args.threads if args.only != "brian2" else []:
                results.append(measure("plastnet", n, threads, args))
                print(describe(results[-1]), flush=True)
            for threads in (args.brian2_threads or args.threads) if args.only != "plastnet" else []:
                # A run three times slower than the best so far cannot be the best.
                so_far = best(results, "brian2", n)
                limit = args.brian2_limit if so_far is None else min(args.brian2_limit, 3 * fastest(so_far) + 30)
                results.append(measure("brian2", n, threads, args, limit))
                print(describe(results[-1]), flush=True)
    finally:
        if args.json:
            with open(args.json, "w") as f:
                json.dump(results, f, indent=1)
        if own_workdir:
            shutil.rmtree(args.workdir, ignore_errors=True)
    print()
    print(table(results, args.sizes))
    print()
    print("plastnet / Brian2, seconds (threads plastnet used where fewer than asked):")
    print(table_by_threads(results, args.sizes))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
