"""The web panel's HTTP API end to end: the native server with --http over
simulated boards 3 and 5, driven with http.client and a socket for the
event stream, and checked through the boards' control lines."""

import http.client
import json
import os
import re
import socket
import subprocess
import time

import pytest

from conftest import SERVER, Pymodbus, closed_by_server
from http_fixtures import shared_panel, start_panel  # noqa: F401 (fixtures)

CORS = "access-control-allow-origin"


def test_reads_every_board_and_one(start_panel):
    panel = start_panel("3,5")
    panel.server.control("inputs 3 81")
    panel.server.control("edge-state 3 24")
    status, body = panel.json("GET", "/api/boards")
    assert status == 200
    boards = body["boards"]
    assert [b["board"] for b in boards] == list(range(16))
    assert [b["state"] for b in boards] == [0 if b in (3, 5) else 6 for b in range(16)]
    no_names = {"inputs": [None] * 8, "outputs": [None] * 8}
    # A read never reads the edge state: that may clear the board's latch.
    assert boards[3] == {"board": 3, "state": 0, "inputs": 0x81, "outputs": 0, "edge_state": None,
                         "edge_state_age_ms": None, "edge_setting": {"mask": 0, "param": 0}, "labels": no_names}
    assert boards[0] == {"board": 0, "state": 6, "inputs": None, "outputs": None, "edge_state": None,
                         "edge_state_age_ms": None, "edge_setting": {"mask": 0, "param": 0}, "labels": no_names}
    # A read of one board reads it afresh.
    panel.server.control("inputs 3 0f")
    status, board = panel.json("GET", "/api/boards/3")
    assert (status, board["inputs"]) == (200, 0x0F)


def test_outputs_both_forms(start_panel):
    panel = start_panel("3,5")
    status, board = panel.json("PUT", "/api/boards/3/outputs", {"outputs": 0x5A})
    assert (status, board["outputs"]) == (200, 0x5A)
    assert panel.server.control("outputs 3") == "5a"
    # Only the masked lines change.
    status, board = panel.json("PUT", "/api/boards/3/outputs", {"mask": 0x0F, "values": 0x03})
    assert (status, board["outputs"]) == (200, 0x53)
    assert panel.server.control("outputs 3") == "53"
    assert panel.server.control("outputs 5") == "00"


def test_edge_setting(start_panel):
    panel = start_panel("3,5")
    status, board = panel.json("PUT", "/api/boards/5/edge", {"mask": 0x81, "param": 1})
    assert (status, board["edge_setting"]) == (200, {"mask": 0x81, "param": 1})
    assert panel.server.control("edge 5") == "81 01"


def test_status(start_panel):
    panel = start_panel("3,5")
    status, body = panel.json("GET", "/api/status")
    assert status == 200
    assert body["read_only"] is False and body["writes"] is True
    assert re.fullmatch(r"\d+\.\d+\.\d+", body["version"])
    if "TOBRELIO_VERSION" in os.environ:  # set by ctest, from the project's version
        assert body["version"] == os.environ["TOBRELIO_VERSION"]
    assert body["clients"]["http"] >= 1 and body["clients"]["modbus"] == 0


# method, path, body, headers (None: leave out), host, status, the error's "status"
REFUSED = [
    ("bad-json", "PUT", "/api/boards/3/outputs", "{outputs: 5}", {}, None, 400, None),
    ("out-of-range", "PUT", "/api/boards/3/outputs", {"outputs": 256}, {}, None, 400, None),
    ("unknown-member", "PUT", "/api/boards/3/edge", {"mask": 1, "param": 1, "x": 1}, {}, None, 400, None),
    ("no-board-16", "GET", "/api/boards/16", None, {}, None, 404, None),
    ("no-path", "GET", "/api/nothing", None, {}, None, 404, None),
    ("post", "POST", "/api/boards/3/outputs", {"outputs": 5}, {}, None, 405, None),
    ("preflight", "OPTIONS", "/api/boards/3/outputs", None,
     {"Origin": "http://evil.example", "Access-Control-Request-Method": "PUT",
      "Access-Control-Request-Headers": "x-tobrelio-token", "X-Tobrelio-Token": None}, None, 405, None),
    ("absent-board", "PUT", "/api/boards/7/outputs", {"outputs": 5}, {}, None, 503, 6),
    ("no-token", "PUT", "/api/boards/3/outputs", {"outputs": 5}, {"X-Tobrelio-Token": None}, None, 403, None),
    ("wrong-token", "PUT", "/api/boards/3/outputs", {"outputs": 5}, {"X-Tobrelio-Token": "0" * 32}, None, 403,
     None),
    ("other-site", "PUT", "/api/boards/3/outputs", {"outputs": 5}, {"Origin": "http://evil.example"}, None, 403,
     None),
    ("null-origin", "PUT", "/api/boards/3/edge", {"mask": 1, "param": 1}, {"Origin": "null"}, None, 403, None),
    ("rebound-name", "GET", "/api/boards/3", None, {}, "evil.example:{port}", 421, None),
    ("rebound-write", "PUT", "/api/boards/3/outputs", {"outputs": 5}, {}, "evil.example:{port}", 421, None),
    ("other-port", "GET", "/", None, {}, "127.0.0.1:1", 421, None),
    ("no-host", "GET", "/api/status", None, {}, False, 400, None),
    ("too-large", "PUT", "/api/boards/3/outputs", "{" + " " * 5000 + "}", {}, None, 413, None),
]


