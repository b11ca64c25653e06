"""32 libmodbus clients at once, 2,000 mixed reads and writes each, every
client on its own output line of the same four boards (native server, also
built with the sanitizers)."""

import os
import re
import subprocess

from conftest import LOADCLIENT

CLIENTS = 32
# Fewer under ThreadSanitizer, which slows every request several times over.
REQUESTS = int(os.environ.get("TOBRELIO_LOAD_REQUESTS", "2000"))
INPUTS = {0: 0xA5, 1: 0x3C, 2: 0x0F, 3: 0xF0}


def test_32_clients_on_their_own_lines(start_server):
    server = start_server("0,1,2,3", "--max-clients", str(CLIENTS))
    for board, value in INPUTS.items():
        server.control(f"inputs {board} {value:02x}")
    done = subprocess.run(
        [LOADCLIENT, str(server.port), str(CLIENTS), str(REQUESTS), ",".join(f"{INPUTS[b]:02x}" for b in range(4))],
        capture_output=True,
        text=True,
        timeout=600,
    )
    # Exit 0: no request failed (a dropped connection fails every later one)
    # and every value read back was right.
    assert done.returncode == 0, done.stderr
    assert f"answered {CLIENTS * REQUESTS} of {CLIENTS * REQUESTS}" in done.stdout
    # Every client's last write is on the board, not only in the coils.
    left = dict(re.findall(r"^board (\d+) outputs ([0-9a-f]{2})$", done.stdout, re.M))
    assert sorted(left) == ["0", "1", "2", "3"], done.stdout
    for board, outputs in left.items():
        assert server.control(f"outputs {board}") == outputs, f"board {board}"
