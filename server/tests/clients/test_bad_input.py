"""Bad input on raw sockets: each case gets its exception response or its
closed connection, and after each one the same server still serves another
client correctly. One server takes every case in turn (native)."""

import errno
import random
import socket
import struct
import time

import pytest

from conftest import Server, closed_by_server, connect, exchange, frame, raise_own_file_limit, read_frame

IDLE_TIMEOUT = 1.0  # --idle-timeout 1s


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    server = Server(tmp_path_factory.mktemp("server"), "0", ["--idle-timeout", "1s"])
    yield server
    assert server.stop() == 0, server.stderr_lines


def assert_serves(server):
    """A new client is answered correctly: board 0's state, a coil written
    and read back."""
    with connect(server.port) as sock:
        assert exchange(sock, bytes.fromhex("0400100001")) == bytes.fromhex("04020000")
        assert exchange(sock, bytes.fromhex("050003ff00")) == bytes.fromhex("050003ff00")
        assert exchange(sock, bytes.fromhex("0100000008")) == bytes.fromhex("010108")
        assert exchange(sock, bytes.fromhex("0500030000")) == bytes.fromhex("0500030000")


READ_ONE = bytes.fromhex("0300000001")  # holding register 0

# What is sent, and what comes back: the response PDUs in order, then
# whether the server closes the connection ("closed") or leaves it open
# ("open"). The header goes as written; a PDU alone gets a right header.
CASES = {
    "protocol id 1": (frame(READ_ONE, protocol=1), [], "closed"),
    "protocol id ffff": (frame(READ_ONE, protocol=0xFFFF), [], "closed"),
    "length 0": (frame(b"", length=0)[:6], [], "closed"),
    "length 1 (the unit id alone)": (frame(b"", length=1), [], "closed"),
    "length 255": (frame(bytes(254), length=255), [], "closed"),
    "length ffff": (frame(READ_ONE, length=0xFFFF), [], "closed"),
    # 261 bytes where the most is 260: the length field says 255.
    "frame of 261 bytes": (frame(bytes([0x10]) + bytes(253)), [], "closed"),
    # The longest frame there is, of a function outside the map: answered.
    "frame of 260 bytes": (frame(bytes([0x41]) + bytes(252)), ["c101"], "open"),
    # The length covers the function code and the address only: the PDU is
    # cut short and answered as a bad value; what follows is not a whole
    # header, and the silence after it ends the connection.
    "length too short for the bytes that follow": (frame(READ_ONE, length=4), ["8303"], "closed"),
    # The length promises 4 bytes more than ever come.
    "length too long for the bytes that follow": (frame(READ_ONE, length=10), [], "closed"),
    "a partial header, then silence": (frame(READ_ONE)[:5], [], "closed"),
    "a whole header and part of the PDU, then silence": (frame(READ_ONE)[:9], [], "closed"),
    "FC 15 byte count short of the quantity": (frame(bytes.fromhex("0f000000100100")), ["8f03"], "open"),
    "FC 16 byte count beyond the registers sent": (frame(bytes.fromhex("100000000104ffff")), ["9003"], "open"),
    "FC 5 value 0001": (frame(bytes.fromhex("0500000001")), ["8503"], "open"),
    "two requests in one segment": (frame(READ_ONE) + frame(bytes.fromhex("0400100001")), ["03020000", "04020000"],
                                    "open"),
}


@pytest.mark.parametrize("case", list(CASES))
def test_bad_frame(server, case):
    data, responses, end = CASES[case]
    with connect(server.port) as sock:
        sock.sendall(data)
        for expected in responses:
            response = read_frame(sock)
            assert response is not None, "closed before the response"
            assert response[2:4] == b"\0\0" and response[7:].hex() == expected
        if end == "closed":
            # Within the idle time-out at the latest, with a margin.
            assert closed_by_server(sock, IDLE_TIMEOUT + 4)
        else:
            assert exchange(sock, READ_ONE) == bytes.fromhex("03020000")
    assert_serves(server)


