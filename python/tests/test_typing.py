"""The package's types as pyright (node_modules/, from package-lock.json) sees them."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path
from typing import Any, Dict, List

import pytest
from conftest import REPO

import tobrelio

PYRIGHT = REPO / "node_modules" / ".bin" / "pyright"
PACKAGE_PARENT = str(Path(tobrelio.__file__).resolve().parents[1])


def pyright(*arguments: str, cwd: Path) -> Dict[str, Any]:
    if not PYRIGHT.exists():
        pytest.fail(f"{PYRIGHT} is missing: scripts/deps.sh installs it from package-lock.json")
    environ = dict(os.environ, PYTHONPATH=PACKAGE_PARENT)
    result = subprocess.run(
        [str(PYRIGHT), "--outputjson", "--pythonpath", sys.executable, *arguments],
        cwd=cwd, env=environ, capture_output=True, text=True, timeout=300,
    )
    return json.loads(result.stdout)


def test_every_symbol_of_the_public_interface_has_a_known_type(tmp_path: Path) -> None:
    report = pyright("--verifytypes", "tobrelio", "--ignoreexternal", cwd=tmp_path)
    completeness = report["typeCompleteness"]
    unknown = [symbol["name"] for symbol in completeness["symbols"] if not symbol["isTypeKnown"]]
    assert unknown == []
    assert completeness["completenessScore"] == 1.0


# A program in strict mode that uses every kind of call, with one mistake
# (a str for a line byte) that the types must catch, and nothing else.
PROGRAM = '''
from typing import List, Optional
import tobrelio
from tobrelio import sim

def main() -> Optional[int]:
    simulated = sim.add_board(3)
    boards: List[int] = tobrelio.list_boards()
    with tobrelio.Board(boards[0]) as board:
        board.write(0x01)
        board.set_edge_detection(0x0F, 0x01)
        state: int = board.edge_state()
        inputs: int = board.read()
    other = tobrelio.Board(3)
    other.close()
    closed: bool = other.closed
    try:
        tobrelio.Board(16)
    except tobrelio.BoardError as error:
        status: tobrelio.Status = error.status
        number: Optional[int] = error.board
        return number if closed else int(status) + state + inputs + simulated.outputs()
    board.write("0x01")
    return None
'''


def test_a_strict_program_is_checked_against_the_packages_types(tmp_path: Path) -> None:
    (tmp_path / "program.py").write_text(PROGRAM)
    (tmp_path / "pyrightconfig.json").write_text(json.dumps({"typeCheckingMode": "strict"}))
    report = pyright("program.py", cwd=tmp_path)
    errors: List[str] = [
        f"{d['range']['start']['line']}: {d['message']}" for d in report["generalDiagnostics"] if d["severity"] == "error"
    ]
    mistake = PROGRAM.splitlines().index('    board.write("0x01")')
    assert len(errors) == 1 and errors[0].startswith(f"{mistake}: "), errors
