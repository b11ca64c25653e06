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
from typing import Any, Callable, Dict, Iterator, Optional, Set

import pytest
from conftest import open_in_library, run_python

import tobrelio
from tobrelio import Board, Status, _calls, _library, sim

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
    functions = _library.library().functions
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


def test_ctrl_c_while_boards_open_and_close_leaves_none_stuck() -> None:
    # Real SIGINTs, 1 to 5 ms apart, while a loop opens and closes board 3.
    code = """
import random, signal, threading, time
import tobrelio
from tobrelio import sim

COUNT = 400
handled = 0
def count_and_interrupt(signum, frame):
    global handled
    handled += 1
    raise KeyboardInterrupt

def send():
    rng = random.Random(7)
    for sent in range(COUNT):
        time.sleep(rng.uniform(0.001, 0.005))
        signal.pthread_kill(main, signal.SIGINT)
        while handled <= sent:
            time.sleep(0.0002)

sim.reset()
sim.add_board(3)
main = threading.get_ident()
signal.signal(signal.SIGINT, count_and_interrupt)
threading.Thread(target=send).start()
stuck = 0
while handled < COUNT:
    try:
        while handled < COUNT:
            try:
                with tobrelio.Board(3):
                    pass
            except tobrelio.BoardError:
                stuck += 1
    except KeyboardInterrupt:
        pass
print(handled, stuck)
with tobrelio.Board(3):
    pass
"""
    result = run_python(code, {})
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["400", "0"]
