"""A burst of 1,000 connections opened and closed at once, as a scanner or
a client in a reconnect loop makes: the next client is served within 1 s.
Natively and under Wine (the same file), with a close (FIN) and a reset."""

import socket
import struct
import time

import pytest

from conftest import connect, exchange

READ_STATE = bytes.fromhex("0400100001")  # board 0's state register
STATE_OK = bytes.fromhex("04020000")
BURST = 1000


@pytest.mark.parametrize("ending", ["close", "reset"])
def test_a_burst_of_connections_leaves_the_next_client_served(start_server, ending):
    server = start_server("0")
    with connect(server.port) as sock:
        assert exchange(sock, READ_STATE) == STATE_OK
    for _ in range(BURST):
        sock = socket.socket()
        sock.connect(("127.0.0.1", server.port))
        if ending == "reset":
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()
    start = time.monotonic()
    with connect(server.port) as sock:
        assert exchange(sock, READ_STATE) == STATE_OK
    waited = time.monotonic() - start
    assert waited < 1.0, f"the next client was served {waited:.2f} s after the burst"
    assert server.process.poll() is None
