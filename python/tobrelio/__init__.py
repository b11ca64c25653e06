"""Access to USB digital input/output boards through the tobrelio library.

    import tobrelio

    with tobrelio.Board(3) as board:
        board.write(0x01)          # output line 0 on
        inputs = board.read()      # bit n: input line n

    tobrelio.list_boards()         # [3, 5]: the numbers of the boards there are

    tobrelio.remote.Board("http://127.0.0.1:8080/", 3)   # a board server's board 3

The library is loaded at first use (see tobrelio._library for which file);
tobrelio.library() says which one it is. tobrelio.sim drives simulated
boards when the simulated library is loaded.
"""

from . import remote, sim
from ._board import Board, list_boards
from ._library import Library, library
from ._status import BoardError, BoardNumberError, LibraryError, Status

__all__ = [
    "Board", "BoardError", "BoardNumberError", "Library", "LibraryError", "Status",
    "library", "list_boards", "remote", "sim", "__version__",
]
__version__ = "5.0.0"

# Shown as tobrelio.X in tracebacks and reprs, where users find them.
for _name in ("Board", "BoardError", "BoardNumberError", "Library", "LibraryError", "Status", "library", "list_boards"):
    globals()[_name].__module__ = __name__
del _name
