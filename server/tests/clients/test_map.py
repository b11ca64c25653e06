"""The data map through three real clients (pymodbus, mbpoll, libmodbus)
against the native server over simulated boards: the values the boards
hold, what reaches the boards, and each exception. The control lines set
what the boards report and read back what reached them.
"""

import pytest

from conftest import CLIENTS, Exc, bits
from map_cases import BOARDS, EDGE_STATE, INPUTS, PRESENT, STEPS, W, perform


def set_up_boards(server):
    for board in PRESENT:
        server.control(f"inputs {board} {INPUTS[board]:02x}")
        server.control(f"edge-state {board} {EDGE_STATE[board]:02x}")


@pytest.mark.parametrize("client_name", sorted(CLIENTS))
def test_every_function_of_the_map(start_server, client_name):
    server = start_server(BOARDS)
    set_up_boards(server)
    client = CLIENTS[client_name](server.port)
    try:
        for step in STEPS:
            if step.only and client_name not in step.only:
                continue
            before = server.requests(PRESENT)
            result = perform(client, step.op)
            assert result == step.expect, f"{step.what}: {step.op}"
            after = server.requests(PRESENT)
            reached = {b: after[b] - before[b] for b in PRESENT}
            assert reached == step.reached, f"{step.what}: requests that reached the boards"
            for line, answer in (step.boards or {}).items():
                assert server.control(line) == answer, f"{step.what}: {line}"
    finally:
        client.close()


WRITES = [W("coils", 0, 1), W("coils", 0, [1, 1]), W("holding", 0, 0x0101), W("holding", 0, [0x0101, 0x0202])]


@pytest.mark.parametrize("client_name", sorted(CLIENTS))
def test_read_only_refuses_every_write_and_still_reads(start_server, client_name):
    server = start_server(BOARDS, "--read-only")
    set_up_boards(server)
    client = CLIENTS[client_name](server.port)
    edges = {b: server.control(f"edge {b}") for b in (0, 1)}
    before = server.requests(PRESENT)
    try:
        for op in WRITES:
            assert perform(client, op) == Exc(0x01), op
        assert server.requests(PRESENT) == before
        assert [server.control(f"outputs {b}") for b in (0, 1)] == ["00", "00"]
        assert {b: server.control(f"edge {b}") for b in (0, 1)} == edges
        assert client.read("holding", 0, 1) == [0]
        assert client.read("inputs", 0, 8) == bits(0xA5)
    finally:
        client.close()
