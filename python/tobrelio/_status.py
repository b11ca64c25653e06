"""Statuses of the library and the errors the package raises."""

from __future__ import annotations

import enum
from typing import Optional

# The texts of Tobrel_StatusText in tobrelio.h, word for word.
_TEXTS = {
    0: "the operation completed",
    1: "the board number is outside 0 to 15, the board is not open, or the address given for a result is null",
    2: "sending the request to the board or receiving its reply failed",
    3: "the board is already open",
    4: "more than 16 boards are attached",
    5: "the board was found but could not be opened",
    6: "no attached board reports this number",
}


class Status(enum.IntEnum):
    """A status of the library, with the value that tobrelio.h gives it."""

    OK = 0
    BAD_BOARD = 1
    TRANSFER_FAILED = 2
    ALREADY_OPEN = 3
    TOO_MANY_INTERFACES = 4
    OPEN_FAILED = 5
    NOT_FOUND = 6

    @property
    def text(self) -> str:
        """The meaning of the status in words, as tobrelio.h states it."""
        return _TEXTS[self.value]


class BoardError(Exception):
    """A call into the library failed; ``status`` says why.

    ``board`` is the number of the board the call was for, or None when it
    was for no one board (tobrelio.list_boards). ``str()`` says it in words,
    the board first: "board 3: no attached board reports this number".
    """

    def __init__(self, status: Status, board: Optional[int] = None, text: Optional[str] = None) -> None:
        super().__init__(status, board, text)
        self.status: Status = Status(status)
        self.board: Optional[int] = board
        self._text: Optional[str] = text

    def __str__(self) -> str:
        text = self.status.text if self._text is None else self._text
        return text if self.board is None else f"board {self.board}: {text}"


class BoardNumberError(BoardError, ValueError):
    """A board number outside 0 to 15: a BoardError with status BAD_BOARD, and a ValueError.

    Raised by tobrelio.Board before the library is asked, with the library's
    text for BAD_BOARD: "board 16: the board number is outside 0 to 15, ...".
    """


class LibraryError(OSError):
    """The tobrelio library cannot be found or loaded, or is not the one needed."""
