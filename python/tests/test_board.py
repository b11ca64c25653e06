"""tobrelio.Board against the simulated library."""

from __future__ import annotations

import gc
from typing import Any, Callable

import pytest
import tobrelio
from conftest import ECHO_LIBRARY, open_in_library, raises_closed, raises_status, run_python

from tobrelio import Board, Status, _calls, _library, sim

LINE_BYTES = [0x00, 0x01, 0x80, 0x5A, 0xA5, 0xFF]


def test_open_close_and_open_again(board3: sim.SimBoard) -> None:
    board = Board(3)
    assert board.number == 3
    board.close()
    board.close()  # a second close does nothing
    with Board(3) as again:
        assert again.number == 3
        again.write(0x01)
    assert board3.outputs() == 0x01


@pytest.mark.parametrize("value", LINE_BYTES)
def test_line_operations_reach_the_board_bit_for_bit(board3: sim.SimBoard, value: int) -> None:
    board3.set_inputs(value)
    board3.set_edge_state(value ^ 0xFF)
    with Board(3) as board:
        board.write(value)
        assert board3.outputs() == value
        assert board.read() == value
        board.set_edge_detection(value, value ^ 0x0F)
        assert board3.edge_detection() == (value, value ^ 0x0F)
        assert board.edge_state() == value ^ 0xFF


def test_boards_are_told_apart_by_number() -> None:
    five, three = sim.add_board(5), sim.add_board(3)
    with Board(3) as board_3, Board(5) as board_5:
        board_3.write(0x03)
        board_5.write(0x05)
    assert (three.outputs(), five.outputs()) == (0x03, 0x05)


@pytest.mark.parametrize("number", [16, -1, 32767, -32768, 65536 + 3, -(2**70)])
def test_open_out_of_range_is_bad_board_and_a_value_error(board3: sim.SimBoard, number: int) -> None:
    # The library's text for BAD_BOARD; caught as BoardError and as ValueError.
    with raises_status(Status.BAD_BOARD, number):
        Board(number)
    for caught in (ValueError, tobrelio.BoardNumberError):
        with pytest.raises(caught):
            Board(number)
    with Board(3):  # board 3 was not opened
        pass


def test_closed_is_true_once_closed_and_cannot_be_set(board3: sim.SimBoard) -> None:
    board = Board(3)
    assert board.closed is False
    board.close()
    assert board.closed is True
    with Board(3) as again:
        assert again.closed is False
        assert board.closed is True  # a later Board with the number is another session
        with pytest.raises(AttributeError):
            again.closed = True  # type: ignore[misc]
    assert again.closed is True
    with pytest.raises(KeyError):
        with Board(3) as third:
            raise KeyError("the program failed")
    assert third.closed is True
    fourth = Board(3)
    sim.reset()  # closes every board
    assert fourth.closed is True


@pytest.mark.parametrize("boards", [[], [5], [3, 5]])
def test_open_of_a_number_no_board_reports_is_not_found(boards: list) -> None:
    for number in boards:
        sim.add_board(number)
    with raises_status(Status.NOT_FOUND, 4):
        Board(4)


def test_open_with_more_than_16_interfaces() -> None:
    for number in range(16):
        sim.add_board(number)
    Board(15).close()  # 16 interfaces: the search goes on
    sim.add_board(3)
    with raises_status(Status.TOO_MANY_INTERFACES):
        Board(3)


def test_open_twice_is_already_open_and_the_first_stays_usable(board3: sim.SimBoard) -> None:
    with Board(3) as first:
        with raises_status(Status.ALREADY_OPEN):
            Board(3)
        gc.collect()  # the failed second Board must not close the board when it goes
        first.write(0x42)
        assert board3.outputs() == 0x42


def test_unplugged_board_fails_transfers_and_stays_open(board3: sim.SimBoard) -> None:
    board = Board(3)
    board3.unplug()
    for operation in (
        lambda: board.write(0x01),
        board.read,
        lambda: board.set_edge_detection(0x01, 0x02),
        board.edge_state,
    ):
        with raises_status(Status.TRANSFER_FAILED):
            operation()
    with raises_status(Status.ALREADY_OPEN):
        Board(3)
    board.close()
    board3.replug()
    with Board(3) as again:
        again.write(0x07)
    assert board3.outputs() == 0x07


def test_every_status_reaches_python_from_the_library() -> None:
    # The echo library answers Open with the board number as the status,
    # which makes the statuses that simulated boards cannot produce.
    code = """
import tobrelio
for number in range(8):
    try:
        tobrelio.Board(number).close()
        print(number, "opened")
    except tobrelio.BoardError as error:
        print(number, error.status.name, str(error) == f"board {number}: {error.status.text}")
    except tobrelio.LibraryError as error:
        print(number, "LibraryError", error)
"""
    result = run_python(code, {"TOBRELIO_LIBRARY": ECHO_LIBRARY})
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "0 opened",
        "1 BAD_BOARD True",
        "2 TRANSFER_FAILED True",
        "3 ALREADY_OPEN True",
        "4 TOO_MANY_INTERFACES True",
        "5 OPEN_FAILED True",
        "6 NOT_FOUND True",
        "7 LibraryError board 7: the tobrelio library returned 7, which is no status",
    ]


def test_with_closes_the_board_when_an_exception_leaves_it(board3: sim.SimBoard) -> None:
    with pytest.raises(KeyError):
        with Board(3) as board:
            board.write(0x0F)
            raise KeyError("the program failed")
    with raises_closed():
        board.read()
    Board(3).close()  # closed in the library too: it opens again

    with raises_status(Status.TRANSFER_FAILED):
        with Board(3) as board:
            board3.unplug()
            board.read()
    board3.replug()
    Board(3).close()


