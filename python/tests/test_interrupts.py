"""KeyboardInterrupt at any instant of opening and closing a board.

The interpreter raises an asynchronous exception (the KeyboardInterrupt of
Ctrl-C) only where it checks for pending signals: as a function starts, as
a call returns, and as a loop jumps back. The Interrupter raises one at each
of these instants in turn, in the package's code and in the program's own
code around it, and after each the board must be closed in the library or
owned by a Board that says it is open, and no lock may be left taken.
"""

from __future__ import annotations

import dis
import gc
import sys
import warnings
from pathlib import Path
from types import CodeType, FrameType
from typing import Any, Callable, Dict, Iterator, List, Optional, Set

import pytest
from conftest import open_in_library, run_python

import tobrelio
from tobrelio import Board, Status, _board, _calls, _library, sim

PACKAGE = str(Path(tobrelio.__file__).resolve().parent)


class Interrupter:
    """Counts the instants at which an asynchronous exception can arise in the
    watched code (the package's, and the code objects in ``also``), and raises
    KeyboardInterrupt at instant number ``at`` (counted from 0; never when None).

    An exception raised by the trace function at a frame's return, or by the
    profile function at a C function's return, reaches the caller from the call
    itself, as a signal's exception does after a call.
    """

    def __init__(self, also: Set[CodeType], at: Optional[int] = None) -> None:
        self.also = also
        self.at = at
        self.instants = 0
        self.fired = False
        self._previous: Dict[int, int] = {}  # id of a frame -> offset of its last instruction
        self._unwinding: Set[int] = set()  # ids of frames an exception is leaving
        self._opnames: Dict[CodeType, Dict[int, str]] = {}

    def __enter__(self) -> Interrupter:
        sys.settrace(self._start)
        sys.setprofile(self._profile)
        return self

    def __exit__(self, *exc_info: Any) -> None:
        sys.setprofile(None)
        sys.settrace(None)

    def _watched(self, code: CodeType) -> bool:
        return code in self.also or code.co_filename.startswith(PACKAGE)

    def _start(self, frame: FrameType, event: str, arg: Any) -> Any:
        if not self._watched(frame.f_code):
            return None
        frame.f_trace_opcodes = True
        self._instant()  # the function starts
        return self._step

    def _step(self, frame: FrameType, event: str, arg: Any) -> Any:
        key = id(frame)
        if event == "opcode":
            self._unwinding.discard(key)
            code = frame.f_code
            if code not in self._opnames:
                self._opnames[code] = {i.offset: i.opname for i in dis.get_instructions(code)}
            previous = self._previous.get(key)
            self._previous[key] = frame.f_lasti
            if previous is not None and self._opnames[code][previous].startswith("JUMP_BACKWARD"):
                self._instant()  # the loop jumps back
        elif event == "exception":
            self._unwinding.add(key)
        elif event == "return":
            self._previous.pop(key, None)
            if key not in self._unwinding:
                self._instant()  # the call returns to its caller
            self._unwinding.discard(key)
        return self._step

    def _profile(self, frame: FrameType, event: str, arg: Any) -> None:
        if event == "c_return" and self._watched(frame.f_code):
            self._instant()  # a C function called from watched code returns

    def _instant(self) -> None:
        if self.instants == self.at and not self.fired:
            self.fired = True
            raise KeyboardInterrupt(f"instant {self.at}")
        self.instants += 1


def _pass_through(function: Callable[..., Any]) -> Callable[..., Any]:
    def call(*args: Any) -> Any:
        return function(*args)

    return call


@pytest.fixture
def library_calls_return_in_python(monkeypatch: pytest.MonkeyPatch) -> Iterator[Set[CodeType]]:
    """The library's functions called through Python, so that an interrupt can
    come as each returns; yields the code to watch for that."""
    functions = _library.loaded().functions
    for name, function in list(functions.items()):
        monkeypatch.setitem(functions, name, _pass_through(function))
    yield {_pass_through(print).__code__}


