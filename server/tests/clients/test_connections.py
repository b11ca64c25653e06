"""How the server keeps its connections, on raw sockets (native server):
an idle connection is kept for good, --idle-timeout bounds only a frame
that stops halfway and a response nobody takes, a full house makes room by
closing the connection idle longest once it has been idle for longer than
--idle-timeout, and otherwise refuses a newcomer, with a clean close.
TCP keep-alive finds the peers that vanished without a word."""

import re
import select
import socket
import subprocess
import time

import pytest

from conftest import closed_by_server, connect, exchange, frame, read_frame

READ_STATE = bytes.fromhex("0400130001")  # board 3's state register: 0, open
STATE_OK = bytes.fromhex("04020000")
READ_INPUTS = bytes.fromhex("0200180008")  # board 3's input lines


def address_of(sock):
    host, port = sock.getsockname()[:2]
    return f"{host}:{port}"


def test_an_idle_connection_is_kept(start_server):
    """Three idle time-outs of silence, from a connection that has never
    sent anything and from one between two requests: both still answered."""
    server = start_server("3", "--idle-timeout", "1s")
    never, between = connect(server.port), connect(server.port)
    try:
        assert exchange(between, READ_STATE) == STATE_OK
        assert not closed_by_server(never, 3.0)
        assert not closed_by_server(between, 0.1)
        for sock in (never, between):
            assert exchange(sock, READ_STATE) == STATE_OK
    finally:
        never.close()
        between.close()


# Frames that stop halfway: the bytes sent before the silence.
PARTIAL = {
    "part of a header": frame(READ_STATE)[:5],
    "a header and part of its PDU": frame(READ_STATE)[:9],
    "a whole request, then half of the next": frame(READ_STATE) + frame(READ_STATE)[:4],
}


@pytest.mark.parametrize("case", list(PARTIAL))
def test_a_frame_that_stops_halfway_is_closed_after_the_idle_timeout(start_server, case):
    server = start_server("3", "--idle-timeout", "1s")
    with connect(server.port) as sock:
        sock.sendall(PARTIAL[case])
        if case.startswith("a whole request"):
            response = read_frame(sock)
            assert response is not None and response[7:] == STATE_OK
        # Not before the time-out (1 s), and within it and a margin.
        assert not closed_by_server(sock, 0.5)
        assert closed_by_server(sock, 0.5 + 2.5)
    with connect(server.port) as sock:
        assert exchange(sock, READ_STATE) == STATE_OK


def test_the_idle_timeout_runs_from_the_last_byte(start_server):
    """--idle-timeout 3s bounds a stall, not a frame: a client that sends
    its request a byte every 0.5 s (6 s for 12 bytes) is answered, and one
    that stops after 4 bytes is closed about 3 s after its last byte."""
    server = start_server("3", "--idle-timeout", "3s")
    request = frame(READ_STATE)
    with connect(server.port) as trickling, connect(server.port) as stopping:
        stopping.sendall(request[:4])
        stopped = time.monotonic()
        for byte in request:
            trickling.sendall(bytes([byte]))
            time.sleep(0.5)
        response = read_frame(trickling, timeout=2)
        assert response is not None, "the trickling client was cut"
        assert response[7:] == STATE_OK
        assert closed_by_server(stopping, max(0.1, 3.0 + 1.5 - (time.monotonic() - stopped)))
        assert time.monotonic() - stopped >= 2.9, "closed before the idle time-out had passed"


def test_a_request_in_two_pieces_waits_for_its_board_past_the_idle_timeout(start_server):
    """The frame's time-out ends when the frame is whole: a request sent in
    two pieces to a silent board, with --board-timeout longer than
    --idle-timeout, is answered with 0x0B, not cut."""
    server = start_server("3", "--idle-timeout", "300ms", "--board-timeout", "1s")
    with connect(server.port) as sock:
        assert exchange(sock, READ_STATE) == STATE_OK
        server.control("silent 3 on")
        request = frame(READ_INPUTS, transaction=7)
        sock.sendall(request[:5])
        time.sleep(0.1)
        sock.sendall(request[5:])
        response = read_frame(sock, timeout=5)
        assert response is not None, "the client was cut while its board was asked"
        assert response[:2] == b"\x00\x07" and response[7:] == bytes.fromhex("820b")


