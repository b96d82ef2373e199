# SPDX-License-Identifier: MIT
"""Drive and read the pins of ZOR USB digital I/O boards.

A layer over the zoriolib shared library (its zor.h interface), through
ctypes::

    import zoriolib

    with zoriolib.open() as board:            # the first usable board
        board.set("0.6", 1)                   # data bit 6 of port 0
        board.isink("0.6", 15)                # its current sink, full intensity
        print(board.get("1.0"))               # 0 or 1; never a quiet 0
        board.wait("1.1", 1, timeout=5.0)     # until pin 1.1 reads 1, at most 5 s

A pin is "P.B" or a (port, bit) tuple: port 0-15, bit 0-7 ("1.0" is bit 0
of port 1). Timeouts are in seconds.

Finding a board
    list()          every interface with the board's identity: its path,
                    location, index, release, and whether it is usable and
                    why not (BoardInfo); it opens nothing for the caller.
    open(which=None, *, index=None, path=None)
                    which: None for the first usable board, an int for the
                    board at that index, a str for a path ("/dev/hidraw1",
                    or a udev link to it) or a location as list() gives it
                    ("1-1.2"), or a BoardInfo from list().

Reading a pin
    board.get(pin, timeout=1.0) -> 0 or 1, or raises:
        NoAnswer     (a TimeoutError) the board did not answer in time
        BoardGone    the board was unplugged
        BoardBusy    another program held the board's lock all that time
    board.get_many(*pins, timeout=1.0) -> a tuple of 0s and 1s, read under
        one hold of the board's lock.
    board.wait(pin, value, timeout=None, interval=0.01)
        reads the pin every `interval` seconds until it reads `value`;
        raises WaitTimeout (a TimeoutError) when `timeout` passes first
        (None: no limit; Ctrl-C ends it), and NoAnswer, BoardGone or
        BoardBusy as get does.

Driving a pin
    board.set(pin, value), board.pullup(pin, value): 0 or 1;
    board.isink(pin, level): 0 to 15. Each sends one report at once; a
    board that does not take it raises WriteFailed, an unplugged one
    BoardGone.

Errors
    Every error of the board's is a ZorError, an OSError whose .code is a
    Code value and whose .errno is the system's error number behind it, or
    None: BoardNotFound (also a LookupError) and UnsupportedRelease,
    AccessDenied (a PermissionError; its message names ``zorctl doctor``,
    which says why and how to fix it), BoardBusy, NoAnswer, BoardGone,
    WaitTimeout and WriteFailed. Arguments of the wrong type raise
    TypeError, and values out of range ValueError, before anything is sent.
    A closed board raises ValueError.

Threads and programs
    A Board may be used from several threads at once. Its reads run one at
    a time, each holding the board's lock between programs (the one zorctl
    holds), and take their answer only from after their own request; set,
    pullup and isink are sent at once, even while another thread waits for
    an answer.

The classic functions (InitZorLibraries, OpenFirstZorDevice, ReadDataBit,
...) are in zoriolib.classic.
"""

from __future__ import annotations

import ctypes
import enum
import math
import operator
import os
import threading
import time
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Optional, Tuple, Type, Union

from . import _native

__all__ = [
    "AccessDenied", "Board", "BoardBusy", "BoardGone", "BoardInfo", "BoardNotFound", "Code", "NoAnswer", "Pin",
    "UnsupportedRelease", "WaitTimeout", "WriteFailed", "ZorError", "boards", "list", "open",
]
__version__ = _native.VERSION

Pin = Union[str, Tuple[int, int]]


class Code(enum.IntEnum):
    """zor.h's results: 0 for success, the ZOR_ERROR_* values."""

    OK = 0
    INVALID = -1
    NOT_FOUND = -2
    ACCESS = -3
    BUSY = -4
    NO_ANSWER = -5
    GONE = -6
    TIMEOUT = -7
    IO = -8
    UNAVAILABLE = -9
    NO_MEMORY = -10
    RELEASE = -11


