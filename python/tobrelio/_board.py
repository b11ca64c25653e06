"""A board opened by its number, and the boards there are."""

from __future__ import annotations

import _thread
import ctypes
import opcode
import operator
import sys
import warnings
import weakref
from types import TracebackType
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Type, Union, overload

from . import _calls
from ._library import loaded
from ._status import BoardError, BoardNumberError, LibraryError, Status

# The Board that has each board number open, by a weak reference (an
# _Owner). A Board is open exactly while the _Owner here refers to it, so a
# Board that has been closed (or whose board tobrelio.sim.reset closed) never
# reaches the session of a Board opened later with the same number. Changed
# only with the number's lock held.
#
# The reference is weak so that a Board dropped while open is still
# collected; the _Owner's callback then closes the board, and a board whose
# Board is gone and that is still open here (the callback could not close it)
# is closed by the next call. An _Owner lives only in this table: once a Board
# is closed, nothing of this package runs when it is collected.
#
# This table and the library's table of open boards agree while this package
# is the only caller of the library in the process (the thread rules need one
# place that orders all calls): a number with no _Owner is closed in the library.
_owners: Dict[int, "_Owner"] = {}

# Set when a Board was collected while its board could not be closed then:
# line operations look for such boards only then (opening, listing and
# closing always do).
_left_open: List[int] = []

# The instructions that hand a with statement its object, those that look
# up an attribute, those that call what the instruction before them looked
# up, and the inline cache entries that may follow an instruction (Python
# 3.11 and later).
_WITH_ENTRIES = frozenset(opcode.opmap[name] for name in ("BEFORE_WITH", "SETUP_WITH") if name in opcode.opmap)
_ATTRIBUTE_LOADS = frozenset(opcode.opmap[name] for name in ("LOAD_ATTR", "LOAD_METHOD") if name in opcode.opmap)
_CALLS = frozenset(
    opcode.opmap[name] for name in ("PRECALL", "CALL", "CALL_METHOD", "CALL_FUNCTION") if name in opcode.opmap
)
_CACHE = opcode.opmap.get("CACHE", -1)


class _Owner(weakref.ref):
    """Refers to the Board that has board ``number`` open.

    ``entered``: the Board is a with statement's, so that statement closes
    it; when the Board is collected open, an exception (Ctrl-C) cut the
    statement short, and the program is not to blame.
    """

    __slots__ = ("number", "entered")

    def __new__(cls, board: "Board", number: int, entered: bool) -> "_Owner":
        return super().__new__(cls, board, _owner_collected)

    def __init__(self, board: "Board", number: int, entered: bool) -> None:
        super().__init__(board, _owner_collected)
        self.number = number
        self.entered = entered


def _integer(value: Any, name: str) -> int:
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None


def checked_int(value: Any, name: str, low: int, high: int) -> int:
    """value as an int from low to high: TypeError for no integer, ValueError outside the range."""
    number = _integer(value, name)
    if not low <= number <= high:
        raise ValueError(f"{name} must be from {low} to {high}, not {number}")
    return number


def byte(value: Any, name: str) -> int:
    return checked_int(value, name, 0, 255)


def board_number(value: Any) -> int:
    """value as a board number: TypeError for no integer, BoardNumberError outside 0 to 15."""
    number = _integer(value, "board number")
    if not 0 <= number < _calls.BOARD_COUNT:
        raise BoardNumberError(Status.BAD_BOARD, number)
    return number


# What NOT_FOUND adds under the simulated library, on a line of its own so
# that the first line is the same answer as everywhere else.
SIMULATED_HINT = (
    "\nthe simulated library is loaded: TOBRELIO_SIM_BOARDS lists its boards when it loads,"
    " for instance TOBRELIO_SIM_BOARDS=3 for board 3"
)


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


def _owned_by(board: "Board") -> Optional[_Owner]:
    owner = _owners.get(board._number)
    return owner if owner is not None and owner() is board else None


def _close_owned(owner: _Owner) -> None:
    """Closes the board of owner while it is still the owner.

    The library closes the board before the owner leaves the table: an
    exception at any instant (KeyboardInterrupt) leaves the board closed, or
    open and still owned, and a second call closes it.
    """
    number = owner.number
    close = loaded().functions["Tobrel_Device_Close"]
    with _calls.BOARD_LOCKS[number]:
        if _owners.get(number) is owner:
            # A call, not a try here: CPython 3.11 covers the instruction of a
            # "try:" line inside a with block by no handler, so an exception
            # there (a trace function's) would leave the lock taken.
            _close_and_forget(number, close)


def _close_and_forget(number: int, close: Callable[[int], None]) -> None:
    try:
        close(number)
    except BaseException:
        close(number)  # the exception may have come before the call; closing twice does no harm
        raise
    finally:
        _owners.pop(number, None)


def _close_collected() -> None:
    """Closes the boards still open for Boards that have been collected."""
    _left_open.clear()
    for owner in list(_owners.values()):
        if owner() is None:
            _close_owned(owner)