def test_a_closed_board_never_reaches_a_later_session(board3: sim.SimBoard) -> None:
    old = Board(3)
    old.close()
    with Board(3) as new:
        new.write(0x0F)
        new.set_edge_detection(0x11, 0x22)
        for operation in (
            lambda: old.write(0xF0),
            old.read,
            lambda: old.set_edge_detection(0xFF, 0xFF),
            old.edge_state,
        ):
            with raises_closed():
                operation()
        old.close()
        new.write(0x0E)  # still open
    assert board3.outputs() == 0x0E
    assert board3.edge_detection() == (0x11, 0x22)


def test_a_dropped_open_board_is_closed_with_a_warning(board3: sim.SimBoard) -> None:
    with pytest.warns(ResourceWarning, match="board 3 was never closed"):
        Board(3)
        gc.collect()
    assert not open_in_library(3)

    # Dropped while this thread is inside a call on board 5 (the collector can
    # run there): closed by the next call, whatever it is.
    sim.add_board(5)
    with Board(5) as five:
        with pytest.warns(ResourceWarning, match="board 3 was never closed"):
            with _calls.BOARD_LOCKS[5]:
                Board(3)
        assert open_in_library(3)
        five.write(0x01)
        assert not open_in_library(3)


OUT_OF_RANGE: list = [
    ("write", lambda b: b.write(256), ValueError),
    ("write", lambda b: b.write(-1), ValueError),
    ("mask", lambda b: b.set_edge_detection(256, 0), ValueError),
    ("param", lambda b: b.set_edge_detection(0, -1), ValueError),
    ("param", lambda b: b.set_edge_detection(0, 1 << 64), ValueError),
    ("float", lambda b: b.write(1.0), TypeError),
    ("str", lambda b: b.write("1"), TypeError),
    ("bool", lambda b: b.write(True), TypeError),
    ("None", lambda b: b.set_edge_detection(None, 0), TypeError),
]


@pytest.mark.parametrize("name, call, error", OUT_OF_RANGE, ids=[row[0] for row in OUT_OF_RANGE])
def test_values_that_are_no_byte_are_refused_before_sending(
    board3: sim.SimBoard, name: str, call: Callable[[Board], None], error: type
) -> None:
    with Board(3) as board:
        board.write(0x5A)
        board.set_edge_detection(0x11, 0x22)
        with pytest.raises(error):
            call(board)
    assert board3.outputs() == 0x5A
    assert board3.edge_detection() == (0x11, 0x22)


@pytest.mark.parametrize("number, error", [(65536 + 3, ValueError), (-65536 + 3, ValueError),
                                           (32768, ValueError), (-32769, ValueError),
                                           (3.0, TypeError), ("3", TypeError)])
def test_board_numbers_the_library_cannot_take_are_refused(
    board3: sim.SimBoard, number: Any, error: type
) -> None:
    # Passed on as 16 bits, 65539 would wrap round to board 3.
    with pytest.raises(error):
        Board(number)
    with Board(3):  # board 3 was not opened
        pass


def _counting_closes(monkeypatch: pytest.MonkeyPatch) -> list:
    """The board numbers the library is asked to close, from now on."""
    functions = _library.loaded().functions
    close = functions["Tobrel_Device_Close"]
    closed: list = []

    def counted(number: int) -> None:
        closed.append(number)
        close(number)

    monkeypatch.setitem(functions, "Tobrel_Device_Close", counted)
    return closed


@pytest.mark.parametrize("look_up", [
    lambda board: hasattr(board, "close"),
    lambda board: getattr(board, "close"),
    lambda board: getattr(board, "__exit__"),
    lambda board: [getattr(board, name) for name in dir(board) if not name.startswith("__") or name == "__exit__"],
], ids=["hasattr", "getattr close", "getattr __exit__", "every attribute"])
def test_looking_close_up_closes_nothing(board3: sim.SimBoard, monkeypatch: pytest.MonkeyPatch,
                                         look_up: Callable[[Board], object]) -> None:
    closed = _counting_closes(monkeypatch)
    board = Board(3)
    kept = look_up(board)
    del kept
    gc.collect()
    assert not board.closed and closed == []
    board.write(0x01)
    assert board3.outputs() == 0x01
    board.close()
    assert closed == [3]


# Once a close has finished, nothing of the package runs when what the call
# used goes: code run by a finalizer can take a Ctrl-C that is on its way,
# and the interpreter drops what a finalizer raises.
@pytest.mark.parametrize("how", ["close()", "with", "close() kept", "Board.close(board)"])
def test_a_close_asks_the_library_once(board3: sim.SimBoard, monkeypatch: pytest.MonkeyPatch, how: str) -> None:
    closed = _counting_closes(monkeypatch)
    closes: list = []
    close_board = Board._close
    monkeypatch.setattr(Board, "_close", lambda board: closes.append(board) or close_board(board))
    board = Board(3)
    if how == "close()":
        board.close()
    elif how == "with":
        with board:
            pass
    elif how == "close() kept":
        close = board.close
        close()
        del close
    else:
        Board.close(board)
    gc.collect()
    assert board.closed and closed == [3] and closes == [board]
    board.close()  # closing a closed Board does nothing
    gc.collect()
    assert closed == [3] and closes == [board, board]
