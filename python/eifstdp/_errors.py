"""The package's exceptions: one class per kind of error, each carrying the
identifier of the Octave/MATLAB module (``err.identifier`` there), so that
one search finds an error in either host.

Every message starts with its identifier (``"plastnet:badInput: ..."``).
The checks and the extension raise Python's built-in exceptions with such
a message; the public functions give them their class on the way out, so a
class is a subclass of the built-in exception raised before and code that
catches ``ValueError`` or ``MemoryError`` goes on working.
"""

from __future__ import annotations

import functools
import re
from typing import Dict, Optional, Type

_IDENTIFIER = re.compile(r"^([A-Za-z]\w*):([A-Za-z]\w*): ")


class Error(BaseException):
    """Base of every error of eifstdp. Its subclasses derive from the built-in
    exception of their kind as well; it derives from BaseException, not
    Exception, because :class:`InterruptedError` is a KeyboardInterrupt and
    ``except Exception`` must not swallow Ctrl-C."""

    @property
    def identifier(self) -> str:
        """Octave's identifier of the error, e.g. ``"plastnet:badInput"``."""
        match = _IDENTIFIER.match(str(self.args[0])) if self.args else None
        return f"{match.group(1)}:{match.group(2)}" if match else ""


class BadInputError(Error, ValueError):
    """An argument outside what the function takes (``<module>:badInput``,
    and the constructors' ``badValue``, ``badBase``, ``unknownName``,
    ``badArguments``)."""


class BadInputTypeError(BadInputError, TypeError):
    """A BadInputError about the type of an argument: a TypeError too."""


class OutOfMemoryError(Error, MemoryError):
    """Memory that the call could not have (``<module>:outOfMemory``)."""


class InterruptedError(Error, KeyboardInterrupt):  # noqa: A001 - the name of the error kind
    """The call was stopped by Ctrl-C (``<module>:interrupted``); a
    KeyboardInterrupt, not the built-in InterruptedError (an OSError)."""


class NoFixedPointError(Error, RuntimeError):
    """The rates of the theory found no fixed point (``plastnet_theory:noFixedPoint``)."""


class SeedWarning(UserWarning):
    """A seed that the generator does not tell from others: one with a
    fractional part (7.9 runs as 7) or of magnitude below 1 (every such
    seed runs as the seed 1). ``.identifier`` is ``"<module>:weakSeed"``."""

    def __init__(self, message: str, identifier: str):
        super().__init__(message)
        self.identifier = identifier


def warn_on_weak_seed(seed: float, module: str) -> float:
    """Warns of a seed that is not a whole number or of magnitude below 1
    (the run is the one the seed gives: this only tells)."""
    import math  # noqa: PLC0415
    import warnings  # noqa: PLC0415

    if not math.isfinite(seed) or (abs(seed) >= 1 and seed == math.trunc(seed)):
        return seed
    if abs(seed) < 1:
        why = "has a magnitude below 1: the generator takes every such seed as 0 and runs as with the seed 1"
    else:
        why = f"is not a whole number: it gives the run of {math.trunc(seed):g}"
    warnings.warn(SeedWarning(f"{module}:weakSeed: the seed {seed!r} {why}; pass a whole number from 1 to "
                              f"2147483398, e.g. rng.integers(1, 2**31 - 250)", f"{module}:weakSeed"),
                  stacklevel=5)
    return seed


_BY_KIND: Dict[str, Type[Error]] = {
    "badInput": BadInputError, "badValue": BadInputError, "badBase": BadInputError,
    "unknownName": BadInputError, "badArguments": BadInputError,
    "outOfMemory": OutOfMemoryError, "interrupted": InterruptedError, "noFixedPoint": NoFixedPointError,
}
_OTHERS: Dict[Type[BaseException], Type[Error]] = {}


def _class_of(kind: str, raised: BaseException) -> Type[Error]:
    cls = _BY_KIND.get(kind)
    if cls is BadInputError and isinstance(raised, TypeError):
        return BadInputTypeError
    if cls is not None and isinstance(raised, _builtin_base(cls)):
        return cls
    # A kind without a class of its own: an Error and the built-in type raised.
    base = type(raised)
    if base not in _OTHERS:
        name = f"Other{base.__name__}"
        _OTHERS[base] = globals()[name] = type(name, (Error, base), {"__module__": __name__})
    return _OTHERS[base]


def _builtin_base(cls: Type[Error]) -> Type[BaseException]:
    """The built-in exception that an error class extends."""
    return next(base for base in cls.__mro__ if base.__module__ == "builtins" and base is not BaseException)


def as_package_error(raised: BaseException, module: str) -> Optional[Error]:
    """The package's exception for a built-in one whose message starts with
    an identifier of the module, or None (any other exception: Python's own,
    or one that a caller's progress printer raised, is left alone)."""
    if isinstance(raised, Error) or not raised.args or not isinstance(raised.args[0], str):
        return None
    match = _IDENTIFIER.match(raised.args[0])
    if match is None or match.group(1) != module:
        return None
    try:
        error = _class_of(match.group(2), raised)(*raised.args)
    except TypeError:  # a built-in type that cannot be combined with Error
        return None
    return error.with_traceback(raised.__traceback__)


def raises_package_errors(module: str):
    """Decorates a public function: its identified errors leave it as the
    package's classes, and a MemoryError without an identifier (numpy's, when
    a copy of an input cannot be had) becomes ``<module>:outOfMemory``."""

    def decorate(function):
        @functools.wraps(function)
        def call(*args, **kwargs):
            try:
                return function(*args, **kwargs)
            except (Exception, KeyboardInterrupt) as raised:
                if isinstance(raised, MemoryError) and not _IDENTIFIER.match(str(raised)):
                    error: Optional[Error] = OutOfMemoryError(f"{module}:outOfMemory: not enough memory: {raised}")
                    error = error.with_traceback(raised.__traceback__)
                else:
                    error = as_package_error(raised, module)
                if error is None:
                    raise
                raise error from None

        return call

    return decorate