def _code(value: int) -> int:
    try:
        return Code(value)
    except ValueError:  # from a newer library
        return value


class ZorError(OSError):
    """An error of the board's or the library's.

    ``code``: the Code (ZOR_ERROR_* value); ``errno``: the system's error
    number behind it (errno, or GetLastError() on Windows), or None.
    """

    code: int
    errno: Optional[int]  # type: ignore[assignment]  # None when the system gave none, as OSError's

    def __init__(self, message: str, code: int = Code.IO, errno: Optional[int] = None) -> None:
        super().__init__(message)
        self.code = _code(code)
        self.errno = errno

    def __reduce__(self) -> Tuple[Any, ...]:
        # OSError's would make it again from the message alone.
        return type(self), (str(self), self.code, self.errno)


class BoardNotFound(ZorError, LookupError):
    """No board, or none that the name given names."""


class UnsupportedRelease(BoardNotFound):
    """A device with the board's vendor and product but another release,
    which this library does not drive."""


class AccessDenied(ZorError, PermissionError):
    """The board's node cannot be opened: no permission. ``zorctl doctor``
    says why and how to fix it."""


class BoardBusy(ZorError):
    """Another program held the board's lock until the timeout."""


class NoAnswer(ZorError, TimeoutError):
    """The board took the request but did not answer in time."""


class BoardGone(ZorError):
    """The board was unplugged."""


class WaitTimeout(ZorError, TimeoutError):
    """``Board.wait``: the pin did not reach its value in time."""


class WriteFailed(ZorError):
    """The board did not take a command (set, pullup or isink)."""


_ERRORS: Dict[int, Type[ZorError]] = {
    Code.NOT_FOUND: BoardNotFound,
    Code.RELEASE: UnsupportedRelease,
    Code.ACCESS: AccessDenied,
    Code.BUSY: BoardBusy,
    Code.NO_ANSWER: NoAnswer,
    Code.GONE: BoardGone,
    Code.TIMEOUT: WaitTimeout,
}

_DOCTOR = "'zorctl doctor' tells why and how to fix it"


def _strerror(code: int) -> str:
    return str(_native.strerror(code).decode("ascii", "replace"))


def _error(code: int, subject: str, text: Optional[str] = None,
           kind: Optional[Type[ZorError]] = None) -> ZorError:
    """The exception for a zor_ call that failed with `code`, made at once:
    the system's error number is the calling thread's latest."""
    system = int(_native.system_error())
    if text is None:
        text = _strerror(code)
        if system != 0 and code in (Code.IO, Code.ACCESS, Code.UNAVAILABLE):
            text += ": " + _native.system_error_text(system)
    if kind is None:
        kind = _ERRORS.get(code, ZorError)
    return kind(f"{subject}: {text}", code, system or None)


def _seconds(value: float) -> str:
    return f"{value:g} s"


# --- arguments ---------------------------------------------------------------------


def _integer(value: object, what: str) -> int:
    if isinstance(value, bool):
        raise TypeError(f"{what} must be an int, not bool")
    try:
        return operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{what} must be an int, not {type(value).__name__}") from None


def _pin(pin: Pin) -> Tuple[int, int]:
    if isinstance(pin, str):
        port_text, dot, bit_text = pin.partition(".")
        if not dot or not all(1 <= len(t) <= 2 and t.isascii() and t.isdigit() for t in (port_text, bit_text)):
            raise ValueError(f"invalid pin {pin!r}: 'P.B' with port 0-15 and bit 0-7, e.g. '1.0'")
        port, bit = int(port_text), int(bit_text)
    elif isinstance(pin, tuple):
        if len(pin) != 2:
            raise ValueError(f"invalid pin {pin!r}: a (port, bit) tuple has two ints")
        port, bit = _integer(pin[0], "a pin's port"), _integer(pin[1], "a pin's bit")
    else:
        raise TypeError(f"a pin is 'P.B' or a (port, bit) tuple, not {type(pin).__name__}")
    if not 0 <= port <= 15 or not 0 <= bit <= 7:
        raise ValueError(f"invalid pin {pin!r}: port 0-15 and bit 0-7")
    return port, bit


