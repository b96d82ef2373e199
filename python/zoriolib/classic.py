# SPDX-License-Identifier: MIT
"""The library's eight classic functions (zoriolib.h), as they are, for
programs ported from them::

    from zoriolib import classic

    classic.InitZorLibraries()
    record = classic.ZorDevice()
    if classic.OpenFirstZorDevice(record) != -1:
        print(classic.ReadDataBit(record, 1, 0))   # 0 also when no answer came
        classic.CloseZorDevice(record)

Their results are the C functions' own: -1 for no board, 0 for a failed
command, and 0 from ``ReadDataBit`` for a low pin as well as for a board
that did not answer. ``zoriolib.open`` and ``zoriolib.Board`` tell these
apart and raise instead.
"""

from __future__ import annotations

import ctypes

from . import _native

__all__ = ["ZorDevice", "InitZorLibraries", "OpenFirstZorDevice", "OpenNextZorDevice", "CloseZorDevice",
           "SetDataBit", "SetPullupBit", "SetISink", "ReadDataBit", "device_path"]


class ZorDevice(ctypes.Structure):
    """The library's device record; pass it to the functions as it is."""

    _fields_ = [
        ("handle", ctypes.c_ssize_t),
        ("interfaceDetail", ctypes.c_void_p),
        ("interfaceIndex", ctypes.c_uint32),
    ]


_Record = ctypes.POINTER(ZorDevice)
_u8 = ctypes.c_uint8

InitZorLibraries = _native.bind("InitZorLibraries", None, underscored=True)
OpenFirstZorDevice = _native.bind("OpenFirstZorDevice", ctypes.c_ssize_t, _Record, underscored=True)
OpenNextZorDevice = _native.bind("OpenNextZorDevice", ctypes.c_ssize_t, _Record, _Record, underscored=True)
CloseZorDevice = _native.bind("CloseZorDevice", None, _Record, underscored=True)
SetDataBit = _native.bind("SetDataBit", ctypes.c_int32, _Record, _u8, _u8, _u8, underscored=True)
SetPullupBit = _native.bind("SetPullupBit", ctypes.c_int32, _Record, _u8, _u8, _u8, underscored=True)
SetISink = _native.bind("SetISink", ctypes.c_int32, _Record, _u8, _u8, _u8, underscored=True)
ReadDataBit = _native.bind("ReadDataBit", _u8, _Record, _u8, _u8, underscored=True)


def device_path(record: ZorDevice) -> str:
    """The path of the device an open record holds (its interfaceDetail: a
    32-bit size word, then the path)."""
    if not record.interfaceDetail:
        raise ValueError("the record holds no open device")
    return _native.decode(ctypes.string_at(record.interfaceDetail + 4))
