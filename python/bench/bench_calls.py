#!/usr/bin/env python3
"""Cost of an eifstdp call against the same call of the Octave module, on
the workloads of the README's performance tables (bench/bench_plastnet and
bench/bench_solvers): the best of several repetitions of the whole call,
input checks and output creation included, in one process each.

    PYTHONPATH=build/python python3 python/bench/bench_calls.py [build]

A benchmark, not a test: timings on a shared machine vary from run to run.
"""

from __future__ import annotations

import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

import eifstdp

REPEATS = 7


def network(n: int, bias: float):
    P = eifstdp.simparams(nA=n - n // 2, nB=n // 2, inputCorr=0.2, tMax=300, tBurn=150, wMax=0.2, etaPlus=0.001,
                          etaMinus=-0.001, maxLag=50, binWidth=1, snapInterval=75)
    w0 = (0.05 * 100.0 / n) * (eifstdp.plastnet_uniform(1, n) < 0.1)
    return P, np.full(n, bias), np.full(n, 9.0), w0


def solver_inputs(n_freq: int):
    sp = eifstdp.solverparams(vLb=-100, dV=0.01)
    n = int(np.floor((sp[5] - sp[6]) / sp[7]))
    return sp, np.zeros(n), np.linspace(0.001, 0.2, n_freq)


WORKLOADS = {
    # name: (Python call, Octave call, inputs)
    "plastnet N=100": ("eifstdp.plastnet(P, 17, bias, noise, w0)",
                       "[z, c, k, r, s] = plastnet(P, 17, bias, noise, w0);", network(100, 2.25)),
    "plastnet N=1000": ("eifstdp.plastnet(P, 17, bias, noise, w0)",
                        "[z, c, k, r, s] = plastnet(P, 17, bias, noise, w0);", network(1000, 2.25)),
    "eif_stationary n=7000": ("eifstdp.stationary(sp, 0, 2.3, 16, w)",
                              "[p0, pu, j0, r0, mw] = eif_stationary(sp, 0, 2.3, 16, w);", solver_inputs(200)),
    "eif_isi_transform n=7000, 200 f": ("eifstdp.isi_transform(sp, 2.3, 16, f)",
                                        "x = eif_isi_transform(sp, 2.3, 16, f);", solver_inputs(200)),
    "eif_linear_response n=7000, 200 f": (
        "eifstdp.linear_response(sp, 0, 2.3, 16, w, 0.01, st.r0, st.p0, st.p_unit, f)",
        "[a, b, c] = eif_linear_response(sp, 0, 2.3, 16, w, 0.01, r0, p0, pu, f);", solver_inputs(200)),
}


def python_seconds(call: str, inputs) -> float:
    names = {"eifstdp": eifstdp}
    if len(inputs) == 4:
        names.update(P=inputs[0], bias=inputs[1], noise=inputs[2], w0=inputs[3])
    else:
        names.update(sp=inputs[0], w=inputs[1], f=inputs[2])
        names["st"] = eifstdp.stationary(inputs[0], 0, 2.3, 16, inputs[1])
    code = compile(call, "call", "eval")
    best = np.inf
    for _ in range(REPEATS):
        start = time.perf_counter()
        eval(code, names)
        best = min(best, time.perf_counter() - start)
    return best


def octave_seconds(module_dir: Path, workdir: Path) -> dict:
    lines = ["function bench_script()", f"  addpath('{module_dir}');"]
    for k, (name, (_, call, inputs)) in enumerate(WORKLOADS.items()):
        if len(inputs) == 4:
            names = ["P", "bias", "noise", "w0"]
        else:
            names = ["sp", "w", "f"]
        for var, value in zip(names, inputs):
            file = workdir / f"in_{k}_{var}.bin"
            np.asfortranarray(value, dtype=np.float64).reshape(-1, order="F").tofile(file)
            shape = list(value.shape) if value.ndim == 2 else [value.size, 1]
            lines.append(f"  fid = fopen('{file}'); {var} = reshape(fread(fid, Inf, 'double'), {shape}); fclose(fid);")
        if len(inputs) == 3:
            lines.append("  [p0, pu, ~, r0] = eif_stationary(sp, 0, 2.3, 16, w);")
        lines.append(f"  best = Inf; for rep = 1:{REPEATS}, t0 = tic; {call} best = min(best, toc(t0)); end")
        lines.append(f"  printf('%d %.9g\\n', {k}, best);")
    lines.append("end")
    (workdir / "bench_script.m").write_text("\n".join(lines))
    done = subprocess.run(["octave-cli", "--no-gui", "--norc", "--quiet", "--eval", f"cd('{workdir}'); bench_script()"],
                          capture_output=True, text=True, check=True)
    times = {}
    for line in done.stdout.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0].isdigit():
            times[int(parts[0])] = float(parts[1])
    return times


def busy_thread_seconds(call: str, inputs) -> float:
    """The same call while another thread runs Python code: the call takes
    the GIL only for its interrupt checks, every few milliseconds."""
    import threading
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            pass

    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        return python_seconds(call, inputs)
    finally:
        stop.set()
        spinner.join()


def main() -> None:
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    with tempfile.TemporaryDirectory() as tmp:
        octave = octave_seconds(build / "octave", Path(tmp))
    print(f"{'workload':<36}{'Python (ms)':>12}{'Octave (ms)':>12}{'ratio':>8}")
    for k, (name, (call, _, inputs)) in enumerate(WORKLOADS.items()):
        seconds = python_seconds(call, inputs)
        print(f"{name:<36}{1000 * seconds:12.3f}{1000 * octave[k]:12.3f}{seconds / octave[k]:8.3f}")
    for name in ("eif_stationary n=7000", "eif_isi_transform n=7000, 200 f"):
        call, _, inputs = WORKLOADS[name]
        print(f"{name + ', busy thread':<36}{1000 * busy_thread_seconds(call, inputs):12.3f}")


if __name__ == "__main__":
    main()