@pytest.mark.parametrize("row", REFUSED, ids=[row[0] for row in REFUSED])
def test_refused(shared_panel, row):
    _, method, path, body, headers, host, status, board_status = row
    panel = shared_panel
    if isinstance(host, str):
        host = host.format(port=panel.port)
    response = panel.request(method, path, body, headers=headers, host=host)
    assert response.status == status, response
    assert response.headers["content-type"] == "application/json"
    assert CORS not in response.headers
    error = json.loads(response.body)
    assert set(error) == {"error", "status"} and error["error"]
    assert error["status"] == board_status
    if status == 405:
        assert response.headers["allow"] == "PUT"
    # Nothing reached the boards.
    assert panel.server.control("outputs 3") == "00"
    assert panel.server.control("edge 3") == "00 00"


@pytest.mark.parametrize("host", ["127.0.0.1:{port}", "localhost:{port}", "LOCALHOST:{port}"])
def test_hosts_served(shared_panel, host):
    response = shared_panel.request("GET", "/api/status", host=host.format(port=shared_panel.port))
    assert response.status == 200


def test_panel_files(shared_panel):
    page = shared_panel.request("GET", "/")
    assert page.headers["content-type"] == "text/html; charset=utf-8"
    assert b"%TOBRELIO_TOKEN%" not in page.body
    for header, value in [
        ("x-content-type-options", "nosniff"),
        ("referrer-policy", "no-referrer"),
        ("cache-control", "no-store"),
    ]:
        assert page.headers[header] == value
    policy = page.headers["content-security-policy"]
    assert "frame-ancestors 'none'" in policy and "script-src 'self'" in policy
    for path, kind in [("/panel.js", "text/javascript"), ("/panel.css", "text/css"),
                       ("/api/openapi.json", "application/json")]:
        response = shared_panel.request("GET", path)
        assert response.status == 200, path
        assert response.headers["content-type"].startswith(kind), path
        assert response.headers["cache-control"] == "no-store"
        assert CORS not in response.headers


def test_own_origin_writes(start_panel):
    panel = start_panel("3,5")
    status, board = panel.json("PUT", "/api/boards/3/outputs", {"outputs": 7},
                               headers={"Origin": f"http://{panel.host}"})
    assert (status, board["outputs"]) == (200, 7)
    assert panel.server.control("outputs 3") == "07"


def test_read_only(start_panel):
    panel = start_panel("3,5", "--read-only")
    status, body = panel.json("PUT", "/api/boards/3/outputs", {"outputs": 1})
    assert status == 403
    assert panel.server.control("outputs 3") == "00"
    status, body = panel.json("GET", "/api/status")
    assert (body["read_only"], body["writes"]) == (True, False)


def test_exposed_listener_refuses_writes(start_panel):
    panel = start_panel("3,5", "--http", "0.0.0.0:0")
    warning = (f"tobrelio-server: warning: HTTP writes are refused on 0.0.0.0:{panel.port}: it is not a "
               "loopback address and no --http-token-file is given")
    assert warning in panel.server.stderr_lines
    status, _ = panel.json("PUT", "/api/boards/3/outputs", {"outputs": 1})
    assert status == 403
    assert panel.server.control("outputs 3") == "00"
    status, body = panel.json("GET", "/api/status")
    assert body["writes"] is False


