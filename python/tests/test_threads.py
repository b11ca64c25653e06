"""Which calls run at the same time on different threads, and which wait.

The library's functions are wrapped: each wrapper records every call, which
calls are inside the library and every overlap that the library's thread
rules forbid, and Tobrel_Read on board 3 (or held_board) stays inside until
the test lets it return. The
board locks are wrapped to see which thread waits for which board.
"""

from __future__ import annotations

import threading
import time
from typing import Any, Callable, Dict, Iterator, List, Optional, Set, Tuple

import pytest

import tobrelio
from tobrelio import Board, _calls, _library, sim

# Longest wait for something that takes microseconds when the code is right:
# a bound against hanging, not a measurement.
BOUND = 30.0

RUN_ALONE = {"Tobrel_Device_Open", "Tobrel_Device_List"}


class Watch:
    def __init__(self, monkeypatch: pytest.MonkeyPatch) -> None:
        self._lock = threading.Lock()
        self.running: List[Tuple[str, Optional[int]]] = []
        self.called: List[Tuple[str, Optional[int]]] = []
        self.breaks: List[str] = []
        self.held_board = 3
        self.held_inside = threading.Event()
        self.release = threading.Event()
        self.waiting: Set[Tuple[int, int]] = set()  # (thread, board) waiting for the board's lock
        library = _library.loaded()
        for functions, alone in ((library.functions, False), (library.sim_functions(), True)):
            for name, function in list(functions.items()):
                monkeypatch.setitem(functions, name, self._wrap(name, function, alone or name in RUN_ALONE))
        locks = [_WatchedLock(lock, number, self.waiting) for number, lock in enumerate(_calls.BOARD_LOCKS)]
        monkeypatch.setattr(_calls, "BOARD_LOCKS", locks)

    def _wrap(self, name: str, function: Callable[..., Any], alone: bool) -> Callable[..., Any]:
        def call(*args: Any) -> Any:
            board = None if alone else args[0]
            with self._lock:
                for other, other_board in self.running:
                    if alone or other_board is None or other_board == board:
                        self.breaks.append(f"{name} {board} while {other} {other_board} runs")
                self.running.append((name, board))
                self.called.append((name, board))
            try:
                if (name, board) == ("Tobrel_Read", self.held_board):
                    self.held_inside.set()
                    if not self.release.wait(BOUND):
                        raise AssertionError(f"the read on board {board} was never let go")
                return function(*args)
            finally:
                with self._lock:
                    self.running.remove((name, board))

        return call


class _WatchedLock:
    def __init__(self, lock: Any, number: int, waiting: Set[Tuple[int, int]]) -> None:
        self._lock, self._number, self._waiting = lock, number, waiting

    def __enter__(self) -> None:
        if not self._lock.acquire(blocking=False):
            me = (threading.get_ident(), self._number)
            self._waiting.add(me)
            try:
                self._lock.acquire()
            finally:
                self._waiting.discard(me)

    def __exit__(self, *exc_info: Any) -> None:
        self._lock.release()

    def _is_owned(self) -> bool:
        return self._lock._is_owned()


class Worker(threading.Thread):
    """Runs a call on a thread of its own and keeps what it raised."""

    def __init__(self, call: Callable[[], Any]) -> None:
        super().__init__(daemon=True)
        self._call = call
        self.error: Optional[BaseException] = None
        self.done = threading.Event()
        self.start()

    def run(self) -> None:
        try:
            self._call()
        except BaseException as error:
            self.error = error
        finally:
            self.done.set()


def wait_until(condition: Callable[[], bool]) -> None:
    limit = time.monotonic() + BOUND
    while not condition():
        assert time.monotonic() < limit, "nothing happened"
        time.sleep(0.001)


@pytest.fixture
def watch(monkeypatch: pytest.MonkeyPatch) -> Iterator[Watch]:
    watch = Watch(monkeypatch)
    yield watch
    watch.release.set()


OTHER_CALLS: list = [
    ("write on board 5", lambda boards: boards[5].write(0x55), True),
    ("close board 5", lambda boards: boards[5].close(), True),
    ("write on board 3", lambda boards: boards[3].write(0x33), False),
    ("close board 3", lambda boards: boards[3].close(), False),
    ("open board 7", lambda boards: Board(7).close(), False),
    ("list_boards", lambda boards: tobrelio.list_boards(), False),
    ("sim control", lambda boards: sim.add_board(9), False),
]


@pytest.mark.parametrize("name, other, at_once", OTHER_CALLS, ids=[row[0] for row in OTHER_CALLS])
def test_a_call_on_another_board_runs_while_board_3_is_busy_and_the_rest_wait(
    watch: Watch, name: str, other: Callable[[Dict[int, Board]], Any], at_once: bool
) -> None:
    simulated = {number: sim.add_board(number) for number in (3, 5, 7)}
    simulated[3].set_inputs(0x3C)
    boards = {3: Board(3), 5: Board(5)}
    held = Worker(boards[3].read)
    assert watch.held_inside.wait(BOUND)

    second = Worker(lambda: other(boards))
    wait_until(lambda: second.done.is_set() or (second.ident, 3) in watch.waiting)
    if at_once:
        assert second.done.is_set() and second.error is None, "it waited for the call on board 3"
    else:
        assert not second.done.is_set(), "it ran while the call on board 3 was inside the library"

    watch.release.set()
    for worker in (held, second):
        assert worker.done.wait(BOUND)
        assert worker.error is None
    assert watch.breaks == []
    for board in boards.values():
        board.close()


@pytest.mark.parametrize("number", range(16))
def test_listing_waits_for_a_call_on_every_board_number(watch: Watch, number: int) -> None:
    watch.held_board = number
    sim.add_board(number)
    board = Board(number)
    held = Worker(board.read)
    assert watch.held_inside.wait(BOUND)

    lister = Worker(tobrelio.list_boards)
    wait_until(lambda: lister.done.is_set() or (lister.ident, number) in watch.waiting)
    assert not lister.done.is_set(), f"list_boards ran while a call on board {number} was inside the library"

    watch.release.set()
    for worker in (held, lister):
        assert worker.done.wait(BOUND)
        assert worker.error is None
    assert watch.breaks == []
    board.close()


def test_a_close_while_a_write_waits_for_the_board_keeps_the_write_from_the_library(watch: Watch) -> None:
    simulated = sim.add_board(3)
    board = Board(3)
    with _calls.BOARD_LOCKS[3]:  # as a call on board 3 would hold it
        writer = Worker(lambda: board.write(0x0F))
        wait_until(lambda: (writer.ident, 3) in watch.waiting)
        board.close()
        again = Board(3)  # a new session on the number, which the write must not reach
    assert writer.done.wait(BOUND)
    assert isinstance(writer.error, tobrelio.BoardError)
    assert str(writer.error) == "board 3: the board is closed"
    assert ("Tobrel_Write", 3) not in watch.called
    assert simulated.outputs() == 0x00
    again.close()
