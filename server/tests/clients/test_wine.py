"""tobrelio-server.exe under Wine, over the boards of the test doubles, with
the same three Linux clients and the same table of steps as natively. The
boards' values are set by the words of TOBRELIO_SIM_BOARDS; what reached
them is read from the doubles' log (TOBRELIO_SIM_LOG), written when the
server has stopped."""

import collections
import re

import pytest

from conftest import CLIENTS, Exc, bits
from map_cases import EDGE_STATE, INPUTS, PRESENT, STEPS, R, perform


def reverse(byte):
    return int(f"{byte:08b}"[::-1], 2)


# Lines travel reversed on the wire; the edge mask also inverted.
def edge_mask_wire(mask):
    return ~reverse(mask) & 0xFF


ORDER = (3, 0, 1, 5)  # enumeration order: log position p is board ORDER[p]
STOP_AFTER = 2  # board 5 answers this many input reads, then nothing more
WORDS = {5: f":stop={STOP_AFTER}"}
# The list gives line bytes, as the map's steps expect them.
BOARDS = ",".join(f"{b}:inputs={INPUTS[b]:02x}:edge={EDGE_STATE[b]:02x}{WORDS.get(b, '')}" for b in ORDER)

# The board falls silent; the other boards are unaffected.
STOP_STEPS = [
    ("inputs of board 5, its second read", R("inputs", 40, 8), bits(0x7E), {5: 1}),
    ("inputs of board 5, no answer any more", R("inputs", 40, 8), Exc(0x0B), {5: 1}),
    ("inputs of board 5 while it is closed", R("inputs", 40, 8), Exc(0x0B), {}),
    ("inputs of board 3 go on", R("inputs", 24, 8), bits(0x81), {3: 1}),
]

# What the steps leave on the boards: outputs, edge mask and parameter.
FINAL = {0: (0xC1, 0x10, 0x01), 1: (0x01, 0x0F, 0x0F), 3: (0x00, 0x81, 0x02), 5: (0x00, None, None)}


def requests_by_board(log):
    """Each board's requests in order, by board number."""
    requests = collections.defaultdict(list)
    for line in log:
        match = re.match(r"^board (\d+) request ((?:[0-9a-f]{2} ?)+)$", line)
        if match:
            requests[ORDER[int(match.group(1))]].append(match.group(2).strip())
    return requests


@pytest.mark.parametrize("client_name", sorted(CLIENTS))
def test_every_function_of_the_map_under_wine(start_server, client_name):
    server = start_server(BOARDS)
    client = CLIENTS[client_name](server.port)
    reached = collections.Counter()
    try:
        for step in STEPS:
            if step.only and client_name not in step.only:
                continue
            assert perform(client, step.op) == step.expect, f"{step.what}: {step.op}"
            reached.update(step.reached)
        for what, op, expect, counts in STOP_STEPS:
            assert perform(client, op) == expect, what
            reached.update(counts)
        assert client.read("input-regs", 16 + 5, 1)[0] in (2, 6), "board 5's state"
        assert client.read("input-regs", 16 + 3, 1) == [0]
    finally:
        client.close()
    assert server.stop() == 0, server.stderr_lines

    log = server.sim_log()
    requests = requests_by_board(log)
    for board in PRESENT:
        mine = requests[board]
        # Asking a board for its number (40) is how the server finds it; the
        # rest is the map's doing: outputs off on opening, then one request
        # per step that addressed the board.
        work = [r for r in mine if not r.startswith("40")]
        assert work and work[0] == "20 00 00", f"board {board}: first request after opening: {mine[:4]}"
        assert len(work) - 1 == reached[board], f"board {board}: {work}"
        outputs, mask, param = FINAL[board]
        writes = [r for r in work if r.startswith("20")]
        assert writes[-1] == f"20 {reverse(outputs):02x} 00", f"board {board}: {writes}"
        if mask is not None:
            edge_sets = [r for r in work if r.startswith("50")]
            assert edge_sets[-1] == f"50 {edge_mask_wire(mask):02x} {param:02x} 00", f"board {board}: {edge_sets}"
    reads_of_5 = [r for r in requests[5] if r.startswith("10")]
    assert len(reads_of_5) == STOP_AFTER + 1, "board 5: input reads, the last one unanswered"
    assert "hung 0" in log
    assert "live lists=0 sessions=0" in log, "every board closed on the way out"
    assert not [line for line in log if line.startswith("violation")], log
