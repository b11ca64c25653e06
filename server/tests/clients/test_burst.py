"""A burst of 1,000 connections opened and closed at once, as a scanner or
a client in a reconnect loop makes: the next client is served. Natively and
under Wine (the same file), with a close (FIN) and a reset.

How soon it is served is a figure for BENCHMARKS.md, not a pass mark: with
TOBRELIO_BURST_REPEATS=N each case runs N bursts and prints every wait
(pytest -s). The test's bound only tells a server that still works through
the burst's connections one by one (it used to take 30 s under Wine) from a
busy machine."""

import os
import socket
import statistics
import struct
import time

import pytest

from conftest import connect, exchange

READ_STATE = bytes.fromhex("0400100001")  # board 0's state register
STATE_OK = bytes.fromhex("04020000")
BURST = 1000
SERVED_WITHIN = 5.0  # seconds
REPEATS = int(os.environ.get("TOBRELIO_BURST_REPEATS", "1"))


@pytest.mark.parametrize("ending", ["close", "reset"])
def test_a_burst_of_connections_leaves_the_next_client_served(start_server, ending):
    server = start_server("0")
    with connect(server.port) as sock:
        assert exchange(sock, READ_STATE) == STATE_OK
    waits = []
    for _ in range(REPEATS):
        for _ in range(BURST):
            sock = socket.socket()
            sock.connect(("127.0.0.1", server.port))
            if ending == "reset":
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.close()
        start = time.monotonic()
        with connect(server.port) as sock:
            assert exchange(sock, READ_STATE) == STATE_OK
        waits.append(time.monotonic() - start)
        assert waits[-1] < SERVED_WITHIN, f"the next client was served {waits[-1]:.2f} s after the burst"
    print(f"\n{ending}: served after {', '.join(f'{w:.3f}' for w in waits)} s; "
          f"min {min(waits):.3f}, median {statistics.median(waits):.3f}, max {max(waits):.3f}")
    assert server.process.poll() is None