def open_write_close(kept: Dict[str, Board]) -> None:
    with Board(3) as board:
        board.write(0x01)


def open_a_second_time(kept: Dict[str, Board]) -> None:
    try:
        Board(3)
    except tobrelio.BoardError as error:
        assert error.status is Status.ALREADY_OPEN


def close(kept: Dict[str, Board]) -> None:
    kept["board"].close()


def list_boards(kept: Dict[str, Board]) -> None:
    assert tobrelio.list_boards() == [3]


# (what runs interrupted, whether a Board is open before it)
CASES = [(open_write_close, False), (open_a_second_time, True), (close, True), (list_boards, True)]


# An interrupt that comes inside a Board's __del__ is reported and dropped there.
@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
@pytest.mark.parametrize("run, opened_before", CASES, ids=[case[0].__name__ for case in CASES])
def test_an_interrupt_at_any_instant_leaves_no_board_open_without_an_owner(
    library_calls_return_in_python: Set[CodeType], run: Callable[[Dict[str, Board]], None], opened_before: bool
) -> None:
    at = 0
    while True:
        sim.reset()
        simulated = sim.add_board(3)
        kept = {"board": Board(3)} if opened_before else {}
        with warnings.catch_warnings():
            # A Board dropped open by the interrupt closes its board, with a ResourceWarning.
            warnings.simplefilter("ignore", ResourceWarning)
            with Interrupter({run.__code__} | library_calls_return_in_python, at) as interrupter:
                try:
                    run(kept)
                except KeyboardInterrupt:
                    pass
            assert not _calls.holds_any(), f"a lock is left taken at instant {at}"
            gc.collect()
        board = kept.get("board")
        if board is not None and "open" in repr(board):
            assert open_in_library(3), f"instant {at}: {board!r}, but the library has board 3 closed"
            board.write(0x5A)  # still usable
            assert simulated.outputs() == 0x5A
            board.close()
        assert not open_in_library(3), f"board 3 left open without an owner at instant {at}"
        with Board(3):
            pass
        if not interrupter.fired:
            break
        at += 1
    assert at > 10  # the run has instants at all


def program_using_only_with() -> None:
    # Two rounds: the Board of the first goes when the second is bound to the name.
    for _ in range(2):
        with Board(3) as board:
            board.write(0x01)
            board.read()
        tobrelio.list_boards()


def program_using_close() -> None:
    board = Board(3)
    try:
        board.write(0x01)
    finally:
        board.close()
    board = Board(3)  # the closed Board goes here
    board.close()


# (program, whether a warning is out of the question: with a with statement the
# Board is the statement's from the call on; with close() a Ctrl-C can come
# between Board(3) and the try, or as close() starts, and leave it to the collector)
PROGRAMS = [(program_using_only_with, True), (program_using_close, False)]


@pytest.mark.parametrize("program, never_warned", PROGRAMS, ids=[row[0].__name__ for row in PROGRAMS])
def test_one_interrupt_at_any_instant_stops_a_program_that_closes_its_boards(
    library_calls_return_in_python: Set[CodeType], monkeypatch: pytest.MonkeyPatch,
    program: Callable[[], None], never_warned: bool
) -> None:
    # An interrupt raised where the interpreter drops it (in a Board's
    # finalizer) would let the program run on; a with statement cut short
    # must not be reported as a Board the program never closed.
    dropped: List[str] = []
    monkeypatch.setattr(sys, "unraisablehook", lambda raised: dropped.append(repr(raised.exc_value)))
    at = 0
    while True:
        sim.reset()
        sim.add_board(3)
        stopped = False
        with warnings.catch_warnings(record=True) as warned:
            warnings.simplefilter("always")
            with Interrupter({program.__code__} | library_calls_return_in_python, at) as interrupter:
                try:
                    program()
                except KeyboardInterrupt:
                    stopped = True
            gc.collect()
        assert dropped == [], f"instant {at}: the interpreter dropped {dropped}"
        assert stopped == interrupter.fired, f"instant {at}: the interrupt did not stop the program"
        if never_warned:
            assert [str(warning.message) for warning in warned] == [], f"instant {at}"
        assert not open_in_library(3), f"board 3 left open at instant {at}"
        if not interrupter.fired:
            break
        at += 1
    assert at > 10


