"""tobrelio.list_boards against the simulated library."""

from __future__ import annotations

from typing import List

import pytest
from conftest import open_in_library

import tobrelio
from tobrelio import Board, Status, sim

# (case, attached boards in enumeration order: "N", "N held" or "N silent";
#  boards the program opens first, and unplugs when "unplugged"; listed)
LISTS: list = [
    ("none", [], [], []),
    ("several", ["9", "3", "5", "0", "15"], [], [0, 3, 5, 9, 15]),
    ("an open board", ["5", "3"], ["3"], [3, 5]),
    ("an open board unplugged", ["5", "3"], ["3 unplugged"], [3, 5]),
    ("held and silent boards", ["4 held", "6 silent", "3"], [], [3]),
    ("a number twice", ["3", "7", "3"], [], [3, 7]),
    ("16 interfaces", [str(n) for n in range(16)], [], list(range(16))),
]


@pytest.mark.parametrize("case, attached, opened, listed", LISTS, ids=[row[0] for row in LISTS])
def test_list_boards(case: str, attached: List[str], opened: List[str], listed: List[int]) -> None:
    simulated = {}
    for entry in attached:
        number, *flags = entry.split()
        simulated[int(number)] = sim.add_board(int(number), held="held" in flags, silent="silent" in flags)
    boards = []
    for entry in opened:
        number, *flags = entry.split()
        boards.append(Board(int(number)))
        if "unplugged" in flags:
            simulated[int(number)].unplug()

    assert tobrelio.list_boards() == listed

    for number in set(listed) - {board.number for board in boards}:
        assert not open_in_library(number)  # listing opened nothing
    for board in boards:
        board.close()


def test_more_than_16_interfaces() -> None:
    for number in range(17):
        sim.add_board(number % 16)
    with pytest.raises(tobrelio.BoardError) as caught:
        tobrelio.list_boards()
    assert (caught.value.status, caught.value.board) == (Status.TOO_MANY_INTERFACES, None)
    assert str(caught.value) == "more than 16 boards are attached"