def _owner_collected(owner: _Owner) -> None:
    # The interpreter calls this when a Board that has its board open is
    # collected, and prints and drops any exception raised here. A Ctrl-C
    # that lands here is caught: the close is finished, and the interrupt
    # goes to the main thread again, so that it still stops the program.
    # (Only the first instant of this function is out of reach; a board that
    # stays open then is closed by the next call.)
    try:
        _close_for_collected(owner, warn=not owner.entered)
    except KeyboardInterrupt:
        try:
            _close_for_collected(owner, warn=False)
        finally:
            _thread.interrupt_main()


def _close_for_collected(owner: _Owner, warn: bool) -> None:
    if _calls.holds_any():
        # The collector ran inside a call of this package on this thread:
        # waiting here for the board's lock could wait for an Open that waits
        # for this thread's call. The next call closes the board.
        _left_open.append(owner.number)
    else:
        try:
            _close_owned(owner)
        except Exception:  # the interpreter is shutting down
            pass
    if warn:
        # Dropped while open, as a file dropped while open: the program should close it itself.
        warnings.warn(f"board {owner.number} was never closed", ResourceWarning)


def _instruction(frame: Any, after: bool) -> int:
    """The opcode that frame is running, or (after) the one that follows it; -1 for none."""
    code = frame.f_code.co_code
    at = frame.f_lasti
    if after:
        at += 2
        while at < len(code) and code[at] == _CACHE:
            at += 2
    return code[at] if 0 <= at < len(code) else -1


def _made_for_a_with_statement() -> bool:
    """Whether the caller of Board(number) hands the Board to a with statement
    ("with tobrelio.Board(3) as board:"): its next instruction is the with
    statement's entry. Then the Board is the with statement's from the start,
    before an exception (Ctrl-C) can come between the call and the statement."""
    try:
        caller = sys._getframe(2)
    except ValueError:  # called from no Python frame
        return False
    return _instruction(caller, after=True) in _WITH_ENTRIES


class _Closing:
    """One call of Board.close(), or one with statement's exit, for its Board.

    The interpreter raises a Ctrl-C's KeyboardInterrupt where it checks for
    signals, and it checks as every Python function starts: an interrupt can
    end close() before the first of its instructions, where no try of its own
    can catch it. So the attribute lookup that precedes the call makes this
    object, which nothing but that call refers to; an interrupt at the first
    instant ends the call, and with it (once the traceback that holds the
    call's frame goes) this object, whose __del__ then closes the board. Once
    the close has finished, the object is made a _Closed, which does nothing
    when it goes.
    """

    __slots__ = ("_board",)

    def __init__(self, board: Board) -> None:
        self._board = board

    def __call__(self, *exc_info: Any) -> None:
        self._board._close()
        self.__class__ = _Closed

    def __del__(self) -> None:
        # No board when an interrupt cut __init__ short: the lookup had not
        # finished, and close() had not started.
        board: Optional[Board] = getattr(self, "_board", None)
        if board is None or _calls.holds_any():
            return  # inside a call of this package the lock could be waited for in vain
        # Run by the interpreter, which prints and drops what this raises: a
        # second Ctrl-C here is caught, the close finished, and the interrupt
        # sent to the main thread again.
        try:
            board._close()
        except KeyboardInterrupt:
            try:
                board._close()
            finally:
                _thread.interrupt_main()


class _Closed:
    """A _Closing whose close has finished."""

    __slots__ = ("_board",)


class _ClosingMethod:
    """Board.close and Board.__exit__: a _Closing for a lookup whose caller calls
    what it looked up at once (board.close(), a with statement's exit), and the
    plain method otherwise (getattr, hasattr, a method kept for later), so that
    a lookup alone never closes anything."""

    def __init__(self, function: Callable[..., None], with_statement: bool) -> None:
        self._function = function
        self._with_statement = with_statement
        self.__doc__ = function.__doc__

    @overload
    def __get__(self, board: None, owner: Optional[type] = None) -> Callable[..., None]: ...
    @overload
    def __get__(self, board: "Board", owner: Optional[type] = None) -> Callable[..., None]: ...

    def __get__(self, board: Optional["Board"], owner: Optional[type] = None) -> Callable[..., None]:
        if board is None:
            return self._function
        try:
            caller = sys._getframe(1)
        except ValueError:  # looked up from no Python frame
            caller = None
        # board.close(): the caller looks the attribute up and calls it next
        # (getattr(board, "close") runs no attribute load of the caller's).
        if caller is not None and (
            (_instruction(caller, after=False) in _ATTRIBUTE_LOADS and _instruction(caller, after=True) in _CALLS)
            or (self._with_statement and _instruction(caller, after=False) in _WITH_ENTRIES)
        ):
            return _Closing(board)
        return self._function.__get__(board, type(board))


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
    list_function = loaded().functions["Tobrel_Device_List"]
    boards = ctypes.c_uint16()
    raise_for(_calls.alone(_list, list_function, boards))
    return [number for number in range(_calls.BOARD_COUNT) if boards.value >> number & 1]


