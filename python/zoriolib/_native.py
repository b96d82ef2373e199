# SPDX-License-Identifier: MIT
"""The zoriolib shared library through ctypes: finding it, and zor.h's
functions with their C types."""

from __future__ import annotations

import ctypes
import os
import sys
from typing import Any, List, Optional

try:
    from . import _build  # written by the build: the version, and where the library is
except ImportError:  # pragma: no cover - a bare source tree
    _build = None  # type: ignore[assignment]

VERSION: str = getattr(_build, "VERSION", "unknown")

WINDOWS = sys.platform == "win32"
LIBRARY_NAME = "zoriolib.dll" if WINDOWS else "libzoriolib.so.1"


def _load() -> ctypes.CDLL:
    # The package's own library first (a wheel's, or the install's beside
    # it), then whichever the system's search finds.
    here = os.path.dirname(os.path.abspath(__file__))
    tried: List[str] = []
    relative: Optional[str] = getattr(_build, "LIBRARY_DIR", None)
    if relative is not None:
        own = os.path.normpath(os.path.join(here, relative, LIBRARY_NAME))
        if os.path.exists(own):
            try:
                return ctypes.CDLL(own)
            except OSError as e:
                tried.append(f"{own} ({e})")
        else:
            tried.append(own)
    try:
        return ctypes.CDLL(LIBRARY_NAME)
    except OSError as e:
        tried.append(f"{LIBRARY_NAME} through the system's library search ({e})")
    raise ImportError("zoriolib: cannot load the zoriolib library; looked for " + "; ".join(tried))


library = _load()


def bind(name: str, restype: Any, *argtypes: Any, underscored: bool = False) -> Any:
    """The library's function `name`. The classic functions of the 32-bit
    Windows DLL are exported with a leading underscore."""
    for exported in (name, "_" + name) if underscored else (name,):
        try:
            function = getattr(library, exported)
        except AttributeError:
            continue
        function.restype = restype
        function.argtypes = argtypes
        return function
    path = getattr(library, "_name", LIBRARY_NAME)
    raise ImportError(f"zoriolib: the library {path} has no function {name}: "
                      f"it is older than this module ({VERSION})")


class BoardInfo(ctypes.Structure):
    """struct zor_board_info."""


BoardInfo._fields_ = [
    ("path", ctypes.c_char_p),
    ("location", ctypes.c_char_p),
    ("index", ctypes.c_uint32),
    ("release", ctypes.c_uint16),
    ("state", ctypes.c_int),
    ("system_error", ctypes.c_int),
    ("classic", ctypes.c_int),
    ("next", ctypes.POINTER(BoardInfo)),
]

_Info = ctypes.POINTER(BoardInfo)
_Board = ctypes.c_void_p
_Unsigned = ctypes.POINTER(ctypes.c_uint)
_Int = ctypes.POINTER(ctypes.c_int)

strerror = bind("zor_strerror", ctypes.c_char_p, ctypes.c_int)
system_error = bind("zor_system_error", ctypes.c_int)
version = bind("zor_version", ctypes.c_char_p)
list_ = bind("zor_list", ctypes.c_int, ctypes.POINTER(_Info))
list_free = bind("zor_list_free", None, _Info)
open_ = bind("zor_open", ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(_Board))
open_path = bind("zor_open_path", ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(_Board))
open_info = bind("zor_open_info", ctypes.c_int, _Info, ctypes.POINTER(_Board))
close = bind("zor_close", None, _Board)
board_path = bind("zor_board_path", ctypes.c_char_p, _Board)
board_location = bind("zor_board_location", ctypes.c_char_p, _Board)
set_ = bind("zor_set", ctypes.c_int, _Board, ctypes.c_uint, ctypes.c_uint, ctypes.c_int)
pullup = bind("zor_pullup", ctypes.c_int, _Board, ctypes.c_uint, ctypes.c_uint, ctypes.c_int)
isink = bind("zor_isink", ctypes.c_int, _Board, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint)
get = bind("zor_get", ctypes.c_int, _Board, ctypes.c_uint, ctypes.c_uint, ctypes.c_int)
get_many = bind("zor_get_many", ctypes.c_int, _Board, _Unsigned, _Unsigned, ctypes.c_size_t, _Int, ctypes.c_int)
wait = bind("zor_wait", ctypes.c_int, _Board, _Unsigned, _Unsigned, _Int, ctypes.c_size_t, ctypes.c_int,
            ctypes.c_int)


def encode(text: str) -> bytes:
    """A path as the library takes it: the file system's encoding on Linux,
    the ANSI code page on Windows (the library calls the -A functions)."""
    return text.encode("mbcs") if WINDOWS else os.fsencode(text)


def decode(raw: bytes) -> str:
    return raw.decode("mbcs", "replace") if WINDOWS else os.fsdecode(raw)


def system_error_text(code: int) -> str:
    if WINDOWS:
        return str(ctypes.FormatError(code)).strip()  # type: ignore[attr-defined]
    return os.strerror(code)