def test_token_file(start_panel, tmp_path):
    secret = tmp_path / "token"
    secret.write_text("  this-is-the-plant-token-0042 \n")
    panel = start_panel("3,5", "--http", "0.0.0.0:0", "--http-token-file", str(secret))
    assert not [line for line in panel.server.stderr_lines if "warning: HTTP" in line]
    # The page, which anyone who reaches the server loads, does not carry it.
    assert panel.token == ""
    assert b"this-is-the-plant-token" not in panel.request("GET", "/").body
    status, _ = panel.json("PUT", "/api/boards/3/outputs", {"outputs": 9},
                           headers={"X-Tobrelio-Token": "this-is-the-plant-token-0042"})
    assert status == 200
    assert panel.server.control("outputs 3") == "09"


def test_short_token_file_refused(tmp_path):
    secret = tmp_path / "token"
    secret.write_text("short\n")
    done = subprocess.run([SERVER, "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0", "--http-token-file",
                           str(secret)], capture_output=True, text=True, timeout=30,
                          env=dict(os.environ, TOBRELIO_SIM_BOARDS="3"))
    assert done.returncode == 1
    assert "shorter than 16 characters" in done.stderr


def test_allow_closes_others(start_panel):
    panel = start_panel("3,5", "--allow", "10.0.0.0/8")
    # The panel's own page needs a client that is let in; this one is not.
    sock = socket.create_connection(("127.0.0.1", panel.port), timeout=5)
    sock.sendall(f"GET /api/status HTTP/1.1\r\nHost: {panel.host}\r\n\r\n".encode())
    assert closed_by_server(sock)
    sock.close()


def test_header_too_large(shared_panel):
    response = shared_panel.request("GET", "/api/status", headers={"X-Filler": "x" * 9000})
    assert response.status == 431


def test_events_show_input_changes(start_panel):
    panel = start_panel("3,5", "--http-poll", "20ms")
    stream = panel.events()
    try:
        assert stream.status == 200
        assert stream.headers["content-type"] == "text/event-stream"
        assert stream.headers["cache-control"] == "no-store"
        boards, clients = stream.first()
        assert sorted(boards) == list(range(16))
        assert boards[3]["state"] == 0 and boards[7]["state"] == 6
        assert clients["http"] >= 1
        panel.server.control("inputs 3 81")
        board = stream.board_event(lambda b: b["board"] == 3 and b["inputs"] == 0x81)
        assert board is not None, "no event for board 3's inputs"
        assert board["state"] == 0
        panel.server.control("unplug 5")
        board = stream.board_event(lambda b: b["board"] == 5 and b["state"] != 0)
        assert board is not None and board["inputs"] is None and board["outputs"] is None
    finally:
        stream.close()


def test_events_show_modbus_writes(start_panel):
    panel = start_panel("3,5")
    stream = panel.events()
    client = Pymodbus(panel.server.port)
    try:
        stream.first()
        assert client.write("coils", 8 * 3 + 1, 1) is None  # board 3, output line 1
        board = stream.board_event(lambda b: b["board"] == 3 and b["outputs"] == 0x02)
        assert board is not None, "no event for the Modbus write"
        # And a write over HTTP, as the panel's own.
        panel.json("PUT", "/api/boards/5/outputs", {"outputs": 0x80})
        assert stream.board_event(lambda b: b["board"] == 5 and b["outputs"] == 0x80) is not None
    finally:
        client.close()
        stream.close()


def test_stream_limit(start_panel):
    panel = start_panel("3")
    # Eight from one address, 32 in all: a client of its own is not kept
    # from its stream by another that opened many.
    streams = [panel.events() for _ in range(8)]
    try:
        assert all(s.status == 200 for s in streams)
        extra = panel.events()
        assert extra.status == 503
        extra.close()
        streams += [panel.events(f"127.0.0.{2 + n // 8}") for n in range(24)]
        assert all(s.status == 200 for s in streams)
        extra = panel.events("127.0.0.9")
        assert extra.status == 503
        extra.close()
        streams.pop().close()
        # The server sees the close soon; a new stream then has a place.
        deadline = time.monotonic() + 10
        while True:
            late = panel.events("127.0.0.9")
            if late.status == 200:
                streams.append(late)
                break
            late.close()
            assert time.monotonic() < deadline, "no place for a stream after one closed"
            time.sleep(0.05)
    finally:
        for stream in streams:
            stream.close()


def busy(sock):
    """Whether the server answered a connection it refused with a 503 and
    Retry-After, and closed it."""
    received = b""
    sock.settimeout(5)
    try:
        while True:
            chunk = sock.recv(4096)
            if not chunk:
                break
            received += chunk
    except (socket.timeout, ConnectionResetError):
        return False
    head = received.split(b"\r\n\r\n", 1)[0].decode()
    return head.startswith("HTTP/1.1 503 ") and "\r\nRetry-After: 1" in head