def _bit_value(value: Union[int, bool], what: str = "value") -> int:
    number = int(value) if isinstance(value, bool) else _integer(value, what)
    if number not in (0, 1):
        raise ValueError(f"invalid {what} {value!r}: 0 or 1")
    return number


_INT_MAX = 2**31 - 1


def _milliseconds(seconds: float, what: str, zero: bool = False) -> int:
    """Seconds as the library's milliseconds, rounded up so that a bound is
    never shorter than asked."""
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
        raise TypeError(f"{what} must be a number of seconds, not {type(seconds).__name__}")
    if math.isnan(seconds) or seconds < 0 or (seconds == 0 and not zero) or seconds * 1000 > _INT_MAX:
        bound = "0 or more" if zero else "above 0"
        raise ValueError(f"invalid {what} {seconds!r}: a number of seconds {bound}, up to {_INT_MAX // 1000}")
    return math.ceil(round(seconds * 1000, 6))  # 1.1 s is 1100 ms, not 1101


# --- boards ------------------------------------------------------------------------


@dataclass(frozen=True)
class BoardInfo:
    """One interface that ``list()`` found: the board's vendor and product,
    or an identity that could not be read (which might be a board)."""

    #: The interface's path, as ``open`` takes it.
    path: str
    #: Where it is plugged in (Linux: the USB port path, e.g. "1-1.2"), or None.
    location: Optional[str]
    #: Its enumeration index.
    index: int
    #: Its release (1 for the board), or 0 when its identity cannot be read.
    release: int
    #: Code.OK when it can be used, else the Code an open would raise.
    state: int
    #: The system's error number behind ``state``, or None.
    errno: Optional[int]
    #: Whether the classic OpenFirstZorDevice and OpenNextZorDevice reach it.
    classic: bool

    @property
    def usable(self) -> bool:
        return self.state == Code.OK

    @property
    def reason(self) -> Optional[str]:
        """Why it cannot be used, or None when it can."""
        system = _native.system_error_text(self.errno) if self.errno else None
        if self.state == Code.OK:
            return None
        if self.state == Code.RELEASE:
            return f"another release (0x{self.release:04X})"
        if self.state == Code.IO and self.release == 0 and system:
            return "its identity cannot be read: " + system
        if self.state in (Code.ACCESS, Code.IO) and system:
            return "cannot be opened: " + system
        return _strerror(self.state)

    def open(self) -> "Board":
        """Opens this board: ``zoriolib.open(info)``."""
        return open(self)