def hung_up(sock, timeout):
    """Whether the server ends the connection (a reset, or its FIN) within
    `timeout` seconds, seen without reading anything."""
    poller = select.poll()
    poller.register(sock, select.POLLERR | select.POLLHUP | select.POLLRDHUP)
    return bool(poller.poll(timeout * 1000))


def test_a_response_nobody_takes_is_closed_after_the_idle_timeout(start_server):
    """The client sends requests and reads nothing: once the server can no
    longer hand its responses over, the time-out runs."""
    server = start_server("3", "--idle-timeout", "1s")
    sock = socket.socket()
    # Small buffers on this side: the responses back up after a few hundred.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect(("127.0.0.1", server.port))
    sock.setblocking(False)
    request = frame(bytes.fromhex("0100000080")) * 64  # 128 coils each
    stalled_since = None
    try:
        while True:
            try:
                sock.send(request)
                stalled_since = None
            except BlockingIOError:
                now = time.monotonic()
                stalled_since = stalled_since or now
                if now - stalled_since > 0.3:
                    break
                time.sleep(0.01)
        # The server stopped reading: its responses are unread. Within the
        # time-out and a margin it gives up on the client. Looked for without
        # reading: a read would take responses, and the server would go on
        # with the requests still queued for it.
        assert hung_up(sock, 1.0 + 3.0)
    finally:
        sock.close()
    with connect(server.port) as other:
        assert exchange(other, READ_STATE) == STATE_OK


# --max-clients 2: the first two clients connect (a, then b), the ones
# listed speak in turn (a request answered each), then, once both have been
# silent for longer than --idle-timeout, a third connects. The one idle
# longest makes room for it; idle since its connection for a client that has
# not spoken.
EVICTION = [
    (("a", "b"), "a"),
    (("b", "a"), "b"),
    (("b",), "a"),
    (("a",), "b"),
    ((), "a"),
]


@pytest.mark.parametrize("spoke,closed", EVICTION, ids=["a,b", "b,a", "b", "a", "none"])
def test_a_full_house_makes_room_by_closing_the_client_idle_longest(start_server, spoke, closed):
    server = start_server("3", "--max-clients", "2", "--idle-timeout", "300ms", "--verbose")
    clients = {"a": connect(server.port)}
    time.sleep(0.05)
    clients["b"] = connect(server.port)
    try:
        for name in spoke:
            time.sleep(0.05)
            assert exchange(clients[name], READ_STATE) == STATE_OK
        time.sleep(0.35)
        evicted = address_of(clients[closed])
        start = time.monotonic()
        clients["c"] = connect(server.port)
        assert exchange(clients["c"], READ_STATE) == STATE_OK
        assert time.monotonic() - start < 1.0, "the newcomer waited for its place"
        assert closed_by_server(clients[closed], 2), f"{closed} was not closed"
        kept = "b" if closed == "a" else "a"
        assert exchange(clients[kept], READ_STATE) == STATE_OK
        assert exchange(clients["c"], READ_STATE) == STATE_OK
        why = server.stderr_line(re.escape(evicted) + r"\b.*(idle|max-clients)")
        assert why is not None, f"no line for the client closed to make room: {server.stderr_lines}"
        assert server.stderr_line(re.escape(address_of(clients[kept])) + r"\b.*(idle|max-clients)", 0) is None
    finally:
        for sock in clients.values():
            sock.close()


def refused_cleanly(sock, timeout=1.0):
    """Whether the server closes `sock` with a FIN (end of file, no reset),
    before sending anything, within `timeout` seconds."""
    sock.settimeout(timeout)
    try:
        assert sock.recv(100) == b"", "the refused client got bytes"
    except ConnectionResetError:
        pytest.fail("the refused client got a reset, not a clean close")
    except socket.timeout:
        pytest.fail(f"the client was neither served nor refused within {timeout} s")
    return True


