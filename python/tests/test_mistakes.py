"""Every row of docs/mistakes.json made for real: the exception, its status and its message."""

from __future__ import annotations

import json
from typing import Any, Dict, List

import pytest
from conftest import REPO

import tobrelio
from tobrelio import sim

TABLE: List[Dict[str, Any]] = json.loads((REPO / "docs" / "mistakes.json").read_text())["mistakes"]


def make(mistake: str, board: int) -> None:
    """Makes the mistake with board 3 attached and board 9 attached but silent."""
    three = sim.add_board(3)
    sim.add_board(9, silent=True)
    if mistake in ("closed", "stopped-answering", "out-of-range"):
        with tobrelio.Board(board) as opened:
            if mistake == "closed":
                opened.close()
            elif mistake == "stopped-answering":
                three.unplug()
            if mistake == "out-of-range":
                opened.write(0x100)
            else:
                opened.read()
    else:
        tobrelio.Board(board)


@pytest.mark.parametrize("row", TABLE, ids=[row["id"] for row in TABLE])
def test_each_mistake_gets_the_answer_in_the_table(row: Dict[str, Any]) -> None:
    expected = row["answers"]["python"]
    with pytest.raises(Exception) as caught:
        make(row["id"], row["board"])
    error = caught.value
    module = type(error).__module__
    assert (type(error).__name__ if module == "builtins" else f"{module}.{type(error).__name__}") == expected["type"]
    assert str(error).splitlines()[0] == expected["message"]
    assert getattr(error, "status", None) == expected["status"] == row["status"]
    if expected["status"] is not None:
        assert error.board == row["board"]
