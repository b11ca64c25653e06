"""Every connection the server closes is closed from the client's point of
view: gone within a second of the server's line that says so (two under Wine), whatever the
reason (a stalled frame, a response nobody takes, an eviction, a refusal,
a stop). Natively and under Wine (the same file): Wine's sockets keep a
connection open while a write of the server's is outstanding, unless the
server cancels it. What is checked is the client's socket, not the log."""

import re
import select
import signal
import socket
import subprocess
import time

import pytest

from conftest import KIND, connect, exchange, frame

READ_STATE = bytes.fromhex("0400100001")  # board 0's state register
STATE_OK = bytes.fromhex("04020000")
# Seconds after the server's line. Under Wine the close reaches the system
# through the Wine server, and on a machine busy with other tests it took
# longer than a second about one time in six (within two in every run).
GONE_WITHIN = 2.0 if KIND == "wine" else 1.0


def gone(sock, timeout):
    """Whether the client's socket sees the end of the connection (the
    server's FIN or a reset) within `timeout` seconds, without reading."""
    poller = select.poll()
    poller.register(sock, select.POLLERR | select.POLLHUP | select.POLLRDHUP)
    return bool(poller.poll(timeout * 1000))


def never_reading(port):
    """A client that sends requests and reads nothing, until the server
    stops reading them: its responses fill both sides' buffers, and a
    write of the server's waits for this client."""
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect(("127.0.0.1", port))
    sock.setblocking(False)
    requests = frame(bytes.fromhex("0100000080")) * 64  # 128 coils each
    pending = requests
    stalled_since = None
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            pending = pending[sock.send(pending):] or requests
            stalled_since = None
        except BlockingIOError:
            now = time.monotonic()
            stalled_since = stalled_since or now
            if now - stalled_since > 0.3:
                return sock
            time.sleep(0.01)
    raise AssertionError("the server read on and on")


def logged(server, pattern, timeout=10):
    line = server.stderr_line(pattern, timeout)
    assert line is not None, f"no line {pattern!r}: {server.stderr_lines[-5:]}"
    return time.monotonic()


def stalled_frame(server):
    sock = connect(server.port)
    sock.sendall(frame(READ_STATE)[:5])
    return sock, re.escape(sock.getsockname()[0]) + f":{sock.getsockname()[1]}\\b.*idle time-out"


def unread_responses(server):
    sock = never_reading(server.port)
    return sock, f":{sock.getsockname()[1]}\\b.*idle time-out"


def evicted(server):
    sock = connect(server.port)
    assert exchange(sock, READ_STATE) == STATE_OK
    time.sleep(1.2)  # past --idle-timeout: its place may go to a newcomer
    newcomer = connect(server.port)
    assert exchange(newcomer, READ_STATE) == STATE_OK
    evicted.newcomer = newcomer
    return sock, f":{sock.getsockname()[1]}\\b.*evicted"


CASES = {"a stalled frame": stalled_frame, "a response nobody takes": unread_responses, "an eviction": evicted}


@pytest.mark.parametrize("case", list(CASES))
def test_a_closed_connection_is_gone_for_its_client(start_server, case):
    server = start_server("0", "--idle-timeout", "1s", "--max-clients", "1", "--verbose")
    sock, pattern = CASES[case](server)
    try:
        seen = logged(server, pattern)
        assert gone(sock, GONE_WITHIN + (time.monotonic() - seen)), f"{case}: the client is still connected"
    finally:
        sock.close()
        newcomer = getattr(evicted, "newcomer", None)
        if newcomer is not None:
            newcomer.close()
            evicted.newcomer = None


def refused_socket(port):
    """A raw socket that sends its request at once: its read must end with
    an end of file, not raise a reset."""
    with connect(port) as newcomer:
        newcomer.sendall(frame(READ_STATE))
        newcomer.settimeout(2 * GONE_WITHIN)
        try:
            data = newcomer.recv(100)
        except ConnectionResetError:
            return "a reset"
        except socket.timeout:
            return "neither served nor refused"
        return None if data == b"" else f"bytes {data.hex()}"


def refused_pymodbus(port):
    from pymodbus.client import ModbusTcpClient

    client = ModbusTcpClient("127.0.0.1", port=port, timeout=2 * GONE_WITHIN, retries=0)
    try:
        assert client.connect()
        try:
            response = client.read_input_registers(16, 1, slave=1)
        except Exception as error:  # the refusal, as pymodbus reports it
            return None if "unexpectedly closed" in str(error) else f"{type(error).__name__}: {error}"
        return f"served: {response}"
    finally:
        client.close()


def refused_mbpoll(port):
    """mbpoll under strace: libmodbus reports an end of file and a reset
    alike, so its last read of the socket tells them apart."""
    done = subprocess.run(["strace", "-e", "trace=recvfrom", "-e", "signal=none", "mbpoll", "-m", "tcp", "-0", "-1",
                           "-t", "3", "-r", "16", "-c", "1", "-o", "1", "-p", str(port), "127.0.0.1"],
                          capture_output=True, text=True, timeout=30)
    reads = [line for line in done.stderr.splitlines() if line.startswith("recvfrom(")]
    if done.returncode == 0:
        return f"served: {done.stdout}"
    if not reads:
        return f"no read: {done.stderr[-300:]}"
    return None if re.search(r"= 0$", reads[-1]) else f"last read {reads[-1]}"


REFUSED = {"socket": refused_socket, "pymodbus": refused_pymodbus, "mbpoll": refused_mbpoll}


@pytest.mark.parametrize("client", list(REFUSED))
def test_a_refused_client_gets_a_fin(start_server, client):
    """The one place holds a client that spoke a moment ago; the newcomer
    sends a request at once and sees the server's end of file, not a
    reset, three times over."""
    server = start_server("0", "--max-clients", "1", "--verbose")
    with connect(server.port) as holder:
        assert exchange(holder, READ_STATE) == STATE_OK
        for _ in range(3):
            problem = REFUSED[client](server.port)
            assert problem is None, f"{client}: {problem}"
        assert exchange(holder, READ_STATE) == STATE_OK


def test_a_stop_with_clients_that_never_read_is_quick(start_server):
    """Five clients whose responses the server cannot hand over: SIGINT ends
    the server within 2 s, and each client's connection is gone."""
    server = start_server("0", "--verbose")
    clients = [never_reading(server.port) for _ in range(5)]
    try:
        start = time.monotonic()
        server.process.send_signal(signal.SIGINT)
        server.process.wait(timeout=30)
        took = time.monotonic() - start
        assert server.process.returncode == 0, server.stderr_lines[-5:]
        assert took < 2.0, f"the server took {took:.1f} s to stop"
        assert all(gone(sock, GONE_WITHIN) for sock in clients), "a client is still connected"
    finally:
        for sock in clients:
            sock.close()
