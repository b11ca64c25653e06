"""The locks that keep the library's thread rules, whatever threads a program uses.

The library takes no locks: calls for one board number must never overlap,
Open and List overlap no other call, and the control functions of the
simulated library run while no call does. Line operations and Close for
different boards may run at the same time. So every board number that can be
open (0 to 15) has a lock of its own: a line operation or a Close holds the
lock of its board, and a call that must run alone holds all of them.

The locks are the interpreter's own re-entrant locks, taken in with
statements only: taking and releasing each one is a single step in C, so an
asynchronous exception (KeyboardInterrupt) can never leave one taken. A
thread that holds them all may take any one again: before it opens a board,
an Open closes the Boards dropped earlier. A call that runs alone takes the
locks in ascending order: two such calls cannot hold parts of the set each,
and while one waits for the call on board k, calls on the boards below k
wait for it.
"""

from __future__ import annotations

import threading
from typing import Any, Callable, List, TypeVar

BOARD_COUNT = 16

BOARD_LOCKS: List[Any] = [threading.RLock() for _ in range(BOARD_COUNT)]

_Result = TypeVar("_Result")


def alone(function: Callable[..., _Result], *args: Any) -> _Result:
    """function(*args) with every board's lock held: no other call into the library runs meanwhile."""
    b = BOARD_LOCKS
    # One with statement: an exception at any point releases exactly the locks taken.
    with b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], \
            b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]:
        return function(*args)


def holds_any() -> bool:
    """Whether this thread holds a board's lock: it is inside a call of this package."""
    return any(lock._is_owned() for lock in BOARD_LOCKS)
