"""A board opened by its number."""

from __future__ import annotations

import ctypes
import operator
import warnings
import weakref
from types import TracebackType
from typing import Any, Optional, Type

from ._library import CALL_LOCK, library
from ._status import BoardError, LibraryError, Status

# The Board object that holds each open board number. The library keeps
# one session per number; a Board that is closed (or whose board was closed
# for it by tobrelio.sim.reset) must never reach the session of a Board
# opened later with the same number.
_open_boards: "weakref.WeakValueDictionary[int, Board]" = weakref.WeakValueDictionary()


def checked_int(value: Any, name: str, low: int, high: int) -> int:
    """value as an int from low to high: TypeError for no integer, ValueError outside the range."""
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if not low <= number <= high:
        raise ValueError(f"{name} must be from {low} to {high}, not {number}")
    return number


def byte(value: Any, name: str) -> int:
    return checked_int(value, name, 0, 255)


def raise_for(code: int) -> None:
    """Nothing for Status_Ok; BoardError for every other status."""
    if code == Status.OK:
        return
    try:
        status = Status(code)
    except ValueError:
        raise LibraryError(f"the tobrelio library returned {code}, which is no status") from None
    raise BoardError(status)


def forget_all() -> None:
    """Marks every Board closed; for tobrelio.sim.reset, which closes them in the library."""
    for board in list(_open_boards.values()):
        board._open = False
    _open_boards.clear()


class Board:
    """An open board, found by the board number (0 to 15) that it reports.

    Opening raises BoardError when the library cannot open the board: its
    status is BAD_BOARD for a number outside 0 to 15, ALREADY_OPEN when the
    board is open already (in this program), NOT_FOUND, TOO_MANY_INTERFACES or
    OPEN_FAILED. A number that does not fit the library's 16-bit board number
    (outside -32768 to 32767) raises ValueError: passed on, it would wrap
    round to another number.

    Use it as a context manager, or call close() when done; a Board dropped
    while open is closed then, with a ResourceWarning. Line bytes: bit n
    stands for line n. Every method raises BoardError when the library reports
    a failure (TRANSFER_FAILED when the exchange with the board failed; the
    board then stays open), and BoardError with BAD_BOARD once the Board has
    been closed. Values outside 0 to 255 raise ValueError, and other types
    TypeError, before anything is sent.
    """

    def __init__(self, number: int) -> None:
        self._open = False
        self._number = checked_int(number, "board number", -(2**15), 2**15 - 1)
        functions = library().functions
        with CALL_LOCK:
            raise_for(functions["Tobrel_Device_Open"](self._number))
            _open_boards[self._number] = self
            self._open = True

    @property
    def number(self) -> int:
        """The board number this Board was opened with."""
        return self._number

    def write(self, outputs: int) -> None:
        """Sets the 8 output lines: bit n of outputs switches line n on."""
        value = byte(outputs, "outputs")
        with CALL_LOCK:
            raise_for(self._call("Tobrel_Write", value))

    def read(self) -> int:
        """The 8 input lines: bit n is set when input line n is active."""
        inputs = ctypes.c_uint8()
        with CALL_LOCK:
            raise_for(self._call("Tobrel_Read", ctypes.byref(inputs)))
        return inputs.value

    def set_edge_detection(self, mask: int, param: int) -> None:
        """Sets the edge detection: mask selects lines (bit n, line n); param goes to the board as it is."""
        mask_value = byte(mask, "mask")
        param_value = byte(param, "param")
        with CALL_LOCK:
            raise_for(self._call("Tobrel_EdgeSet", mask_value, param_value))

    def edge_state(self) -> int:
        """The edge detection state that the board reports: bit n for line n."""
        state = ctypes.c_uint8()
        with CALL_LOCK:
            raise_for(self._call("Tobrel_EdgeRead", ctypes.byref(state)))
        return state.value

    def close(self) -> None:
        """Closes the board. Closing a closed Board does nothing."""
        with CALL_LOCK:
            if not self._open:
                return
            self._open = False
            if _open_boards.get(self._number) is self:
                del _open_boards[self._number]
            library().functions["Tobrel_Device_Close"](self._number)

    def __enter__(self) -> Board:
        return self

    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "open" if self._open else "closed"
        return f"<tobrelio.Board {self._number} {state}>"

    def __del__(self) -> None:
        # A Board dropped while open is closed here, as files are, and reported:
        # the program should close it itself. CALL_LOCK keeps this call from
        # overlapping a call on another thread.
        if getattr(self, "_open", False):
            warnings.warn(f"board {self._number} was never closed", ResourceWarning, source=self)
            try:
                self.close()
            except Exception:  # the interpreter may be shutting down
                pass

    def _call(self, name: str, *args: Any) -> int:
        # The caller holds CALL_LOCK.
        if not self._open:
            return int(Status.BAD_BOARD)
        return int(library().functions[name](self._number, *args))