class Board:
    """One open board, from ``zoriolib.open``. Close it, or use it as a
    context manager; it is also closed once nothing refers to it.

    A Board may be used from several threads: its reads run one at a time,
    and its commands are sent at once. Closing it while another thread's
    call runs closes it when that call returns.
    """

    def __init__(self, handle: ctypes.c_void_p) -> None:
        self._guard = threading.Lock()  # guards the fields below, never held during a call
        self._handle: Optional[ctypes.c_void_p] = handle
        self._calls = 0
        self._closing = False
        #: The board's path.
        self.path: str = _native.decode(_native.board_path(handle))
        location = _native.board_location(handle)
        #: Where it is plugged in (Linux: the USB port path, e.g. "1-1.2"), or None.
        self.location: Optional[str] = _native.decode(location) if location is not None else None

    def __repr__(self) -> str:
        return f"<zoriolib.Board {'closed' if self.closed else 'open'} path={self.path!r}>"

    def __enter__(self) -> "Board":
        if self.closed:
            raise ValueError("the board is closed")
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # half made, or the interpreter is going
            pass

    @property
    def closed(self) -> bool:
        return self._closing or self._handle is None

    def close(self) -> None:
        """Closes the board; closing it again does nothing."""
        with self._guard:
            if self._handle is None or self._closing:
                return
            self._closing = True
            if self._calls > 0:
                return  # the last call still running closes it
            handle, self._handle = self._handle, None
        _native.close(handle)

    # A call holds the handle open from _enter to _leave; zor_close must not
    # run under a call.
    def _enter(self) -> ctypes.c_void_p:
        with self._guard:
            if self._handle is None or self._closing:
                raise ValueError("the board is closed")
            self._calls += 1
            return self._handle

    def _leave(self) -> None:
        with self._guard:
            self._calls -= 1
            if not self._closing or self._calls > 0 or self._handle is None:
                return
            handle, self._handle = self._handle, None
        _native.close(handle)

    def _command(self, function: Callable[..., int], pin: Pin, argument: int, what: str) -> None:
        port, bit = _pin(pin)
        handle = self._enter()
        try:
            code = int(function(handle, port, bit, argument))
            if code < 0:
                subject = f"{self.path}: {what} of pin {port}.{bit}"
                raise _error(code, subject, kind=WriteFailed if code == Code.IO else None)
        finally:
            self._leave()

    def set(self, pin: Pin, value: Union[int, bool]) -> None:
        """Sets (1) or clears (0) the pin's data bit."""
        self._command(_native.set_, pin, _bit_value(value), "data bit")

    def pullup(self, pin: Pin, value: Union[int, bool]) -> None:
        """Sets (1) or clears (0) the pin's pull-up bit."""
        self._command(_native.pullup, pin, _bit_value(value), "pull-up bit")

    def isink(self, pin: Pin, level: int) -> None:
        """Sets the pin's current-sink intensity, 0 to 15."""
        number = _integer(level, "level")
        if not 0 <= number <= 15:
            raise ValueError(f"invalid level {level!r}: 0 to 15")
        self._command(_native.isink, pin, number, "current sink")

    def _read_error(self, code: int, pins: List[Tuple[int, int]], timeout: Optional[float]) -> ZorError:
        """The exception for a read that failed with `code`, at once."""
        names = ", ".join(f"{p}.{b}" for p, b in pins)
        subject = f"{self.path}: pin{'s' if len(pins) > 1 else ''} {names}"
        within = f" within {_seconds(timeout)}" if timeout is not None else ""
        if code == Code.NO_ANSWER:
            return _error(code, subject, "no answer from the board" + within)
        if code == Code.BUSY:
            return _error(code, subject, "the board is busy: another program held its lock" +
                          within.replace("within", "for"))
        return _error(code, subject)

    def get(self, pin: Pin, timeout: float = 1.0) -> int:
        """Reads the pin: 1 when high, 0 when low.

        ``timeout`` (seconds) bounds the whole read, the wait for the board's
        lock included. Raises NoAnswer (a TimeoutError) when the board does
        not answer within it, BoardGone when it was unplugged, BoardBusy when
        another program held its lock all that time, ZorError otherwise.
        """
        port, bit = _pin(pin)
        ms = _milliseconds(timeout, "timeout")
        handle = self._enter()
        try:
            value = int(_native.get(handle, port, bit, ms))
            if value < 0:
                raise self._read_error(value, [(port, bit)], timeout)
        finally:
            self._leave()
        return value

    def get_many(self, *pins: Pin, timeout: float = 1.0) -> Tuple[int, ...]:
        """Reads each pin, in the order given, under one hold of the board's
        lock: a tuple of 0s and 1s. ``timeout`` bounds them all; errors as
        ``get``'s."""
        parsed = [_pin(pin) for pin in pins]
        ms = _milliseconds(timeout, "timeout")
        n = len(parsed)
        ports = (ctypes.c_uint * n)(*(p for p, _ in parsed))
        bits = (ctypes.c_uint * n)(*(b for _, b in parsed))
        values = (ctypes.c_int * n)()
        handle = self._enter()
        try:
            code = int(_native.get_many(handle, ports, bits, n, values, ms))
            if code < 0:
                raise self._read_error(code, parsed, timeout)
        finally:
            self._leave()
        return tuple(values)

    # zor_wait runs in slices of this long at least, so that a signal
    # (Ctrl-C) is handled between two: Python runs its handlers only between
    # calls.
    _WAIT_SLICE_MS = 1000

    def wait(self, pin: Pin, value: Union[int, bool], timeout: Optional[float] = None,
             interval: float = 0.01) -> None:
        """Reads the pin every ``interval`` seconds until it reads ``value``
        (0 or 1), and returns then.

        Raises WaitTimeout (a TimeoutError) when ``timeout`` seconds pass
        first; None waits without a limit, until the pin changes or Ctrl-C.
        A pin that changes and changes back between two reads is not seen.
        Each read may take up to a second: a board that does not answer
        raises NoAnswer (also one that has not answered the first read
        when a timeout under a second ends), an unplugged one BoardGone, and
        one whose lock another program holds that long BoardBusy.
        """
        port, bit = _pin(pin)
        wanted = _bit_value(value)
        limit: Optional[float] = None
        if timeout is not None and not (isinstance(timeout, float) and timeout == math.inf):
            _milliseconds(timeout, "timeout")
            limit = float(timeout)
        interval_ms = _milliseconds(interval, "interval", zero=True)
        ports = (ctypes.c_uint * 1)(port)
        bits = (ctypes.c_uint * 1)(bit)
        values = (ctypes.c_int * 1)(wanted)
        subject = f"{self.path}: pin {port}.{bit}"
        # A slice never cuts an interval short, which would read more often.
        slice_ms = max(self._WAIT_SLICE_MS, interval_ms)
        deadline = time.monotonic() + limit if limit is not None else math.inf
        handle = self._enter()
        try:
            while True:
                # The last slice is never shorter than a slice: a pass it cut
                # short would be taken for a board that does not answer.
                left = slice_ms
                if limit is not None:
                    remaining = math.ceil((deadline - time.monotonic()) * 1000)
                    left = remaining if remaining < 2 * slice_ms else left
                code = int(_native.wait(handle, ports, bits, values, 1, left, interval_ms)) if left > 0 \
                    else Code.TIMEOUT
                if code == 0:
                    return
                if code != Code.TIMEOUT:
                    raise self._read_error(code, [(port, bit)], None)
                if limit is not None and time.monotonic() >= deadline:
                    raise _error(code, subject, f"did not read {wanted} within {_seconds(limit)}")
        finally:
            self._leave()


