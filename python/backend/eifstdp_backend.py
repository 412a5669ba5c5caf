"""The build backend of eifstdp: meson-python's, with editable installs.

Wheels and sdists are meson-python's own. ``pip install -e .`` needs the
editable hooks of PEP 660, which meson-python has only from 0.13 on (Debian
12 ships 0.12), so they are here: the extension is built by meson in
build/pip-editable/build, a folder build/pip-editable/site/eifstdp links the
package's Python files in python/eifstdp (an edit there is seen at the next
import) and the built files (``meson compile -C build/pip-editable/build``
after a change to the C++ sources), and the wheel that pip installs holds a
.pth file that puts that folder on sys.path. A file added to the package
needs ``pip install -e .`` again. ``--config-settings editable-dir=FOLDER``
puts the build and the links into FOLDER instead of build/pip-editable.
"""

from __future__ import annotations

import base64
import hashlib
import os
import shutil
import zipfile
from pathlib import Path

import mesonpy

build_wheel = mesonpy.build_wheel
build_sdist = mesonpy.build_sdist
get_requires_for_build_wheel = mesonpy.get_requires_for_build_wheel
get_requires_for_build_sdist = mesonpy.get_requires_for_build_sdist
get_requires_for_build_editable = mesonpy.get_requires_for_build_wheel

ROOT = Path(__file__).resolve().parents[2]
PACKAGE_SOURCES = {"parameter_table.txt": ROOT / "matlab" / "private" / "parameter_table.txt"}


def _linked_package(work: Path, installed: Path) -> Path:
    """work/site/eifstdp: a link for each file meson installs, to its source
    where it has one, else to meson's build folder."""
    site = work / "site"
    shutil.rmtree(site, ignore_errors=True)
    (site / "eifstdp").mkdir(parents=True)
    for file in sorted(installed.iterdir()):
        if file.name == "__pycache__":
            continue
        source = PACKAGE_SOURCES.get(file.name, ROOT / "python" / "eifstdp" / file.name)
        if not source.is_file():
            built = work / "build" / file.name
            source = built if built.is_file() else file
        os.symlink(source, site / "eifstdp" / file.name)
    return site


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


@mesonpy._pyproject_hook
def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # pip install -e . --config-settings editable-dir=FOLDER builds elsewhere.
    work = Path((config_settings or {}).get("editable-dir") or ROOT / "build" / "pip-editable").absolute()
    work.mkdir(parents=True, exist_ok=True)
    # meson-python reconfigures a build folder it is given, which fails on a
    # new one: a new folder is its default, work/build.
    meson_dir = work / "build"
    project = mesonpy.Project(ROOT, work, meson_dir if (meson_dir / "meson-private").is_dir() else None)
    project.build()
    installed = next((work / "install").rglob("eifstdp/_core*")).parent
    site = _linked_package(work, installed)

    version = project.version
    dist_info = f"eifstdp-{version}.dist-info"
    files = {
        "eifstdp_editable.pth": f"{site}\n".encode(),
        f"{dist_info}/METADATA": project.metadata,
        f"{dist_info}/WHEEL": b"Wheel-Version: 1.0\nGenerator: eifstdp_backend\nRoot-Is-Purelib: false\n"
                              b"Tag: py3-none-any\n",
        f"{dist_info}/COPYING": (ROOT / "COPYING").read_bytes(),
    }
    name = f"eifstdp-{version}-py3-none-any.whl"
    record = [_record_line(path, data) for path, data in files.items()] + [f"{dist_info}/RECORD,,"]
    with zipfile.ZipFile(Path(wheel_directory) / name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files.items():
            wheel.writestr(path, data)
        wheel.writestr(f"{dist_info}/RECORD", "\n".join(record) + "\n")
    return name
