"""A board opened by its number, and the boards there are."""

from __future__ import annotations

import ctypes
import operator
import warnings
from types import TracebackType
from typing import Any, Callable, Dict, List, Optional, Type

from . import _calls
from ._library import library
from ._status import BoardError, LibraryError, Status

# The Board that owns each open board number, by its token. A Board is open
# exactly while it owns its number, so a Board that has been closed (or whose
# board tobrelio.sim.reset closed) never reaches the session of a Board opened
# later with the same number. The token stands for the Board so that a Board
# dropped while open is still collected, and closes its board then. Changed
# only with the number's lock held.
#
# This table and the library's table of open boards agree while this package
# is the only caller of the library in the process (the thread rules need one
# place that orders all calls): a number no Board owns is closed in the library.
_owners: Dict[int, object] = {}

# Boards dropped while open on a thread that was inside a call of this package
# at that moment (the collector ran there): token -> number. The next call
# closes them.
_dropped: Dict[object, int] = {}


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


def raise_for(code: int, board: Optional[int] = None) -> None:
    """Nothing for Status_Ok; BoardError for every other status, naming the board."""
    if code == Status.OK:
        return
    try:
        status = Status(code)
    except ValueError:
        named = "" if board is None else f"board {board}: "
        raise LibraryError(f"{named}the tobrelio library returned {code}, which is no status") from None
    raise BoardError(status, board)


def forget_all() -> None:
    """Every Board counts as closed; for tobrelio.sim.reset, which has closed them in the
    library. The caller holds every board's lock."""
    _owners.clear()
    _dropped.clear()


def _close_owned(number: int, token: object) -> None:
    """Closes board number when the Board with this token owns it.

    The library closes the board before the Board stops owning it: an
    exception at any instant (KeyboardInterrupt) leaves the board closed, or
    open and still owned by that Board, whose close() or collection closes it.
    """
    close = library().functions["Tobrel_Device_Close"]
    with _calls.BOARD_LOCKS[number]:
        if _owners.get(number) is token:
            try:
                close(number)
            except BaseException:
                close(number)  # the exception may have come before the call; closing twice does no harm
                raise
            finally:
                _owners.pop(number, None)


def _close_dropped() -> None:
    for token, number in list(_dropped.items()):
        _close_owned(number, token)
        _dropped.pop(token, None)


def list_boards() -> List[int]:
    """The numbers of the boards there are, in ascending order.

    A number is listed when a Board of this program has it open, or when an
    attached board that can be asked answers with it; boards that another
    program holds open, or that do not answer, are not. Each number is listed
    once, however many boards answer with it. Opens nothing. Raises BoardError
    (with no board number) when more than 16 board interfaces are attached:
    TOO_MANY_INTERFACES. Runs alone, as opening a board does: it waits until
    no other call is running, and no call starts while it runs.
    """
    list_function = library().functions["Tobrel_Device_List"]
    boards = ctypes.c_uint16()
    raise_for(_calls.alone(_list, list_function, boards))
    return [number for number in range(_calls.BOARD_COUNT) if boards.value >> number & 1]


def _list(list_function: Callable[..., int], boards: ctypes.c_uint16) -> int:
    _close_dropped()
    return int(list_function(ctypes.byref(boards)))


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
    board then stays open), and BoardError with BAD_BOARD and the message
    "board N: the board is closed" once the Board has been closed. A
    BoardError's message names the board first: "board 3: ...". Values outside
    0 to 255 raise ValueError, and other types TypeError, before anything is
    sent.

    Threads: calls on one board wait for each other; calls on different
    boards run at the same time. Opening a board waits until no other call
    is running, and no call starts while it runs.

    An exception that interrupts opening or closing (KeyboardInterrupt)
    never leaves the board open without a Board that owns it: an interrupted
    open leaves the board closed, an interrupted close() leaves it closed or
    still owned by this Board.
    """

    def __init__(self, number: int) -> None:
        self._token = object()
        self._number = checked_int(number, "board number", -(2**15), 2**15 - 1)
        open_board = library().functions["Tobrel_Device_Open"]
        try:
            _calls.alone(self._open, open_board)
        except BaseException:
            # A failed Open, or an exception at any instant after this Board
            # claimed the number: no caller gets this Board, so it must not
            # keep the board open.
            self.close()
            raise

    def _open(self, open_board: Callable[[int], int]) -> None:
        # Runs alone.
        _close_dropped()
        number = self._number
        numbered = 0 <= number < _calls.BOARD_COUNT
        if numbered and number not in _owners:
            # The owner before the call: from here on, whatever the call opens
            # has an owner, whatever instant an exception comes.
            _owners[number] = self._token
        status = open_board(number)
        if status == Status.OK and numbered:
            # Ours already, or taken over from a Board whose close was cut
            # short after the library had closed the board.
            _owners[number] = self._token
        elif _owners.get(number) is self._token:
            del _owners[number]
        raise_for(status, number)

    @property
    def number(self) -> int:
        """The board number this Board was opened with."""
        return self._number

    def write(self, outputs: int) -> None:
        """Sets the 8 output lines: bit n of outputs switches line n on."""
        self._call("Tobrel_Write", byte(outputs, "outputs"))

    def read(self) -> int:
        """The 8 input lines: bit n is set when input line n is active."""
        inputs = ctypes.c_uint8()
        self._call("Tobrel_Read", ctypes.byref(inputs))
        return inputs.value

    def set_edge_detection(self, mask: int, param: int) -> None:
        """Sets the edge detection: mask selects lines (bit n, line n); param goes to the board as it is."""
        self._call("Tobrel_EdgeSet", byte(mask, "mask"), byte(param, "param"))

    def edge_state(self) -> int:
        """The edge detection state that the board reports: bit n for line n."""
        state = ctypes.c_uint8()
        self._call("Tobrel_EdgeRead", ctypes.byref(state))
        return state.value

    def close(self) -> None:
        """Closes the board. Closing a closed Board does nothing."""
        if _dropped:
            _close_dropped()
        if 0 <= self._number < _calls.BOARD_COUNT:
            _close_owned(self._number, self._token)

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
        state = "open" if self._is_open() else "closed"
        return f"<tobrelio.Board {self._number} {state}>"

    def __del__(self) -> None:
        # A Board dropped while open is closed here, as files are, and
        # reported: the program should close it itself.
        try:
            number, token = self._number, self._token
            if _owners.get(number) is not token:
                return
        except Exception:  # __init__ stopped early, or the interpreter is shutting down
            return
        if _calls.holds_any():
            # The collector ran inside a call of this package on this thread.
            # Waiting here for another board's lock could wait for an Open that
            # waits for this thread's call.
            _dropped[token] = number
        else:
            try:
                _close_owned(number, token)
            except Exception:  # the interpreter is shutting down
                pass
            except BaseException:
                _close_owned(number, token)  # an asynchronous exception cut the close short
                raise
        warnings.warn(f"board {number} was never closed", ResourceWarning, source=self)

    def _is_open(self) -> bool:
        return _owners.get(self._number) is self._token

    def _call(self, name: str, *args: Any) -> None:
        function = library().functions[name]
        if _dropped:
            _close_dropped()
        number = self._number
        if not self._is_open():
            raise BoardError(Status.BAD_BOARD, number, "the board is closed")
        with _calls.BOARD_LOCKS[number]:
            if not self._is_open():  # closed meanwhile on another thread
                raise BoardError(Status.BAD_BOARD, number, "the board is closed")
            status = function(number, *args)
        raise_for(status, number)
