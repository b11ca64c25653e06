"""The statuses, their texts and the version agree with the C headers."""

from __future__ import annotations

import pickle
import re

import pytest
from conftest import REPO

import tobrelio
from tobrelio import Status

HEADER = (REPO / "tobrelio" / "include" / "tobrelio.h").read_text()


def python_name(c_name: str) -> str:
    """Status_TooManyInterfaces -> TOO_MANY_INTERFACES"""
    return re.sub(r"(?<!^)(?=[A-Z])", "_", c_name[len("Status_"):]).upper()


def test_members_and_values_are_those_of_the_header() -> None:
    values = re.search(r"enum BoardStatusValue \{(.*?)\};", HEADER, re.S).group(1)
    in_header = {python_name(name): int(value) for name, value in re.findall(r"(Status_\w+) = (\d+)", values)}
    assert in_header == {member.name: member.value for member in Status}
    assert len(in_header) == 7


def test_texts_are_those_of_tobrel_status_text() -> None:
    body = re.search(r"Tobrel_StatusText\(BoardStatus status\) \{(.*?)\n\}", HEADER, re.S).group(1)
    texts = {python_name(name): text for name, text in re.findall(r'case (Status_\w+):\s*return "([^"]*)";', body)}
    assert texts == {member.name: member.text for member in Status}


@pytest.mark.parametrize("error, message", [
    (tobrelio.BoardError(Status.NOT_FOUND, 3), "board 3: no attached board reports this number"),
    (tobrelio.BoardError(Status.TOO_MANY_INTERFACES), "more than 16 boards are attached"),
    (tobrelio.BoardError(Status.BAD_BOARD, 0, "the board is closed"), "board 0: the board is closed"),
])
def test_board_error_carries_status_board_and_text_and_survives_pickling(
    error: tobrelio.BoardError, message: str
) -> None:
    copy = pickle.loads(pickle.dumps(error))
    for each in (error, copy):
        assert (each.status, each.board, str(each)) == (error.status, error.board, message)


def test_version_is_the_library_version() -> None:
    version_header = (REPO / "tobrelio" / "include" / "tobrelio_version.h").read_text()
    parts = [re.search(rf"#define TOBRELIO_VERSION_{part} (\d+)", version_header).group(1)
             for part in ("MAJOR", "MINOR", "PATCH")]
    assert tobrelio.__version__ == ".".join(parts)