_WITH_ENTRY_NAMES = ("BEFORE_WITH", "SETUP_WITH")
_with_entries: Dict[CodeType, Dict[int, int]] = {}


def _leaving_a_with_statement(frame: FrameType) -> bool:
    """Whether a line event comes from a with statement's line on the way out,
    before the statement's exit is called. CPython 3.11 covers those
    instructions by no handler: an exception a trace function raises there
    skips the exit (a lock stays taken), which no signal's exception can do,
    since the interpreter checks for signals only once the exit's call has
    returned. Such events are passed over."""
    code = frame.f_code
    if code not in _with_entries:
        entries: Dict[int, int] = {}
        line = None
        for instruction in dis.get_instructions(code):
            line = instruction.starts_line or line
            if instruction.opname in _WITH_ENTRY_NAMES and line is not None:
                entries.setdefault(line, instruction.offset)
        _with_entries[code] = entries
    entry = _with_entries[code].get(frame.f_lineno)
    return entry is not None and frame.f_lasti > entry


class RaiseFromClosing:
    """A trace hook that raises KeyboardInterrupt at event number ``at`` (from 0)
    among the call and line events of the package's code, counted from the
    call of close() or of a with statement's __exit__ (the call event of the
    code that runs them, looked up as a _Closing) and in everything they call.
    The lookup before it is not counted: an interrupt there comes before
    close() has started, and leaves the board open as it should."""

    def __init__(self, at: int) -> None:
        self.at = at
        self.events = 0
        self.fired = False
        self.started = False

    def __enter__(self) -> RaiseFromClosing:
        sys.settrace(self._call)
        return self

    def __exit__(self, *exc_info: Any) -> None:
        sys.settrace(None)

    def _call(self, frame: FrameType, event: str, arg: Any) -> Any:
        code = frame.f_code
        if not code.co_filename.startswith(PACKAGE):
            return None
        if not self.started:
            if code is not _board._Closing.__call__.__code__:
                return None
            self.started = True
        self._event()
        return self._line

    def _line(self, frame: FrameType, event: str, arg: Any) -> Any:
        if event == "line" and not _leaving_a_with_statement(frame):
            self._event()
        return self._line

    def _event(self) -> None:
        if self.events == self.at and not self.fired:
            self.fired = True
            raise KeyboardInterrupt(f"event {self.at}")
        self.events += 1


def close_it(board: Board) -> None:
    board.close()


def close_in_finally(board: Board) -> None:
    try:
        board.write(0x01)
    finally:
        board.close()


def leave_with(board: Board) -> None:
    with board:
        board.write(0x01)


def leave_with_an_error(board: Board) -> None:
    with board:
        raise ValueError("the program's own error")


CLOSINGS = [close_it, close_in_finally, leave_with, leave_with_an_error]


@pytest.mark.parametrize("closing", CLOSINGS, ids=[function.__name__ for function in CLOSINGS])
def test_an_interrupt_at_any_line_of_closing_leaves_the_board_closed(closing: Callable[[Board], None]) -> None:
    at = 0
    while True:
        sim.reset()
        sim.add_board(3)
        board = Board(3)
        raised: Optional[BaseException] = None
        with RaiseFromClosing(at) as raiser:
            try:
                closing(board)
            except (KeyboardInterrupt, ValueError) as error:
                raised = error
        if raiser.fired:
            assert isinstance(raised, KeyboardInterrupt), f"event {at}: {raised!r} in place of the interrupt"
        else:
            assert raised is None or isinstance(raised, ValueError)
        raised = None  # the interrupted call's frame goes with the traceback
        assert board.closed, f"event {at}: {board!r}"
        assert not open_in_library(3), f"board 3 left open at event {at}"
        assert not _calls.holds_any(), f"a lock is left taken at event {at}"
        if not raiser.fired:
            break
        at += 1
    assert raiser.started and at > 10, "the hook saw no close"


