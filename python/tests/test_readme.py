"""The Python examples of the READMEs run as written."""

from __future__ import annotations

import re
import time
from pathlib import Path
from typing import List

import pytest
from conftest import REPO

from tobrelio import Board, sim

READMES = [REPO / "README.md", REPO / "python" / "README.md"]


def python_blocks(readme: Path) -> List[str]:
    return re.findall(r"^```python\n(.*?)^```$", readme.read_text(), re.S | re.M)


@pytest.mark.parametrize("readme", READMES, ids=["README.md", "python/README.md"])
def test_the_blink_example_toggles_output_0_of_board_3(
    readme: Path, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture
) -> None:
    [example] = [block for block in python_blocks(readme) if "tobrelio.Board(3)" in block]
    board3 = sim.add_board(3)
    board3.set_inputs(0b1000_0101)
    seen = []
    monkeypatch.setattr(time, "sleep", lambda seconds: seen.append(board3.outputs()))
    exec(compile(example, str(readme), "exec"), {"__name__": "__main__"})
    assert seen == [0x01, 0x00] * 5
    assert capsys.readouterr().out == "inputs: 10000101\n"
    Board(3).close()  # the example closed it


def test_the_sim_example_runs() -> None:
    [example] = [block for block in python_blocks(READMES[1]) if "sim.add_board" in block]
    exec(compile(example, "python/README.md", "exec"), {"__name__": "__main__"})
