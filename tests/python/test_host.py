"""The Python host of the kernels: Ctrl-C raises KeyboardInterrupt with the
module's identifier, long calls let other Python threads run, progress is
shown, and memory that cannot be had is a MemoryError with the identifier."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import eifstdp

PACKAGE_FILE = Path(eifstdp.__file__).resolve()


def _long_plastnet():
    # A few seconds of work each, so that every test below ends it early.
    n = 200
    P = eifstdp.simparams(nA=100, nB=100, tMax=1e5, tBurn=0, snapInterval=np.inf)
    return lambda: eifstdp.plastnet(P, 1, 2.3 * np.ones(n), 16 * np.ones(n), np.zeros((n, n)), snapshots=False)


def _long_isi():
    sp = eifstdp.solverparams(dV=1e-4)
    return lambda: eifstdp.isi_transform(sp, 2.3, 16.0, np.linspace(0.001, 0.5, 2000), threads=2)


def _long_response():
    sp = eifstdp.solverparams(dV=1e-3)
    n = int(np.floor((sp[5] - sp[6]) / sp[7]))
    st = eifstdp.stationary(sp, 0.0, 2.3, 16.0, np.zeros(n))
    return lambda: eifstdp.linear_response(sp, 0.0, 2.3, 16.0, np.zeros(n), 0.1, st.r0, st.p0, st.p_unit,
                                           np.linspace(0.001, 0.5, 4000), threads=2)


def _inside_kernel(thread_id: int, function_name: str, file: Path = PACKAGE_FILE) -> bool:
    """True when the thread's innermost Python frame is the function (of the
    package, by default) at its call into the extension, unchanged over
    100 ms: it is then in C++."""
    def where():
        frame = sys._current_frames().get(thread_id)
        if frame is None or frame.f_code.co_name != function_name or Path(frame.f_code.co_filename).resolve() != file:
            return None
        return frame, frame.f_lasti
    first = where()
    if first is None:
        return False
    for _ in range(10):
        time.sleep(0.01)
        if where() != first:
            return False
    return True


def _when_inside(thread_id: int, function_name: str, action) -> threading.Thread:
    def watch():
        while not _inside_kernel(thread_id, function_name):  # the test fails if the call ends first
            time.sleep(0.005)
        action()
    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    return watcher


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(), reason="signals need the main thread")
@pytest.mark.parametrize("module, name, make_call", [
    ("plastnet", "plastnet", _long_plastnet),
    ("eif_isi_transform", "isi_transform", _long_isi),
    ("eif_linear_response", "linear_response", _long_response),
])
def test_ctrl_c_raises_keyboard_interrupt_from_inside_the_call(module, name, make_call):
    call = make_call()
    sent = []
    watcher = _when_inside(threading.main_thread().ident, name,
                           lambda: (sent.append(time.monotonic()), os.kill(os.getpid(), signal.SIGINT)))
    with pytest.raises(eifstdp.InterruptedError, match=f"^{module}:interrupted") as raised:
        call()
    watcher.join()
    assert isinstance(raised.value, KeyboardInterrupt) and raised.value.identifier == f"{module}:interrupted"
    assert sent, "the call ended before the interrupt was sent"


def test_a_failing_progress_printer_stops_the_call_with_its_own_error():
    from eifstdp import _core
    n = 50
    P = eifstdp.simparams(nA=25, nB=25, tMax=1e7, tBurn=0, snapInterval=np.inf)

    def printer(line):
        raise RuntimeError("printer gave up at " + line.split("|")[0])

    with pytest.raises(RuntimeError, match="printer gave up at plastnet:"):
        _core.plastnet(P, 1, 2.3 * np.ones(n), 16 * np.ones(n), np.zeros((n, n)), printer=printer,
                       progress=True, snapshots=False)


def test_other_python_threads_run_while_a_kernel_computes():
    from eifstdp import _core
    n = 200
    P = eifstdp.simparams(nA=100, nB=100, tMax=1e6, tBurn=0, snapInterval=np.inf)
    stop = threading.Event()
    outcome = []

    def printer(line):
        # Called about once a second on the worker; the way to end its call
        # here, since only the main thread receives Ctrl-C.
        if stop.is_set():
            raise InterruptedError("stopped by the test")

    def run():
        try:
            _core.plastnet(P, 1, 2.3 * np.ones(n), 16 * np.ones(n), np.zeros((n, n)), printer=printer,
                           progress=True, snapshots=False)
            outcome.append("finished")
        except InterruptedError:
            outcome.append("stopped")

    worker = threading.Thread(target=run)
    worker.start()
    while worker.is_alive() and not _inside_kernel(worker.ident, "run", Path(__file__).resolve()):
        time.sleep(0.005)
    # With the GIL held by the call, none of this could run before it ended.
    total = sum(range(100000))
    still_running = worker.is_alive()
    stop.set()
    worker.join()
    assert still_running and total > 0 and outcome == ["stopped"]


def test_progress_shows_a_tqdm_bar_or_plain_lines(capsys, monkeypatch):
    P = eifstdp.simparams(nA=3, nB=3, tMax=100, tBurn=10)
    args = (P, 1, 2.3 * np.ones(6), 16 * np.ones(6), np.zeros((6, 6)))
    quiet = eifstdp.plastnet(*args)
    shown = eifstdp.plastnet(*args, progress=True)
    captured = capsys.readouterr()
    pytest.importorskip("tqdm")
    assert "plastnet: 100%" in captured.err and captured.out == ""
    monkeypatch.setitem(sys.modules, "tqdm", None)  # as if tqdm were not installed
    eifstdp.plastnet(*args, progress=True)
    captured = capsys.readouterr()
    assert captured.out.startswith("plastnet: 100% | t = ") and captured.err == ""
    for got, want in zip(shown, quiet):
        assert np.array_equal(got, want, equal_nan=True)


@pytest.mark.parametrize("call, identifier", [
    # 10 GB of spike history for a long maximal lag: the kernel's working memory.
    ("eifstdp.plastnet(eifstdp.simparams(nA=50, nB=50, tMax=10, tBurn=0, maxLag=1e7), 1, np.ones(100), "
     "np.ones(100), np.zeros((100, 100)), snapshots=False)", "plastnet:outOfMemory"),
    # Three outputs of 560 MB beside a 560 MB input: the outputs themselves.
    ("eifstdp.stationary(eifstdp.solverparams(dV=1e-6), 0, 2, 16, np.zeros(70000000))",
     "eif_stationary:outOfMemory"),
])
def test_memory_that_cannot_be_had_is_a_memory_error(call, identifier):
    """Under a 2 GB address-space limit, in a process of its own."""
    script = textwrap.dedent(f"""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        import numpy as np, eifstdp
        try:
            {call}
        except MemoryError as error:
            print("MemoryError:", error)
    """)
    # One thread of each pool: every thread reserves address space under the limit.
    environment = dict(os.environ, OPENBLAS_NUM_THREADS="1", GOTO_NUM_THREADS="1", OMP_NUM_THREADS="1",
                       MKL_NUM_THREADS="1", EIF_NUM_THREADS="1", MALLOC_ARENA_MAX="2")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120, env=environment)
    assert f"MemoryError: {identifier}" in done.stdout, done.stdout + done.stderr
