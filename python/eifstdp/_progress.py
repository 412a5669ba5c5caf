"""Progress of a long plastnet call: the kernel sends a line about once a
second ("plastnet:  42% | t = ..."); with tqdm installed the lines move a
bar, otherwise they are printed as they come."""

from __future__ import annotations

import contextlib
import re
import sys

_PERCENT = re.compile(r"^plastnet:\s*(\d+)%")


@contextlib.contextmanager
def printer(enabled: bool):
    """Yields the callable the kernel's lines go to (None: none wanted)."""
    if not enabled:
        yield None
        return
    try:
        from tqdm import tqdm
    except ImportError:
        yield _print_line
        return
    bar = tqdm(total=100, desc="plastnet", unit="%", bar_format="{l_bar}{bar}| {elapsed}<{remaining}")
    try:
        yield lambda line: _advance(bar, line)
    finally:
        bar.close()


def _print_line(line: str) -> None:
    sys.stdout.write(line)
    sys.stdout.flush()


def _advance(bar, line: str) -> None:
    match = _PERCENT.match(line)
    if match is not None:
        bar.update(int(match.group(1)) - bar.n)
