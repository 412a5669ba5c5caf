"""Sphinx directives of the toolkit's documentation.

``octave-help NAME``: the help text of matlab/NAME.m (the leading block of
comments, as ``help NAME`` prints it) as a section titled NAME.
``octave-help-all``: one such section for every function and help text in
matlab/ (eifstdp_version's from its template), so a new file is documented
without an edit here.
``eifstdp-python-functions``, ``-results``, ``-errors``, ``-others``: autodoc
entries for every public name of ``eifstdp`` of that kind (a result is a
named tuple, listed with its fields), so that a new function of the package
is documented without an edit here.
``study-figure FILE``: out/FILE, written by ``make demo``, with its caption;
where it has not been made, a note that says how to make it.
"""

from __future__ import annotations

import os
import re
from pathlib import Path

from docutils import nodes
from docutils.parsers.rst import Directive
from docutils.statemachine import StringList
from sphinx.util.nodes import nested_parse_with_titles

ROOT = Path(__file__).resolve().parents[2]
MATLAB = ROOT / "matlab"


def help_text(path: Path) -> str:
    """The help text of an Octave or MATLAB file: its first block of comment
    lines, after the function line if there is one, without the '%'."""
    lines = path.read_text().splitlines()
    i = 0
    while i < len(lines) and (not lines[i].strip() or lines[i].lstrip().startswith("function")):
        i += 1
    text = []
    while i < len(lines) and lines[i].lstrip().startswith("%"):
        text.append(re.sub(r"^\s*%\s?", "", lines[i]))
        i += 1
    while text and not text[-1].strip():
        text.pop()
    return "\n".join(text)


def help_files() -> list[tuple[str, Path]]:
    """Every documented name of matlab/, in alphabetical order."""
    found = {p.stem: p for p in MATLAB.glob("*.m")}
    for template in MATLAB.glob("*.m.in"):
        found.setdefault(template.name[:-len(".m.in")], template)
    return sorted(found.items())


def help_section(name: str, path: Path, document) -> nodes.section:
    section = nodes.section(ids=[nodes.make_id("octave-" + name)], names=[nodes.fully_normalize_name(name)])
    section += nodes.title(text=name)
    text = help_text(path)
    if not text:
        raise ValueError(f"{path} has no help text")
    section += nodes.literal_block(text, text, language="text")
    document.note_implicit_target(section, section)
    return section


class OctaveHelp(Directive):
    required_arguments = 1

    def run(self):
        name = self.arguments[0]
        matches = [p for n, p in help_files() if n == name]
        if not matches:
            raise self.error(f"octave-help: no matlab/{name}.m")
        self.state.document.settings.record_dependencies.add(str(matches[0]))
        return [help_section(name, matches[0], self.state.document)]


class OctaveHelpAll(Directive):
    def run(self):
        sections = []
        for name, path in help_files():
            self.state.document.settings.record_dependencies.add(str(path))
            sections.append(help_section(name, path, self.state.document))
        return sections


class StudyFigure(Directive):
    required_arguments = 1
    has_content = True

    def run(self):
        name = self.arguments[0]
        figure_file = ROOT / "out" / name
        caption = " ".join(self.content) or name
        if figure_file.is_file():
            source_dir = Path(self.state.document.settings.env.doc2path(
                self.state.document.settings.env.docname)).parent
            figure = nodes.figure()
            figure += nodes.image(uri=os.path.relpath(figure_file, source_dir), alt=caption)
            text, _ = self.state.inline_text(f"{caption} (`out/{name}`)", self.lineno)
            figure += nodes.caption("", "", *text)
            return [figure]
        note = nodes.note()
        text, _ = self.state.inline_text(f"{caption}: `out/{name}`, which `make demo` writes; run it and build "
                                         "the documentation again to see the figure here.", self.lineno)
        note += nodes.paragraph("", "", *text)
        return [note]


def python_names(kind: str) -> list[str]:
    """The names of eifstdp.__all__ of one kind, in the order of __all__."""
    import eifstdp

    def kind_of(value) -> str:
        if isinstance(value, type) and issubclass(value, BaseException):
            return "errors"
        if isinstance(value, type) and issubclass(value, tuple) and hasattr(value, "_fields"):
            return "results"
        if callable(value) and not isinstance(value, type):
            return "functions"
        return "others"

    return [name for name in public_names() if kind_of(getattr(eifstdp, name)) == kind]


def public_names() -> list[str]:
    """eifstdp.__all__, then the package's own public names that it leaves out."""
    import types

    import eifstdp

    extra = sorted(name for name in dir(eifstdp) if not name.startswith("_") and name not in eifstdp.__all__
                   and not isinstance(getattr(eifstdp, name), types.ModuleType)
                   and str(getattr(getattr(eifstdp, name), "__module__", "")).startswith("eifstdp"))
    return list(eifstdp.__all__) + extra


class PythonNames(Directive):
    kind = ""

    def run(self):
        import eifstdp

        lines = []
        for name in python_names(self.kind):
            value = getattr(eifstdp, name)
            if self.kind == "functions":
                lines += [f".. autofunction:: eifstdp.{name}", ""]
            elif self.kind == "results":
                fields = ", ".join(f"``{field}``" for field in value._fields)
                lines += [f".. autoclass:: eifstdp.{name}", "", f"   A named tuple with the fields {fields}.", ""]
            elif self.kind == "errors":
                lines += [f".. autoclass:: eifstdp.{name}", "   :show-inheritance:", ""]
            elif isinstance(value, type):
                lines += [f".. autoclass:: eifstdp.{name}", "   :members:", ""]
            elif name not in ("SIM_INDEX", "SOLVER_INDEX"):
                lines += [f".. autodata:: eifstdp.{name}", "   :no-value:", ""]
        node = nodes.section()
        node.document = self.state.document
        nested_parse_with_titles(self.state, StringList(lines, source="eifstdp.__all__"), node)
        return node.children


def python_directive(kind: str):
    return type(f"Python{kind.title()}", (PythonNames,), {"kind": kind})


def setup(app):
    for kind in ("functions", "results", "errors", "others"):
        app.add_directive(f"eifstdp-python-{kind}", python_directive(kind))
    app.add_directive("octave-help", OctaveHelp)
    app.add_directive("octave-help-all", OctaveHelpAll)
    app.add_directive("study-figure", StudyFigure)
    return {"version": "1", "parallel_read_safe": True, "parallel_write_safe": True}
