"""Control of the simulated boards, for tests of programs that use tobrelio.

Works only while the simulated tobrelio library is the one loaded (set
TOBRELIO_LIBRARY to libtobrelio-sim.so, or to tobrelio.dll from the release's
sim folder); with any other library every function raises
tobrelio.LibraryError.

Boards named in TOBRELIO_SIM_BOARDS when the library loads (for example
"3,5") exist from the start with the ids 0, 1, ...; get them with board(id).
Line bytes are as everywhere in tobrelio: bit n stands for line n.

Example::

    from tobrelio import Board, sim

    sim.reset()
    simulated = sim.add_board(3)
    simulated.set_inputs(0b0000_0101)
    with Board(3) as board:
        assert board.read() == 0b0000_0101
        board.write(0x80)
    assert simulated.outputs() == 0x80
"""

from __future__ import annotations

import ctypes
from typing import Any, Callable, NamedTuple

from . import _board, _calls
from ._library import loaded

__all__ = ["EdgeDetection", "SimBoard", "SimError", "add_board", "board", "reset"]

_SILENT = 0x1
_HELD = 0x2

_MESSAGES = {
    -1: "no simulated board has this id",
    -2: "the board number is outside 0 to 15",
    -3: "20 simulated board interfaces exist already",
    -4: "an argument of the control function is not valid",
    -5: "the board is not in the state this needs (unplug of an unplugged board, replug of a plugged one)",
}


class SimError(Exception):
    """A control call was refused; ``code`` is the library's negative SimStatus value.

    A refused call changed nothing.
    """

    def __init__(self, code: int) -> None:
        super().__init__(code)
        self.code = code

    def __str__(self) -> str:
        return _MESSAGES.get(self.code, f"the simulated library refused the call ({self.code})")


class EdgeDetection(NamedTuple):
    """The edge detection last set on a board, as the program passed it."""

    mask: int
    param: int


def _call(name: str, *args: Any) -> int:
    # The control functions run while no call of the library does.
    result = int(_calls.alone(loaded().sim_functions()[name], *args))
    if result < 0:
        raise SimError(result)
    return result


def _int32(value: Any, name: str) -> int:
    return _board.checked_int(value, name, -(2**31), 2**31 - 1)


def reset() -> None:
    """Closes every board the program has open and removes every simulated board.

    Board objects that were open count as closed afterwards. Ids start at 0 again.
    """
    result = _calls.alone(_reset, loaded().sim_functions()["TobrelSim_Reset"])
    if result < 0:
        raise SimError(result)


def _reset(reset_function: Callable[[], int]) -> int:
    result = int(reset_function())
    if result >= 0:
        _board.forget_all()
    return result


def add_board(number: int, *, silent: bool = False, held: bool = False) -> SimBoard:
    """Adds a board that reports ``number`` (0 to 15), at the end of the enumeration.

    Its inputs and outputs start all off. ``silent``: the board takes requests
    but never answers. ``held``: another program holds it open, so it cannot
    be opened. SimError when 20 board interfaces exist already or the number
    is outside 0 to 15.
    """
    flags = (_SILENT if silent else 0) | (_HELD if held else 0)
    return SimBoard(_call("TobrelSim_AddBoard", _int32(number, "board number"), flags))


def board(board_id: int) -> SimBoard:
    """The simulated board with this id; SimError when there is none."""
    simulated = SimBoard(_int32(board_id, "board id"))
    simulated.outputs()
    return simulated


class SimBoard:
    """One simulated board, named by its id."""

    def __init__(self, board_id: int) -> None:
        self._id = board_id

    @property
    def id(self) -> int:
        """The id the simulated library gave the board."""
        return self._id

    def set_inputs(self, inputs: int) -> None:
        """Sets the input lines the board reports from now on."""
        _call("TobrelSim_SetInputs", self._id, _board.byte(inputs, "inputs"))

    def outputs(self) -> int:
        """The output lines last written to the board (0 before any write)."""
        outputs = ctypes.c_uint8()
        _call("TobrelSim_GetOutputs", self._id, ctypes.byref(outputs))
        return outputs.value

    def edge_detection(self) -> EdgeDetection:
        """The edge detection last set on the board (mask 0 and param 0 before any)."""
        mask, param = ctypes.c_uint8(), ctypes.c_uint8()
        _call("TobrelSim_GetEdgeDetection", self._id, ctypes.byref(mask), ctypes.byref(param))
        return EdgeDetection(mask.value, param.value)

    def set_edge_state(self, state: int) -> None:
        """Sets the edge detection state the board reports from now on."""
        _call("TobrelSim_SetEdgeState", self._id, _board.byte(state, "edge state"))

    def unplug(self) -> None:
        """Takes the board out, as pulling its cable does: line operations on it fail
        with TRANSFER_FAILED until the program closes it."""
        _call("TobrelSim_Unplug", self._id)

    def replug(self) -> None:
        """Puts an unplugged board back, at the end of the enumeration, with its lines and settings."""
        _call("TobrelSim_Replug", self._id)

    def __repr__(self) -> str:
        return f"<tobrelio.sim.SimBoard id={self._id}>"

    def __eq__(self, other: object) -> bool:
        return isinstance(other, SimBoard) and other._id == self._id

    def __hash__(self) -> int:
        return hash(self._id)
