"""examples/python/stdp_study.py: in its reduced mode it writes its
figures and prints what the Octave script prints for the same seed, and its
parallel seed sweep gives what a plain loop gives."""

from __future__ import annotations

import importlib.util
import os
import subprocess
import sys

import numpy as np
import pytest

from conftest import SOURCE_DIR

EXAMPLE = SOURCE_DIR / "examples" / "python" / "stdp_study.py"
FIGURES = ["fig1_rate_vs_input.png", "fig2_stationary_density.png", "fig3_isi_and_response.png",
           "fig4_weights.png", "fig5_correlograms.png", "fig6_spectrum.png", "fig7_trajectory.png"]


def _load_example():
    location = importlib.util.spec_from_file_location("stdp_study", EXAMPLE)
    module = importlib.util.module_from_spec(location)
    location.loader.exec_module(module)
    return module


def _without_timing(text: str):
    return [line for line in text.splitlines() if line.strip() and not line.startswith(("Figures in", "warning", "  Time:"))]


@pytest.fixture(scope="module")
def python_study(tmp_path_factory):
    pytest.importorskip("matplotlib")
    out = tmp_path_factory.mktemp("python_study")
    done = subprocess.run([sys.executable, str(EXAMPLE), "--quick", "--seed", "5", "--out", str(out)],
                          capture_output=True, text=True, timeout=300, env=dict(os.environ, MPLBACKEND="Agg"))
    assert done.returncode == 0, done.stdout + done.stderr
    return out, done.stdout


def test_the_study_writes_its_figures(python_study):
    out, printed = python_study
    for name in FIGURES:
        data = (out / name).read_bytes()
        assert data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 5000, name
    assert "Plastic network, 20 + 20 neurons, 6 s" in printed


def test_the_study_prints_what_the_octave_script_prints(python_study, octave, tmp_path):
    _, printed = python_study
    script = (f"function octave_script()\n  study = struct('quick', true, 'outDir', '{tmp_path / 'figures'}', 'seed', 5);\n"
              f"  run('{SOURCE_DIR / 'examples' / 'stdp_study.m'}');\nend\n")
    octave_printed = _without_timing(octave.run(script, tmp_path))
    # Every line in the same order, the theory's tables included; the Octave
    # script may print more (the summary lines of its full-size run).
    for table in ["Network theory (plastnet_theory, linear response) against replicate runs",
                  "of 21 rows within 3 SE of the theory", "Weight trajectory (plastnet_trajectory)"]:
        assert table in printed, table
    remaining = iter(octave_printed)
    missing = [line for line in _without_timing(printed) if not any(line == other for other in remaining)]
    assert not missing, "\n".join(["not printed by Octave, in this order:"] + missing + ["Octave:"] + octave_printed)


def test_a_parallel_sweep_gives_what_a_plain_loop_gives(tmp_path):
    example = _load_example()
    seeds = [3, 1, 4]
    loop = [example.sweep_point(seed, quick=True) for seed in seeds]
    parallel = example.sweep_seeds(seeds, quick=True, workers=3, folder=tmp_path)
    assert [p["seed"] for p in parallel] == seeds
    for got, want in zip(parallel, loop):
        for key in want:
            assert np.array_equal(got[key], want[key]), key


def test_the_readme_python_example_runs_as_written(capsys):
    readme = (SOURCE_DIR / "README.md").read_text()
    section = readme[readme.index("## Python"):]
    code = section[section.index("```python") + len("```python"):]
    code = code[:code.index("```")]
    names = {}
    exec(compile(code, "README.md", "exec"), names)
    assert names["net"].rates.shape == (100, 1) and names["isi"].isi_transform.shape == (50, 1)
    assert "Hz over the counted span" in capsys.readouterr().out
