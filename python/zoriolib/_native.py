# SPDX-License-Identifier: MIT
"""The zoriolib shared library through ctypes: loading it, and the record."""

from __future__ import annotations

import ctypes
import os
import sys
from typing import List

try:
    from . import _build  # written by the build: where the library is, the version
except ImportError:  # pragma: no cover - a bare source tree
    _build = None

VERSION = getattr(_build, "VERSION", "unknown")

_WINDOWS = sys.platform == "win32"
_LIBRARY = "zoriolib.dll" if _WINDOWS else "libzoriolib.so.1"


class ZorDevice(ctypes.Structure):
    """The library's device record."""

    _fields_ = [
        ("handle", ctypes.c_ssize_t),
        ("interfaceDetail", ctypes.c_void_p),
        ("interfaceIndex", ctypes.c_uint32),
    ]


def _load() -> ctypes.CDLL:
    here = os.path.dirname(os.path.abspath(__file__))
    places = []
    # Beside where it was installed with this package, whatever the prefix.
    relative = getattr(_build, "LIBRARY_DIR", None)
    if relative is not None:
        places.append(os.path.normpath(os.path.join(here, relative, _LIBRARY)))
    places.append(os.path.join(here, _LIBRARY))
    errors = []
    for path in places:
        if os.path.exists(path):
            try:
                return ctypes.CDLL(path)
            except OSError as e:
                errors.append(f"{path} ({e})")
        else:
            errors.append(path)
    try:
        return ctypes.CDLL(_LIBRARY)  # the system's search
    except OSError as e:
        errors.append(f"{_LIBRARY} through the system's library search ({e})")
    raise ImportError("zoriolib: cannot load the zoriolib library; looked for " + "; ".join(errors))


def _bind(library: ctypes.CDLL, name: str, restype, *argtypes):
    # The 32-bit Windows DLL exports its functions with a leading underscore.
    for exported in (name, "_" + name):
        try:
            function = getattr(library, exported)
        except AttributeError:
            continue
        function.restype = restype
        function.argtypes = argtypes
        return function
    raise ImportError(f"zoriolib: the library has no function {name}")


_lib = _load()
_Record = ctypes.POINTER(ZorDevice)
_u8 = ctypes.c_uint8
_Init = _bind(_lib, "InitZorLibraries", None)
_OpenFirst = _bind(_lib, "OpenFirstZorDevice", ctypes.c_ssize_t, _Record)
_OpenNext = _bind(_lib, "OpenNextZorDevice", ctypes.c_ssize_t, _Record, _Record)
_Close = _bind(_lib, "CloseZorDevice", None, _Record)
_COMMANDS = {
    name: _bind(_lib, name, ctypes.c_int32, _Record, _u8, _u8, _u8)
    for name in ("SetDataBit", "SetPullupBit", "SetISink")
}
_Read = _bind(_lib, "ReadDataBit", _u8, _Record, _u8, _u8)


class Device:
    """One open record; not thread-safe on its own."""

    def __init__(self, record: ZorDevice) -> None:
        self.record = record
        self.index = int(record.interfaceIndex)
        raw = ctypes.string_at(record.interfaceDetail + 4)
        self.path = raw.decode("mbcs", "replace") if _WINDOWS else os.fsdecode(raw)

    def command(self, name: str, port: int, bit: int, argument: int) -> bool:
        return _COMMANDS[name](ctypes.byref(self.record), port, bit, argument) != 0

    def read(self, port: int, bit: int) -> int:
        # Every handle gets its own copy of the board's reports, so answers
        # to another reader's requests may wait in this one's queue; one that
        # echoed the same port and opcode would pass for this read's answer.
        _drop_queued(self.record)
        return int(_Read(ctypes.byref(self.record), port, bit))

    def close(self) -> None:
        _Close(ctypes.byref(self.record))


def open_all() -> List[Device]:
    _Init()
    devices: List[Device] = []
    record = ZorDevice()
    if _OpenFirst(ctypes.byref(record)) == -1:
        return devices
    devices.append(Device(record))
    while True:
        following = ZorDevice()
        if _OpenNext(ctypes.byref(devices[-1].record), ctypes.byref(following)) == -1:
            return devices
        devices.append(Device(following))


if _WINDOWS:
    _hid = ctypes.WinDLL("hid")
    _flush = getattr(_hid, "HidD_FlushQueue", None)
    if _flush is not None:
        _flush.restype = ctypes.c_ubyte
        _flush.argtypes = (ctypes.c_void_p,)

    def _drop_queued(record: ZorDevice) -> None:
        if _flush is not None:
            _flush(ctypes.c_void_p(record.handle))

    _kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    _kernel32.CreateMutexW.restype = ctypes.c_void_p
    _kernel32.CreateMutexW.argtypes = (ctypes.c_void_p, ctypes.c_int, ctypes.c_wchar_p)
    _kernel32.WaitForSingleObject.argtypes = (ctypes.c_void_p, ctypes.c_uint32)
    _kernel32.ReleaseMutex.argtypes = (ctypes.c_void_p,)
    _kernel32.CloseHandle.argtypes = (ctypes.c_void_p,)

    class BoardLock:
        """The mutex zorctl takes: its path case-folded, backslashes as '/'."""

        def __init__(self, device: Device) -> None:
            folded = "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in device.path)
            name = "Local\\zoriolib:" + folded.replace("\\", "/")
            self._handle = _kernel32.CreateMutexW(None, 0, name)

        def __enter__(self) -> None:
            if self._handle:
                _kernel32.WaitForSingleObject(self._handle, 0xFFFFFFFF)

        def __exit__(self, *exc: object) -> None:
            if self._handle:
                _kernel32.ReleaseMutex(self._handle)

        def close(self) -> None:
            if self._handle:
                _kernel32.CloseHandle(self._handle)
                self._handle = None
else:
    import fcntl
    import select

    def _drop_queued(record: ZorDevice) -> None:
        fd = int(record.handle)
        # A board never queues more than hidraw's 63 reports; the bound only
        # keeps one that sends faster than this reads from holding it here.
        for _ in range(4096):
            if not select.select([fd], [], [], 0)[0]:
                return
            try:
                os.read(fd, 64)
            except OSError:
                return

    class BoardLock:
        """The lock zorctl takes: flock on the board's node."""

        def __init__(self, device: Device) -> None:
            self._fd = int(device.record.handle)

        def __enter__(self) -> None:
            fcntl.flock(self._fd, fcntl.LOCK_EX)

        def __exit__(self, *exc: object) -> None:
            fcntl.flock(self._fd, fcntl.LOCK_UN)

        def close(self) -> None:
            pass