# Before the newcomer comes: what each of the two clients in place does
# (silent since its connection, or a request answered a moment ago), and
# whether the newcomer sends a request at once, as most clients do. Neither
# has been idle for --idle-timeout: the newcomer is refused, with a FIN even
# when its request is still unread, and both keep their places.
RECENT = {
    "both just connected": ((), False),
    "both just answered": (("a", "b"), False),
    "one answered, one connected, a request from the newcomer": (("b",), True),
    "both just answered, a request from the newcomer": (("a", "b"), True),
}


@pytest.mark.parametrize("case", list(RECENT))
def test_a_full_house_of_recent_clients_refuses_a_newcomer_cleanly(start_server, case):
    spoke, newcomer_asks = RECENT[case]
    server = start_server("3", "--max-clients", "2", "--idle-timeout", "5s", "--verbose")
    clients = {"a": connect(server.port), "b": connect(server.port)}
    try:
        for name in spoke:
            assert exchange(clients[name], READ_STATE) == STATE_OK
        with connect(server.port) as newcomer:
            if newcomer_asks:
                newcomer.sendall(frame(READ_STATE))
            refused_address = address_of(newcomer)
            assert refused_cleanly(newcomer)
        assert server.stderr_line(re.escape(refused_address) + r"\b.*refused") is not None, server.stderr_lines
        for name, sock in clients.items():
            assert exchange(sock, READ_STATE) == STATE_OK, f"{name} lost its place"
        assert server.stderr_line("evicted", 0) is None, server.stderr_lines
    finally:
        for sock in clients.values():
            sock.close()


def test_a_house_of_busy_clients_refuses_a_newcomer_cleanly(start_server):
    """Both places hold a client waiting on a silent board: a third is
    refused with a plain close (FIN, no reset) and a line on standard error.
    Once the answers (0x0B) are out and the two have been idle for longer
    than --idle-timeout, they make room."""
    server = start_server("3", "--max-clients", "2", "--board-timeout", "2s", "--idle-timeout", "500ms",
                          "--verbose")
    a, b = connect(server.port), connect(server.port)
    try:
        assert exchange(a, READ_STATE) == STATE_OK
        assert exchange(b, READ_STATE) == STATE_OK
        server.control("silent 3 on")
        before = server.requests([3])[3]
        a.sendall(frame(READ_INPUTS, transaction=1))
        deadline = time.monotonic() + 1
        while server.requests([3])[3] == before and time.monotonic() < deadline:
            time.sleep(0.01)
        b.sendall(frame(READ_INPUTS, transaction=2))
        time.sleep(0.2)
        # a's exchange began at most about 0.2 s ago and lasts 2 s.
        with connect(server.port) as refused:
            refused_address = address_of(refused)
            assert refused_cleanly(refused)
        why = server.stderr_line(re.escape(refused_address) + r"\b.*refused")
        assert why is not None, f"no line for the refused client: {server.stderr_lines}"
        for sock, transaction in ((a, 1), (b, 2)):
            response = read_frame(sock, timeout=6)
            assert response is not None, "a client waiting for the board was closed"
            assert response[:2] == transaction.to_bytes(2, "big") and response[7:] == bytes.fromhex("820b")
        server.control("silent 3 off")
        time.sleep(0.6)
        with connect(server.port) as newcomer:
            assert exchange(newcomer, READ_STATE)[0] == 0x04
    finally:
        a.close()
        b.close()


def test_keepalive_is_on_for_every_accepted_connection(start_server):
    server = start_server("3")
    clients = [connect(server.port) for _ in range(3)]
    try:
        for sock in clients:
            assert exchange(sock, READ_STATE) == STATE_OK
        listing = subprocess.run(
            ["ss", "-tnoH", "state", "established", f"( sport = :{server.port} )"],
            capture_output=True,
            text=True,
            check=True,
        ).stdout
        accepted = {}
        for line in listing.splitlines():
            peer = line.split()[3]
            accepted[peer] = "timer:(keepalive" in line
        assert accepted == {address_of(sock): True for sock in clients}, listing
    finally:
        for sock in clients:
            sock.close()