def _list(list_function: Callable[..., int], boards: ctypes.c_uint16) -> int:
    _close_collected()
    return int(list_function(ctypes.byref(boards)))


class Board:
    """An open board, found by the board number (0 to 15) that it reports.

    Opening raises BoardError when the library cannot open the board: its
    status is ALREADY_OPEN when the board is open already (in this program),
    NOT_FOUND, TOO_MANY_INTERFACES or OPEN_FAILED. A number outside 0 to 15
    raises BoardNumberError, a BoardError with status BAD_BOARD that is also
    a ValueError, before the library is asked; anything but an integer raises
    TypeError.

    Use it as a context manager, or call close() when done; ``closed`` tells
    which it is. A Board dropped while open is closed then, with a
    ResourceWarning. Line bytes: bit n stands for line n. Every method raises
    BoardError when the library reports a failure (TRANSFER_FAILED when the
    exchange with the board failed; the board then stays open), and
    BoardError with BAD_BOARD and the message "board N: the board is closed"
    once the Board has been closed. A BoardError's message names the board
    first: "board 3: ...". Values outside 0 to 255 raise ValueError, and
    other types TypeError, before anything is sent.

    Threads: calls on one board wait for each other; calls on different
    boards run at the same time. Opening a board waits until no other call
    is running, and no call starts while it runs.

    An exception that interrupts opening or closing (KeyboardInterrupt)
    never leaves the board open without a Board that owns it: an interrupted
    open leaves the board closed; once close() or the with statement's exit
    has started, the board is closed, whatever instant the exception comes.
    A Board that a Ctrl-C dropped before the program had it (between
    Board(number) and its with statement), or whose with statement it cut
    short, is closed when it is collected, with no ResourceWarning: only a
    Board the program itself dropped open gets one.
    """

    def __init__(self, number: int) -> None:
        self._number = board_number(number)
        for_with = _made_for_a_with_statement()
        open_board = loaded().functions["Tobrel_Device_Open"]
        try:
            _calls.alone(self._open, open_board, for_with)
        except BaseException:
            # A failed Open, or an exception at any instant after this Board
            # claimed the number: no caller gets this Board, so it must not
            # keep the board open.
            self._close()
            raise

    def _open(self, open_board: Callable[[int], int], for_with: bool) -> None:
        # Runs alone.
        _close_collected()
        number = self._number
        if number not in _owners:
            # The owner before the call: from here on, whatever the call opens
            # has an owner, whatever instant an exception comes.
            _owners[number] = _Owner(self, number, for_with)
        status = open_board(number)
        if status == Status.OK:
            if _owned_by(self) is None:
                # Taken over from a Board whose close was cut short after the
                # library had closed the board.
                _owners[number] = _Owner(self, number, for_with)
        elif _owned_by(self) is not None:
            del _owners[number]
        if status == Status.NOT_FOUND and loaded().about.simulated:
            # The simulated library has only the boards it was told of: say how.
            raise BoardError(Status.NOT_FOUND, number, Status.NOT_FOUND.text + SIMULATED_HINT)
        raise_for(status, number)

    @property
    def number(self) -> int:
        """The board number this Board was opened with."""
        return self._number

    @property
    def closed(self) -> bool:
        """True once the Board is closed: by close(), by leaving its with block, or by
        tobrelio.sim.reset. A Board is open from the moment Board(number) returns."""
        return _owned_by(self) is None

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

    def _close_now(self) -> None:
        """Closes the board. Closing a closed Board does nothing."""
        self._close()

    def _close(self) -> None:
        try:
            self._close_once()
        except BaseException:
            self._close_once()  # cut short (Ctrl-C): closing twice does no harm
            raise

    def _close_once(self) -> None:
        _close_collected()
        owner = _owned_by(self)
        if owner is not None:
            _close_owned(owner)

    def __enter__(self) -> Board:
        owner = _owned_by(self)
        if owner is not None:
            owner.entered = True
        return self

    def _exit(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self._close()

    # Looked up as _Closing objects (see there): an interrupt as either starts
    # still closes the board.
    if TYPE_CHECKING:

        def close(self) -> None:
            """Closes the board. Closing a closed Board does nothing."""

        def __exit__(
            self,
            exc_type: Optional[Type[BaseException]],
            exc: Optional[BaseException],
            traceback: Optional[TracebackType],
        ) -> None: ...

    else:
        close = _ClosingMethod(_close_now, with_statement=False)
        __exit__ = _ClosingMethod(_exit, with_statement=True)

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<tobrelio.Board {self._number} {state}>"

    def _call(self, name: str, *args: Any) -> None:
        function = loaded().functions[name]
        if _left_open:
            _close_collected()
        number = self._number
        if _owned_by(self) is None:
            raise BoardError(Status.BAD_BOARD, number, "the board is closed")
        with _calls.BOARD_LOCKS[number]:
            if _owned_by(self) is None:  # closed meanwhile on another thread
                raise BoardError(Status.BAD_BOARD, number, "the board is closed")
            status = function(number, *args)
        raise_for(status, number)
