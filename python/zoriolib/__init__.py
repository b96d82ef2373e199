# SPDX-License-Identifier: MIT
"""Drive and read the pins of ZOR USB digital I/O boards.

A thin layer over the zoriolib shared library, through ctypes::

    import zoriolib

    with zoriolib.open() as board:        # the first board
        board.set("0.6", 1)               # data bit 6 of port 0
        board.isink((0, 6), 15)           # current sink, intensity 15
        print(board.get("1.0"))           # 1 or 0

A pin is ``"P.B"`` or a ``(port, bit)`` tuple: port 0-15, bit 0-7.

``Board.get`` returns 0 when the board did not answer as well as when the
pin is low: the library's read cannot tell the two apart.

Two processes that read one board at the same time can take each other's
answers. Every exchange here holds the same lock as ``zorctl``: an exclusive
``flock`` on the board's node on Linux, a named mutex keyed on its path on
Windows; and ``get`` first drops the reports already queued for this board
(other readers' answers among them), as ``zorctl`` does.
"""

from __future__ import annotations

import threading
from typing import List, Optional, Tuple, Union

from . import _native

__all__ = ["Board", "BoardNotFound", "WriteFailed", "boards", "open", "Pin"]
__version__ = _native.VERSION

Pin = Union[str, Tuple[int, int]]


class BoardNotFound(LookupError):
    """No board, or none at the index or path asked for."""


class WriteFailed(OSError):
    """The board did not take a command (unplugged, or the write failed)."""


def _parse_pin(pin: Pin) -> Tuple[int, int]:
    if isinstance(pin, str):
        port_text, dot, bit_text = pin.partition(".")
        if not dot or not port_text.isdigit() or not bit_text.isdigit() \
                or not port_text.isascii() or not bit_text.isascii():
            raise ValueError(f"invalid pin {pin!r}: 'P.B' with port 0-15 and bit 0-7, e.g. '1.0'")
        port, bit = int(port_text), int(bit_text)
    elif isinstance(pin, tuple) and len(pin) == 2 and all(
            isinstance(n, int) and not isinstance(n, bool) for n in pin):
        port, bit = pin
    else:
        raise ValueError(f"invalid pin {pin!r}: 'P.B' or a (port, bit) tuple")
    if not 0 <= port <= 15 or not 0 <= bit <= 7:
        raise ValueError(f"invalid pin {pin!r}: port 0-15 and bit 0-7")
    return port, bit


def _parse_bit_value(value: Union[int, bool]) -> int:
    if value not in (0, 1) or not isinstance(value, (int, bool)):
        raise ValueError(f"invalid value {value!r}: 0 or 1")
    return int(value)


class Board:
    """One open board. Close it, or use it as a context manager.

    Safe to share between threads: one exchange with the board at a time.
    """

    def __init__(self, device: "_native.Device") -> None:
        self._device: Optional[_native.Device] = device
        self._lock = threading.Lock()
        self._board_lock = _native.BoardLock(device)
        #: The enumeration index the board was found at.
        self.index: int = device.index
        #: The board's device path.
        self.path: str = device.path

    def __repr__(self) -> str:
        state = "open" if self._device is not None else "closed"
        return f"<zoriolib.Board {state} index={self.index} path={self.path!r}>"

    def __enter__(self) -> "Board":
        self._open_device()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def close(self) -> None:
        """Closes the board; closing it again does nothing."""
        lock = getattr(self, "_lock", None)
        if lock is None:
            return
        with lock:
            device, self._device = self._device, None
            if device is not None:
                self._board_lock.close()
                device.close()

    def _open_device(self) -> "_native.Device":
        if self._device is None:
            raise ValueError("the board is closed")
        return self._device

    def _send(self, pin: Pin, command: str, argument: int) -> None:
        port, bit = _parse_pin(pin)
        with self._lock:
            device = self._open_device()
            with self._board_lock:
                ok = device.command(command, port, bit, argument)
        if not ok:
            raise WriteFailed(f"the board did not take the command for pin {port}.{bit}")

    def set(self, pin: Pin, value: Union[int, bool]) -> None:
        """Sets (1) or clears (0) the pin's data bit."""
        self._send(pin, "SetDataBit", _parse_bit_value(value))

    def pullup(self, pin: Pin, value: Union[int, bool]) -> None:
        """Sets (1) or clears (0) the pin's pull-up bit."""
        self._send(pin, "SetPullupBit", _parse_bit_value(value))

    def isink(self, pin: Pin, level: int) -> None:
        """Sets the pin's current-sink intensity, 0 to 15."""
        if isinstance(level, bool) or not isinstance(level, int) or not 0 <= level <= 15:
            raise ValueError(f"invalid level {level!r}: 0 to 15")
        self._send(pin, "SetISink", level)

    def get(self, pin: Pin) -> int:
        """Reads the pin: 1 when high, 0 when low or when the board did not answer."""
        port, bit = _parse_pin(pin)
        with self._lock:
            device = self._open_device()
            with self._board_lock:
                return device.read(port, bit)


def boards() -> List[Board]:
    """Every board, open. The caller closes them (or uses ``with``)."""
    return [Board(device) for device in _native.open_all()]


def open(index: Optional[int] = None, path: Optional[str] = None) -> Board:  # noqa: A001
    """The first board, or the one at enumeration ``index`` or ``path``.

    Raises BoardNotFound when there is none.
    """
    found = None
    for board in boards():
        if found is None and (index is None or board.index == index) and (path is None or board.path == path):
            found = board
        else:
            board.close()
    if found is None:
        asked = [f"index {index}"] if index is not None else []
        asked += [f"path {path!r}"] if path is not None else []
        raise BoardNotFound("no board" + (" at " + " and ".join(asked) if asked else " found"))
    return found
