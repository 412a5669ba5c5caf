"""The pip build (meson-python) and the CMake build describe the extension
once: the same sources (python/build_sources.txt), the same flags, and so
the same bits."""

from __future__ import annotations

import importlib.util
import os
import subprocess
import sys
import textwrap
import zipfile

import numpy as np
import pytest

from conftest import SOURCE_DIR, assert_same_bits


def _listed(path):
    return [line.strip() for line in path.read_text().splitlines() if line.strip() and not line.startswith("#")]


def test_the_pip_build_uses_the_cmake_builds_flags():
    cmake_flags = os.environ.get("EIF_CMAKE_FLAGS")
    if not cmake_flags:
        pytest.skip("run through ctest, which passes the CMake build's flags")
    assert _listed(SOURCE_DIR / "python" / "build_flags.txt") == cmake_flags.split()


def test_every_listed_source_exists_and_every_kernel_source_is_listed():
    listed = _listed(SOURCE_DIR / "python" / "build_sources.txt")
    assert all((SOURCE_DIR / source).is_file() for source in listed)
    kernels = {str(p.relative_to(SOURCE_DIR)) for d in ("sims", "solvers") for p in (SOURCE_DIR / d).glob("*.cpp")
               if not p.name.endswith("_gateway.cpp")}
    assert kernels <= set(listed)


CALLS = textwrap.dedent("""
    import sys, numpy as np, eifstdp
    P = eifstdp.simparams(nA=20, nB=17, tMax=300, tBurn=50, inputCorr=0.3)
    w0 = 0.3 * (eifstdp.plastnet_uniform(3, 37) < 0.2)
    net = eifstdp.plastnet(P, 11, 2.2 * np.ones(37), 16 * np.ones(37), w0)
    sp = eifstdp.solverparams(dV=0.02, gSynScale=0.3)
    n = int(np.floor((sp[5] - sp[6]) / sp[7]))
    st = eifstdp.stationary(sp, 0.2, 2.0, 16.0, np.linspace(0, 1, n))
    isi = eifstdp.isi_transform(sp, 2.0, 16.0, np.linspace(0, 0.1, 9))
    lr = eifstdp.linear_response(sp, st.mean_w, 2.0, 16.0, np.linspace(0, 1, n), 0.1, st.r0, st.p0, st.p_unit,
                                 np.linspace(0.001, 0.1, 9))
    np.savez(sys.argv[1], *net[1:], st.p0, st.j0, np.array(st.r0), isi.isi_transform, *lr)
""")


def test_the_pip_wheel_gives_the_bits_of_the_cmake_build(tmp_path):
    if importlib.util.find_spec("mesonpy") is None:
        pytest.skip("meson-python (Debian python3-mesonpy) is not installed")
    wheels = tmp_path / "wheels"
    built = subprocess.run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "--no-index",
                            "-q", "-w", str(wheels), str(SOURCE_DIR)], capture_output=True, text=True, timeout=600)
    assert built.returncode == 0, built.stdout + built.stderr
    site = tmp_path / "site"
    with zipfile.ZipFile(next(wheels.glob("eifstdp-*.whl"))) as wheel:
        wheel.extractall(site)
    # The metadata: the file VERSION's version, the licence with its text in the wheel.
    version = (SOURCE_DIR / "VERSION").read_text().strip()
    metadata = (site / f"eifstdp-{version}.dist-info" / "METADATA").read_text()
    assert f"\nVersion: {version}\n" in metadata
    assert "Classifier: License :: OSI Approved :: BSD License" in metadata and "License: BSD 3-Clause" in metadata
    assert (site / f"eifstdp-{version}.dist-info" / "COPYING").read_text() == (SOURCE_DIR / "COPYING").read_text()
    for extra in ("dask", "neo", "test"):
        assert f"Provides-Extra: {extra}" in metadata, extra
    environment = dict(os.environ, PYTHONPATH=str(site))
    done = subprocess.run([sys.executable, "-c", CALLS, str(tmp_path / "pip.npz")], capture_output=True, text=True,
                          env=environment, cwd=tmp_path, timeout=120)
    assert done.returncode == 0, done.stderr
    probe = subprocess.run([sys.executable, "-c", "import eifstdp; print(eifstdp.__file__)"], capture_output=True,
                           text=True, env=environment, cwd=tmp_path)
    assert probe.stdout.startswith(str(site)), probe.stdout
    # The same calls on the package under test, the CMake build's.
    done = subprocess.run([sys.executable, "-c", CALLS, str(tmp_path / "cmake.npz")], capture_output=True, text=True,
                          cwd=tmp_path, timeout=120)
    assert done.returncode == 0, done.stderr
    pip, cmake = np.load(tmp_path / "pip.npz"), np.load(tmp_path / "cmake.npz")
    assert len(pip.files) == len(cmake.files) == 11
    for name in cmake.files:
        assert_same_bits(pip[name], cmake[name], name)


def test_an_editable_install_imports_the_sources(tmp_path):
    """pip install -e . into a virtual environment with the system's packages:
    the package it imports is the source folder's, the extension built."""
    if importlib.util.find_spec("mesonpy") is None or importlib.util.find_spec("venv") is None:
        pytest.skip("meson-python or venv (Debian python3-mesonpy, python3-venv) is not installed")
    made = subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(tmp_path / "env")],
                          capture_output=True, text=True, timeout=120)
    if made.returncode != 0:
        pytest.skip(f"no virtual environment: {made.stderr.strip()}")
    python = str(tmp_path / "env" / "bin" / "python")
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    done = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--no-index", "-q",
                           "--config-settings", f"editable-dir={tmp_path / 'editable'}", "-e", str(SOURCE_DIR)],
                          capture_output=True, text=True, env=environment, cwd=tmp_path, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    probe = subprocess.run([python, "-c", "import os, eifstdp; print(os.path.realpath(eifstdp.__file__)); "
                            "print(eifstdp.__version__); print(eifstdp.plastnet_uniform(1, 2).shape)"],
                           capture_output=True, text=True, env=environment, cwd=tmp_path, timeout=120)
    assert probe.returncode == 0, probe.stderr
    assert probe.stdout.split() == [str((SOURCE_DIR / "python" / "eifstdp" / "__init__.py").resolve()),
                                    (SOURCE_DIR / "VERSION").read_text().strip(), "(2,", "2)"]
