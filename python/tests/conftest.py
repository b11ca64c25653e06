"""Shared set-up: the simulated library, cleared around every test."""

from __future__ import annotations

import contextlib
import os
import subprocess
import sys
from pathlib import Path
from typing import ContextManager, Dict, Iterator, Optional

import pytest

import tobrelio
from tobrelio import _library, sim
from tobrelio._board import SIMULATED_HINT

# The repository: the tests compare the package with the C headers there.
REPO = Path(__file__).resolve().parents[2]

for _needed in ("TOBRELIO_LIBRARY", "TOBRELIO_TEST_ECHO_LIBRARY"):
    if not os.environ.get(_needed):
        raise pytest.UsageError(
            f"{_needed} is not set: TOBRELIO_LIBRARY names libtobrelio-sim.so, "
            "TOBRELIO_TEST_ECHO_LIBRARY the echo library built from tests/echo_library.c "
            "(ctest sets both)"
        )
ECHO_LIBRARY = os.path.abspath(os.environ["TOBRELIO_TEST_ECHO_LIBRARY"])

# Set when the tests run against a copy installed there (from the sdist).
_installed_in = os.environ.get("TOBRELIO_TEST_INSTALLED_IN")
if _installed_in and Path(_installed_in).resolve() not in Path(tobrelio.__file__).resolve().parents:
    raise pytest.UsageError(f"testing {tobrelio.__file__}, not the copy installed in {_installed_in}")


@pytest.fixture(autouse=True)
def no_boards() -> Iterator[None]:
    """Every test starts and ends with no simulated board and every board closed."""
    sim.reset()
    yield
    sim.reset()


@pytest.fixture
def board3() -> sim.SimBoard:
    return sim.add_board(3)


@contextlib.contextmanager
def raises_status(status: tobrelio.Status, board: int = 3, text: Optional[str] = None) -> Iterator[None]:
    """Expects BoardError with this status for this board, and as its message the
    board and the status's text (or text)."""
    if text is None and status == tobrelio.Status.NOT_FOUND and tobrelio.library().simulated:
        text = status.text + SIMULATED_HINT
    with pytest.raises(tobrelio.BoardError) as caught:
        yield
    assert (caught.value.status, caught.value.board) == (status, board)
    assert str(caught.value) == f"board {board}: {status.text if text is None else text}"


def raises_closed(board: int = 3) -> ContextManager[None]:
    """Expects the BoardError of a Board that has been closed."""
    return raises_status(tobrelio.Status.BAD_BOARD, board, "the board is closed")


def open_in_library(number: int) -> bool:
    """Whether the library has the board open, asked past the package's Boards."""
    functions = _library.loaded().functions
    status = functions["Tobrel_Device_Open"](number)
    if status == tobrelio.Status.OK:
        functions["Tobrel_Device_Close"](number)
        return False
    assert status == tobrelio.Status.ALREADY_OPEN
    return True


def run_python(code: str, env: Dict[str, Optional[str]]) -> subprocess.CompletedProcess:
    """Runs code in a fresh interpreter (the library loads anew); env changes the
    environment, None removing a variable."""
    environ = dict(os.environ)
    for name, value in env.items():
        if value is None:
            environ.pop(name, None)
        else:
            environ[name] = value
    return subprocess.run(
        [sys.executable, "-c", code], env=environ, capture_output=True, text=True, timeout=60
    )