# --- finding boards ---------------------------------------------------------------


def list() -> List[BoardInfo]:  # noqa: A001 - the module's own name for it
    """Every interface with the board's vendor and product, and every one
    whose identity cannot be read, in enumeration order: usable or not
    (``usable``, ``reason``). Opens none for the caller: the library opens
    the boards only to learn whether they can be used, and closes them.
    """
    head = ctypes.POINTER(_native.BoardInfo)()
    code = int(_native.list_(ctypes.byref(head)))
    if code < 0:
        raise _error(code, "cannot list the boards")
    infos: List[BoardInfo] = []
    try:
        entry = head
        while entry:
            i = entry.contents
            infos.append(BoardInfo(
                path=_native.decode(i.path), location=_native.decode(i.location) if i.location else None,
                index=int(i.index), release=int(i.release), state=_code(i.state),
                errno=int(i.system_error) or None, classic=bool(i.classic)))
            entry = i.next
    finally:
        _native.list_free(head)
    return infos


Which = Union[None, int, str, "os.PathLike[str]", BoardInfo]


def _name(text: object, what: str) -> str:
    if not isinstance(text, (str, os.PathLike)):
        raise TypeError(f"{what} must be a str, not {type(text).__name__}")
    name = os.fspath(text)
    if not isinstance(name, str):
        raise TypeError(f"{what} must be a str, not {type(name).__name__}")
    if name == "" or "\0" in name:
        raise ValueError(f"invalid {what} {name!r}")
    return name


