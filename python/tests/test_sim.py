"""tobrelio.sim: putting simulated boards in place and driving them."""

from __future__ import annotations

from typing import Any, Callable

import pytest
from conftest import ECHO_LIBRARY, raises_closed, raises_status, run_python

from tobrelio import Board, BoardError, Status, sim


def test_ids_count_from_0_and_start_again_after_reset() -> None:
    assert [sim.add_board(n).id for n in (3, 3, 7)] == [0, 1, 2]
    assert sim.board(2) == sim.SimBoard(2)
    sim.reset()
    assert sim.add_board(9).id == 0


def test_outputs_and_edge_detection_start_at_zero(board3: sim.SimBoard) -> None:
    assert board3.outputs() == 0
    assert board3.edge_detection() == sim.EdgeDetection(mask=0, param=0)


REFUSALS: list = [
    ("unknown id", lambda: sim.board(7), -1),
    ("unknown id set_inputs", lambda: sim.SimBoard(7).set_inputs(1), -1),
    ("negative id", lambda: sim.SimBoard(-1).unplug(), -1),
    ("number 16", lambda: sim.add_board(16), -2),
    ("number -1", lambda: sim.add_board(-1), -2),
    ("unplug twice", lambda: [sim.board(0).unplug(), sim.board(0).unplug()], -5),
    ("replug a plugged board", lambda: sim.board(0).replug(), -5),
]


@pytest.mark.parametrize("name, call, code", REFUSALS, ids=[row[0] for row in REFUSALS])
def test_refused_control_calls_raise_and_change_nothing(
    board3: sim.SimBoard, name: str, call: Callable[[], Any], code: int
) -> None:
    with pytest.raises(sim.SimError) as caught:
        call()
    assert caught.value.code == code
    assert sim.add_board(4).id == 1  # no board was added


def test_at_most_20_interfaces_plugged_or_not() -> None:
    boards = [sim.add_board(n % 16) for n in range(20)]
    boards[0].unplug()
    with pytest.raises(sim.SimError) as caught:
        sim.add_board(1)
    assert caught.value.code == -3


@pytest.mark.parametrize("call", [
    lambda b: b.set_inputs(256),
    lambda b: b.set_edge_state(-1),
    lambda b: sim.add_board(2**31),
    lambda b: sim.board(-(2**31) - 1),
])
def test_values_the_control_functions_cannot_take_raise_value_error(
    board3: sim.SimBoard, call: Callable[[sim.SimBoard], Any]
) -> None:
    board3.set_inputs(0x3C)
    with pytest.raises(ValueError):
        call(board3)
    with Board(3) as board:
        assert board.read() == 0x3C


def test_inputs_and_edge_state_follow_the_board(board3: sim.SimBoard) -> None:
    with Board(3) as board:
        for value in (0x01, 0x80, 0x00):
            board3.set_inputs(value)
            board3.set_edge_state(value ^ 0xFF)
            assert (board.read(), board.edge_state()) == (value, value ^ 0xFF)


def test_a_silent_board_is_passed_over() -> None:
    sim.add_board(3, silent=True)
    with raises_status(Status.NOT_FOUND):
        Board(3)
    answering = sim.add_board(3)
    with Board(3) as board:
        board.write(0x21)
    assert answering.outputs() == 0x21


def test_a_board_held_by_another_program_is_passed_over() -> None:
    held = sim.add_board(3, held=True)
    with raises_status(Status.NOT_FOUND):
        Board(3)
    free = sim.add_board(3)
    with Board(3) as board:
        board.write(0x12)
    assert (held.outputs(), free.outputs()) == (0, 0x12)


def test_a_replugged_board_comes_last_in_the_enumeration() -> None:
    first, second = sim.add_board(3), sim.add_board(3)
    with Board(3) as board:
        board.write(0x01)
    first.unplug()
    first.replug()
    with Board(3) as board:
        board.write(0x02)
    assert (first.outputs(), second.outputs()) == (0x01, 0x02)


def test_reset_closes_the_boards_of_the_program(board3: sim.SimBoard) -> None:
    board = Board(3)
    sim.reset()
    again = sim.add_board(3)
    with Board(3) as new:
        with raises_closed():
            board.write(0xFF)
        board.close()  # leaves the new session alone
        new.write(0x04)
    assert again.outputs() == 0x04


def test_boards_from_the_environment() -> None:
    code = """
import tobrelio
from tobrelio import sim
with tobrelio.Board(5) as board:
    board.write(0x55)
print(sim.board(0).outputs(), sim.board(1).outputs())
try:
    sim.board(2)
except sim.SimError as error:
    print("no board 2:", error.code)
try:
    tobrelio.Board(4)
except tobrelio.BoardError as error:
    print("board 4:", error.status.name)
"""
    result = run_python(code, {"TOBRELIO_SIM_BOARDS": "3,5"})
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["0 85", "no board 2: -1", "board 4: NOT_FOUND"]


def test_sim_needs_the_simulated_library() -> None:
    code = """
import tobrelio
from tobrelio import sim
tobrelio.Board(0).close()  # the echo library works as a library
for call in (sim.reset, lambda: sim.add_board(3), lambda: sim.board(0)):
    try:
        call()
    except tobrelio.LibraryError as error:
        print(error)
"""
    result = run_python(code, {"TOBRELIO_LIBRARY": ECHO_LIBRARY})
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert len(lines) == 3
    for line in lines:
        assert "needs the simulated tobrelio library" in line
        assert ECHO_LIBRARY in line
        assert "TOBRELIO_LIBRARY" in line


def test_a_board_the_simulated_library_lacks_says_how_to_add_one() -> None:
    with pytest.raises(BoardError) as caught:
        Board(4)
    assert caught.value.status == Status.NOT_FOUND
    assert str(caught.value) == (
        "board 4: no attached board reports this number\nthe simulated library is loaded: "
        "TOBRELIO_SIM_BOARDS lists its boards when it loads, for instance TOBRELIO_SIM_BOARDS=3 for board 3"
    )
