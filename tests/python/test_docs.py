"""The documentation site (docs/, make docs): it builds with Sphinx without
a warning, its reference holds every name of both hosts, and its examples
run as written. A page's ```python and ```matlab blocks run in order, those
of one page in one namespace (a block may use what an earlier one made);
fragments that cannot run alone are written as {code-block} directives,
which are shown but not run. The docstrings' examples run as doctests."""

from __future__ import annotations

import doctest
import importlib.util
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import eifstdp

from conftest import SOURCE_DIR

DOCS = SOURCE_DIR / "docs"
PAGES = sorted(DOCS.rglob("*.md"))


def blocks(page: Path, language: str) -> list[str]:
    return re.findall(rf"^```{language}\n(.*?)^```", page.read_text(), re.M | re.S)


def test_the_site_builds_without_warnings_and_documents_every_name(tmp_path):
    missing = [m for m in ("sphinx", "numpydoc", "myst_parser") if importlib.util.find_spec(m) is None]
    if missing:
        pytest.skip(f"Sphinx is not installed ({', '.join(missing)} missing): "
                    "apt-get install python3-sphinx python3-numpydoc python3-myst-parser furo")
    package_dir = str(Path(eifstdp.__file__).resolve().parents[1])
    html = tmp_path / "html"
    done = subprocess.run([sys.executable, "-m", "sphinx", "-W", "--keep-going", "-q", "-b", "html",
                           "-d", str(tmp_path / "doctrees"), str(DOCS), str(html)],
                          capture_output=True, text=True, env=dict(os.environ, EIFSTDP_PYTHONPATH=package_dir),
                          timeout=240)
    assert done.returncode == 0, done.stdout + done.stderr
    python_reference = (html / "api" / "python.html").read_text()
    public = set(eifstdp.__all__) | {"sweep", "SweepTable"}
    undocumented = [name for name in sorted(public) if f'id="eifstdp.{name}"' not in python_reference]
    assert not undocumented, f"not in the Python reference: {undocumented}"
    for name in eifstdp.PlastnetResult._fields:
        assert f"<code class=\"docutils literal notranslate\"><span class=\"pre\">{name}</span></code>" \
            in python_reference, name
    octave_reference = (html / "api" / "octave.html").read_text()
    names = {p.stem for p in (SOURCE_DIR / "matlab").glob("*.m")} | {"eifstdp_version"}
    undocumented = [name for name in sorted(names) if f'id="octave-{name.replace("_", "-")}"' not in octave_reference]
    assert not undocumented, f"not in the Octave reference: {undocumented}"
    # The help texts whole, the fields of a result struct included.
    assert "T.covariance" in octave_reference and "SIMPARAMS" in octave_reference
    assert f"{eifstdp.__version__}" in (html / "index.html").read_text()


@pytest.mark.parametrize("page", [p for p in PAGES if blocks(p, "python")], ids=lambda p: p.name)
def test_the_python_examples_of_a_page_run(page, tmp_path, monkeypatch, capsys):
    pytest.importorskip("matplotlib").use("Agg")
    monkeypatch.chdir(tmp_path)
    names: dict = {"__name__": "__docs__"}
    for number, code in enumerate(blocks(page, "python"), 1):
        exec(compile(code, f"{page.name}, python block {number}", "exec"), names)


@pytest.mark.parametrize("page", [p for p in PAGES if blocks(p, "matlab")], ids=lambda p: p.name)
def test_the_octave_examples_of_a_page_run(page, tmp_path, octave):
    code = "\n".join(block.replace("addpath build/octave", "") for block in blocks(page, "matlab"))
    out = octave.run("function octave_script()\n  set(0, 'defaultfigurevisible', 'off');\n"
               f"{code}\n  close all;\n  disp('ran to the end');\nend\n", tmp_path, timeout=240)
    assert out.rstrip().endswith("ran to the end"), out


def help_examples() -> dict[str, str]:
    """The example of each help text in matlab/: the indented lines after
    the line that starts with "Example", up to the first blank one, without
    its addpath lines (examples run from the project root)."""
    sys.path.insert(0, str(DOCS / "_ext"))
    try:
        from eifstdp_docs import help_files, help_text
    finally:
        sys.path.remove(str(DOCS / "_ext"))
    examples = {}
    for name, path in help_files():
        lines = help_text(path).splitlines()
        start = next((k for k, line in enumerate(lines) if line.strip().startswith("Example")), None)
        code = []
        for line in lines[start + 1:] if start is not None else []:
            if not line.strip():
                break
            if not line.strip().startswith("addpath "):  # the test puts the folders on the path
                code.append(line.strip())
        if code:
            examples[name] = "\n".join(code)
    return examples


def test_the_help_text_examples_run(tmp_path, octave):
    examples = help_examples()
    assert {"plastnet", "simparams", "plastnet_theory", "eifstdp_version"} <= set(examples)
    script = ["function octave_script()", "  set(0, 'defaultfigurevisible', 'off');",
              f"  addpath('{SOURCE_DIR / 'examples'}');"]
    script += [f"  try, example_{name}(); catch err, printf('FAILED %s: %s\\n', '{name}', err.message); end"
               for name in examples]
    script += ["  disp('ran to the end');", "end"]
    for name, code in examples.items():
        script += [f"function example_{name}()", code, "  close all;", "end"]
    out = octave.run("\n".join(script) + "\n", tmp_path, timeout=240)
    assert "FAILED" not in out and out.rstrip().endswith("ran to the end"), out


def test_the_docstring_examples_run():
    finder = doctest.DocTestFinder()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    tests = [t for name in eifstdp.__all__ for t in finder.find(getattr(eifstdp, name), f"eifstdp.{name}",
                                                              globs=vars(eifstdp).copy()) if t.examples]
    assert tests, "the docstrings have examples"
    for test in tests:
        runner.run(test)
    assert runner.failures == 0, f"{runner.failures} docstring examples failed (see above)"
