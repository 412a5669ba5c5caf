"""Sphinx configuration of the toolkit's documentation (make docs).

The Python reference imports eifstdp from the CMake build (build/python, or
EIFSTDP_PYTHONPATH); the Octave reference reads the help texts in matlab/.
"""

import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(Path(__file__).resolve().parent / "_ext"))
sys.path.insert(0, os.environ.get("EIFSTDP_PYTHONPATH", str(ROOT / "build" / "python")))

project = "EIF-STDP toolkit"
author = "The EIF-STDP toolkit developers"
copyright = "2026, " + author
release = (ROOT / "VERSION").read_text().strip()
version = release

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.mathjax",
    "numpydoc",
    "myst_parser",
    "eifstdp_docs",
]
source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
exclude_patterns = ["_build"]
myst_enable_extensions = ["dollarmath"]
myst_heading_anchors = 3

autodoc_member_order = "bysource"
autodoc_typehints = "none"
numpydoc_show_class_members = False
numpydoc_validation_checks = set()

# furo where Debian's package is installed, the built-in theme otherwise.
try:
    import furo  # noqa: F401
    html_theme = "furo"
except ImportError:
    html_theme = "alabaster"
html_title = f"{project} {release}"
