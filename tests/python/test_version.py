"""One version, the file VERSION's, everywhere it is shown: the Python
package, the Octave modules' folder, the Octave package, the sweep points of
both hosts, the citation file and the changelog (the pip wheel's metadata:
test_pip_build)."""

from __future__ import annotations

import re
import subprocess
import tarfile

import eifstdp

from conftest import SOURCE_DIR

VERSION = (SOURCE_DIR / "VERSION").read_text().strip()


def test_the_version_file_holds_one_version():
    assert re.fullmatch(r"\d+\.\d+\.\d+([.-]?[0-9A-Za-z.]+)?", VERSION), VERSION
    assert len((SOURCE_DIR / "VERSION").read_text().splitlines()) == 1


def test_python_and_octave_show_the_version_file(octave, tmp_path):
    assert eifstdp.__version__ == VERSION
    out = octave.run("function octave_script()\n  printf('[%s]\\n', eifstdp_version());\nend\n", tmp_path, timeout=120)
    assert f"[{VERSION}]" in out


def test_the_octave_package_carries_the_version(tmp_path):
    done = subprocess.run(["bash", str(SOURCE_DIR / "package" / "make_dist.sh"), str(tmp_path)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    tarball = done.stdout.strip().splitlines()[-1]
    assert tarball.endswith(f"eifstdp-{VERSION}.tar.gz")
    with tarfile.open(tarball) as archive:
        description = archive.extractfile(f"eifstdp-{VERSION}/DESCRIPTION").read().decode()
        function = archive.extractfile(f"eifstdp-{VERSION}/inst/eifstdp_version.m").read().decode()
        index = archive.extractfile(f"eifstdp-{VERSION}/INDEX").read().decode()
    assert re.search(rf"^Version: {re.escape(VERSION)}$", description, re.M), description
    assert "@" not in description and f"v = '{VERSION}';" in function
    assert " eifstdp_version\n" in index


def test_the_citation_and_the_changelog_name_the_version():
    citation = (SOURCE_DIR / "CITATION.cff").read_text()
    assert re.search(rf'^version: "{re.escape(VERSION)}"$', citation, re.M)
    assert re.search(r"^license: BSD-3-Clause$", citation, re.M)
    changelog = (SOURCE_DIR / "CHANGELOG.md").read_text()
    assert re.search(rf"^## {re.escape(VERSION)}\b", changelog, re.M), "CHANGELOG.md has no section for VERSION"


def _point(seed):
    return {"twice": 2.0 * seed}


def test_sweep_points_of_both_hosts_record_the_version(octave, tmp_path):
    table = eifstdp.sweep([{"seed": 3}], _point, tmp_path / "python", backend="serial")
    assert table[0]["provenance"]["version"] == VERSION
    out = octave.run("function octave_script()\n"
                     f"  rows = plastnet_sweep(struct('seed', 3), @(p) struct('twice', 2 * p.seed), "
                     f"'{tmp_path / 'octave'}', struct('backend', 'serial'));\n"
                     "  printf('[%s]\\n', rows(1).provenance.version);\nend\n", tmp_path, timeout=120)
    assert f"[{VERSION}]" in out