def _named(asked: Union[None, int, str], state: int) -> str:
    """Names the board that `asked` named, or the first whose state is
    `state`, for a message about it."""
    if isinstance(asked, str):
        return asked
    try:
        for info in list():
            if info.state == state and (asked is None or info.index == asked):
                return info.path
    except ZorError:
        pass
    return "the board" if asked is None else f"index {asked}"


def open(which: Which = None, *, index: Optional[int] = None,  # noqa: A001
         path: Optional[Union[str, "os.PathLike[str]"]] = None) -> Board:
    """Opens a board.

    ``which``: None for the first usable board; an int for the board at
    that enumeration index; a str for a path (a udev link to the board's
    node names it too) or a location, as ``list()`` gives them (a str of
    digits is an index); or a BoardInfo from ``list()``. ``index=`` and
    ``path=`` (a path only) name one as well; give one of the three at most.

    Raises BoardNotFound when none matches (UnsupportedRelease for a device
    of another release), AccessDenied (a PermissionError) when the board
    cannot be opened for want of permission, naming ``zorctl doctor``, and
    ZorError otherwise.
    """
    if sum(a is not None for a in (which, index, path)) > 1:
        raise TypeError("open() takes one of which, index= and path= at most")
    handle = ctypes.c_void_p()
    asked: Union[None, int, str]
    if index is not None or (which is not None and not isinstance(which, (str, os.PathLike, BoardInfo))):
        number = _integer(index if index is not None else which, "index")
        if number < 0:
            raise ValueError(f"invalid index {number}: 0 or more")
        asked = number
        code = int(_native.open_(str(number).encode("ascii"), ctypes.byref(handle)))
    elif path is not None:
        asked = _name(path, "path")
        code = int(_native.open_path(_native.encode(asked), ctypes.byref(handle)))
    elif isinstance(which, BoardInfo):
        asked = which.path
        info = _native.BoardInfo(path=_native.encode(which.path), index=which.index)
        code = int(_native.open_info(ctypes.byref(info), ctypes.byref(handle)))
    elif which is not None:
        asked = _name(which, "which")
        code = int(_native.open_(_native.encode(asked), ctypes.byref(handle)))
    else:
        asked = None
        code = int(_native.open_(None, ctypes.byref(handle)))
    if code == 0:
        return Board(handle)
    system = int(_native.system_error()) or None  # before any other call of the library's
    if code == Code.NOT_FOUND:
        message = (f"no board found ({_DOCTOR})" if asked is None
                   else f"no board at index {asked}" if isinstance(asked, int) else f"no board at {asked!r}")
        raise BoardNotFound(message, code, system)
    if code == Code.ACCESS:
        reason = _native.system_error_text(system) if system else "permission denied"
        raise AccessDenied(f"{_named(asked, code)}: a board, but it cannot be opened: {reason}; {_DOCTOR}",
                           code, system)
    text = _strerror(code)
    if system and code in (Code.IO, Code.UNAVAILABLE):
        text += ": " + _native.system_error_text(system)
    raise _ERRORS.get(code, ZorError)(f"{_named(asked, code)}: {text}", code, system)


def boards() -> List[Board]:
    """Every usable board, open; the caller closes them (or uses ``with``).
    A board unplugged since the listing is left out."""
    opened: List[Board] = []
    try:
        for info in list():
            if info.usable:
                try:
                    opened.append(open(info))
                except (BoardNotFound, BoardGone):
                    pass
    except BaseException:
        for board in opened:
            board.close()
        raise
    return opened