# A child process that takes real SIGINTs, 1 to 5 ms apart, while it uses board
# 3. A SIGINT goes only once the main thread is inside its try (after each one
# it has to get back there first), and every wait is bounded.
SIGINTS = """
import random, signal, sys, threading, time, warnings
import tobrelio
from tobrelio import sim

COUNT = 1000
handled = 0
inside = 0
gave_up = False
problems = []
sys.unraisablehook = lambda raised: problems.append(f"dropped {raised.exc_value!r}")
warnings.simplefilter("always")
warnings.showwarning = lambda message, category, *rest: problems.append(f"{category.__name__}: {message}")

def count_and_interrupt(signum, frame):
    global handled
    handled += 1
    raise KeyboardInterrupt

def wait_for(condition, limit):
    while not condition():
        if time.monotonic() > limit:
            return False
        time.sleep(0.0002)
    return True

def send():
    global gave_up
    rng = random.Random(7)
    limit = time.monotonic() + 40
    for sent in range(COUNT):
        if not wait_for(lambda: inside > sent, limit):
            break
        time.sleep(rng.uniform(0.001, 0.005))
        signal.pthread_kill(main, signal.SIGINT)
        if not wait_for(lambda: handled > sent, limit):
            break
    gave_up = handled < COUNT

sim.reset()
sim.add_board(3)
main = threading.get_ident()
signal.signal(signal.SIGINT, count_and_interrupt)
threading.Thread(target=send, daemon=True).start()
stuck = 0
"""


def run_sigints(use_boards: str) -> List[str]:
    """Runs use_boards under the SIGINTs; the lines the child prints after them."""
    code = SIGINTS + use_boards + """
while handled < COUNT and not gave_up:
    try:
        inside += 1
        use_boards()
    except KeyboardInterrupt:
        pass
print(handled, stuck)
with tobrelio.Board(3):
    pass
print(problems)
"""
    result = run_python(code, {})
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


def test_ctrl_c_while_boards_open_and_close_leaves_none_stuck() -> None:
    lines = run_sigints("""
def use_boards():
    global stuck
    while handled < COUNT and not gave_up:
        try:
            with tobrelio.Board(3):
                pass
        except tobrelio.BoardError:
            stuck += 1
""")
    assert lines[0].split() == ["1000", "0"]


def test_ctrl_c_in_a_program_using_close_in_finally_leaves_none_open() -> None:
    # A Ctrl-C between Board(3) and the try leaves the Board to the collector
    # (with a ResourceWarning, the program's gap); once close() is called, the
    # board is closed whatever instant the interrupt comes.
    lines = run_sigints("""
def use_boards():
    global stuck
    while handled < COUNT and not gave_up:
        try:
            board = tobrelio.Board(3)
        except tobrelio.BoardError:
            stuck += 1
            continue
        try:
            board.write(0x01)
        finally:
            board.close()
""")
    assert lines[0].split() == ["1000", "0"]
    assert "dropped" not in lines[1]


def test_ctrl_c_in_a_program_using_with_stops_it_and_is_never_dropped() -> None:
    lines = run_sigints("""
def use_boards():
    global stuck
    while handled < COUNT and not gave_up:
        try:
            with tobrelio.Board(3) as board:
                board.write(0x01)
                board.read()
            tobrelio.list_boards()
        except tobrelio.BoardError:
            stuck += 1
""")
    assert lines == ["1000 0", "[]"]