def test_a_client_that_keeps_talking_is_not_idle(server):
    """Requests every 0.1 s for twice the idle time-out: all answered."""
    with connect(server.port) as sock:
        for _ in range(int(2 * IDLE_TIMEOUT / 0.1)):
            assert exchange(sock, READ_ONE) == bytes.fromhex("03020000")
            time.sleep(0.1)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_random_bytes(server, seed):
    """Random bytes: whatever comes back is whole frames with protocol id 0,
    until the server closes the connection."""
    rng = random.Random(seed)
    with connect(server.port) as sock:
        try:
            sock.sendall(bytes(rng.randrange(256) for _ in range(4000)))
        except (BrokenPipeError, ConnectionResetError):
            pass  # closed while we were still sending
        sock.settimeout(IDLE_TIMEOUT + 4)
        data = b""
        try:
            while True:
                chunk = sock.recv(4096)
                if not chunk:
                    break
                data += chunk
        except ConnectionResetError:
            pass
        while data:
            assert len(data) >= 8 and data[2:4] == b"\0\0", data.hex()
            size = 6 + struct.unpack(">H", data[4:6])[0]
            assert 8 <= size <= 260 and len(data) >= size, data.hex()
            data = data[size:]
    assert_serves(server)


@pytest.mark.parametrize("seed", [1, 2])
def test_random_pdus_in_good_headers(server, seed):
    """Random PDUs in well-formed headers: every one is answered, with its
    transaction id and unit id, by a normal response or an exception."""
    rng = random.Random(seed)
    with connect(server.port) as sock:
        for transaction in range(300):
            pdu = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 20)))
            if rng.random() < 0.7:  # mostly functions of the map
                pdu = bytes([rng.choice([1, 2, 3, 4, 5, 6, 15, 16, 43])]) + pdu[1:]
            response = exchange(sock, pdu, transaction=transaction, unit=rng.randrange(256))
            function = pdu[0]
            assert response[0] in (function, function | 0x80), (pdu.hex(), response.hex())
            if response[0] & 0x80:
                assert len(response) == 2 and response[1] in (1, 2, 3, 0x0B), (pdu.hex(), response.hex())
    assert_serves(server)


def test_a_client_that_never_reads(server):
    """A client sends request after request and reads none: the other
    clients are served all the while, and the server's memory is not its
    to fill (it stops reading, or drops the client)."""
    flooder = connect(server.port)
    flooder.setblocking(False)
    request = frame(bytes.fromhex("0100000080"))  # 128 coils: a 23-byte response for 12 bytes
    sent = 0
    stalled_since = None
    try:
        for _ in range(400_000):
            try:
                sent += flooder.send(request * 64)
                stalled_since = None
            except BlockingIOError:
                if stalled_since is None:
                    stalled_since = time.monotonic()
                elif time.monotonic() - stalled_since > 0.5:
                    break
                time.sleep(0.01)
            except (BrokenPipeError, ConnectionResetError):
                break
            if sent > 20_000_000:
                break
        assert sent > 100_000
        assert_serves(server)
        assert_serves(server)
    finally:
        flooder.close()
    assert_serves(server)


def test_more_clients_than_max_clients(start_server):
    """The default, 64 clients at once: all served. A 65th takes the place
    of the one idle longest, past --idle-timeout, which is closed; the other
    63 are served still."""
    server = start_server("0", "--idle-timeout", "300ms")
    raise_own_file_limit(256)
    clients = [connect(server.port) for _ in range(64)]
    try:
        for sock in clients:
            assert exchange(sock, READ_ONE) == bytes.fromhex("03020000")
        # The first client is idle longest by far, past the time-out: the
        # others speak again.
        time.sleep(0.35)
        for sock in clients[1:]:
            assert exchange(sock, READ_ONE) == bytes.fromhex("03020000")
        with connect(server.port) as extra:
            assert exchange(extra, READ_ONE) == bytes.fromhex("03020000")
            assert closed_by_server(clients[0], 5)
            for sock in clients[1:]:
                assert exchange(sock, READ_ONE) == bytes.fromhex("03020000")
            assert exchange(extra, READ_ONE) == bytes.fromhex("03020000")
    finally:
        for sock in clients:
            sock.close()