def test_connection_limit(start_panel):
    panel = start_panel("3")

    def hold(source, count):
        return [socket.create_connection(("127.0.0.1", panel.port), timeout=5, source_address=(source, 0))
                for _ in range(count)]

    def served(source):
        connection = http.client.HTTPConnection("127.0.0.1", panel.port, timeout=10, source_address=(source, 0))
        try:
            connection.request("GET", "/api/status")
            return connection.getresponse().status == 200
        finally:
            connection.close()

    # 64 from one address, none idle (they have not sent their request yet):
    # the next from there is told to come back; another address is served.
    held = hold("127.0.0.1", 64)
    try:
        extra = hold("127.0.0.1", 1)[0]
        assert busy(extra)
        extra.close()
        assert served("127.0.0.2")
        # 128 in all: then another address waits too.
        held += hold("127.0.0.2", 64)
        extra = hold("127.0.0.3", 1)[0]
        assert busy(extra)
        extra.close()
        held.pop().close()
        deadline = time.monotonic() + 10
        while True:
            try:
                if served("127.0.0.3"):
                    break
            except (ConnectionError, http.client.RemoteDisconnected):
                pass
            assert time.monotonic() < deadline, "no place for a connection after one closed"
            time.sleep(0.05)
        # A run of refusals is told once.
        assert len([line for line in panel.server.stderr_lines if "refusing HTTP clients" in line]) == 1
    finally:
        for sock in held:
            sock.close()


def test_idle_keep_alive_makes_room(start_panel):
    """At the limit, the connection idle longest between requests is closed
    for a newcomer, and no connection in the middle of a request."""
    panel = start_panel("3")
    idle = []
    for n in range(64):
        connection = http.client.HTTPConnection("127.0.0.1", panel.port, timeout=10,
                                                source_address=(f"127.0.1.{1 + n // 32}", 0))
        connection.request("GET", "/api/status")
        connection.getresponse().read()
        idle.append(connection)
    stalled = [socket.create_connection(("127.0.0.1", panel.port), timeout=5) for _ in range(64)]
    try:
        for sock in stalled:
            sock.sendall(f"GET /api/status HTTP/1.1\r\nHost: {panel.host}\r\n".encode())
        newcomer = http.client.HTTPConnection("127.0.0.1", panel.port, timeout=10, source_address=("127.0.2.1", 0))
        newcomer.request("GET", "/api/status")
        assert newcomer.getresponse().status == 200
        newcomer.close()
        # The first idle one went; the stalled ones are all still there.
        assert closed_by_server(idle[0].sock)
        for sock in stalled:
            sock.setblocking(False)
            try:
                assert sock.recv(1) != b"", "a connection in the middle of a request was closed for room"
            except BlockingIOError:
                pass
    finally:
        for connection in idle:
            connection.close()
        for sock in stalled:
            sock.close()


def test_keep_alive(shared_panel):
    connection = http.client.HTTPConnection("127.0.0.1", shared_panel.port, timeout=10)
    try:
        for path in ("/api/status", "/api/boards/3", "/panel.css"):
            connection.request("GET", path)
            response = connection.getresponse()
            response.read()
            assert response.status == 200, path
            assert response.getheader("connection") != "close"
    finally:
        connection.close()


def test_half_sent_requests_hold_nothing(shared_panel):
    stalled = [socket.create_connection(("127.0.0.1", shared_panel.port), timeout=5) for _ in range(8)]
    try:
        for sock in stalled:
            sock.sendall(f"PUT /api/boards/3/outputs HTTP/1.1\r\nHost: {shared_panel.host}\r\nContent-Le".encode())
        assert shared_panel.request("GET", "/api/boards/3").status == 200
    finally:
        for sock in stalled:
            sock.close()


def test_ipv6_listener(start_panel):
    if not socket.has_ipv6:
        pytest.skip("no IPv6")
    panel = start_panel("3", "--http", "[::1]:0")
    assert panel.address == "[::1]"

    def status(host):
        connection = http.client.HTTPConnection("::1", panel.port, timeout=10)
        try:
            connection.putrequest("GET", "/api/status", skip_host=True)
            connection.putheader("Host", host)
            connection.endheaders()
            return connection.getresponse().status
        finally:
            connection.close()

    assert status(f"[::1]:{panel.port}") == 200
    assert status(f"localhost:{panel.port}") == 200
    assert status(f"127.0.0.1:{panel.port}") == 421
