"""The board server's HTTP/1.1 as RFC 9110 and RFC 9112 ask, seen through
clients we did not write: raw sockets, where a client library would tidy
the request up, and curl. Each request that must be refused would change
the outputs of board 3 if it were taken."""

import json
import socket
import subprocess
import time

import pytest

from http_fixtures import shared_panel, start_panel  # noqa: F401 (fixtures)


def raw(panel, data, timeout=10):
    """Sends `data` on a connection of its own and reads until the server
    closes it or `timeout` passes: (everything received, closed)."""
    sock = socket.create_connection(("127.0.0.1", panel.port), timeout=timeout)
    try:
        sock.sendall(data)
        received, closed = b"", False
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = sock.recv(65536)
            except socket.timeout:
                break
            except ConnectionResetError:
                closed = True
                break
            if not chunk:
                closed = True
                break
            received += chunk
        return received, closed
    finally:
        sock.close()


def statuses(received):
    """The status codes of the responses in `received`, in order."""
    return [int(line.split()[1]) for line in received.decode(errors="replace").split("\r\n")
            if line.startswith("HTTP/1.1 ")]


def put_outputs(panel, value, extra=""):
    body = json.dumps({"outputs": value})
    return (f"PUT /api/boards/3/outputs HTTP/1.1\r\nHost: {panel.host}\r\nX-Tobrelio-Token: {panel.token}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n{extra}\r\n{body}").encode()


# A GET whose framing the server cannot be sure of, and a whole PUT behind it
# in the same packet: taking the GET as bodiless would run the PUT, as a
# proxy in front, which reads the framing otherwise, would never expect.
FRAMINGS = [
    ("unknown", "Transfer-Encoding: xchunked\r\n"),
    ("chunked-not-final", "Transfer-Encoding: chunked, gzip\r\n"),
    ("unknown-before-chunked", "Transfer-Encoding: gzip, chunked\r\n"),
    ("chunked-twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"),
    ("with-length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"),
    ("identity", "Transfer-Encoding: identity\r\n"),
]


@pytest.mark.parametrize("framing", [f[1] for f in FRAMINGS], ids=[f[0] for f in FRAMINGS])
def test_unknown_transfer_encoding(shared_panel, framing):
    panel = shared_panel
    smuggled = put_outputs(panel, 0x55)
    request = f"GET /api/status HTTP/1.1\r\nHost: {panel.host}\r\n{framing}\r\n".encode()
    received, closed = raw(panel, request + smuggled)
    assert statuses(received) == [400], received
    assert closed, "the connection stays open after a request whose length is unknown"
    assert panel.server.control("outputs 3") == "00"


def test_chunked_body_taken(start_panel):
    panel = start_panel("3")
    body = json.dumps({"outputs": 0x21}).encode()
    chunked = b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body)
    request = (f"PUT /api/boards/3/outputs HTTP/1.1\r\nHost: {panel.host}\r\nX-Tobrelio-Token: {panel.token}\r\n"
               "Content-Type: application/json\r\nTransfer-Encoding: Chunked\r\nConnection: close\r\n\r\n").encode()
    received, closed = raw(panel, request + chunked)
    assert statuses(received) == [200], received
    assert panel.server.control("outputs 3") == "21"


@pytest.mark.parametrize("path", ["/", "/panel.js", "/api/status", "/api/boards/3", "/api/boards", "/api/labels",
                                  "/api/openapi.json", "/api/events"])
def test_head_as_get(shared_panel, path):
    """The header a GET gets, its length among it, and not a byte of body:
    the next response on the connection follows at once."""
    panel = shared_panel
    head, _ = raw(panel, f"HEAD {path} HTTP/1.1\r\nHost: {panel.host}\r\n\r\n"
                         f"GET /api/status HTTP/1.1\r\nHost: {panel.host}\r\nConnection: close\r\n\r\n".encode())
    header, _, rest = head.partition(b"\r\n\r\n")
    assert header.startswith(b"HTTP/1.1 200 "), head
    assert rest.startswith(b"HTTP/1.1 200 "), f"HEAD {path} sent a body: {rest[:80]!r}"
    fields = {k.lower(): v.strip() for k, _, v in (line.partition(":") for line in header.decode().split("\r\n")[1:])}
    if path != "/api/events":
        get = panel.request("GET", path)
        assert fields["content-type"] == get.headers["content-type"]
        if path not in ("/api/status", "/api/boards", "/api/boards/3"):  # these change from one request to the next
            assert int(fields["content-length"]) == len(get.body)
    else:
        assert fields["content-type"] == "text/event-stream"


def test_head_with_curl(shared_panel):
    done = subprocess.run(["curl", "-sS", "-I", f"http://{shared_panel.host}/"], capture_output=True, text=True,
                          timeout=30)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("HTTP/1.1 200 "), done.stdout
    assert "content-type: text/html" in done.stdout.lower()


@pytest.mark.parametrize("hosts", [0, 2], ids=["no-host", "two-hosts"])
def test_host_must_be_one(shared_panel, hosts):
    panel = shared_panel
    extra = "".join(f"Host: {panel.host}\r\n" for _ in range(hosts))
    request = put_outputs(panel, 0x44).replace(f"Host: {panel.host}\r\n".encode(), extra.encode())
    received, _ = raw(panel, request.replace(b"HTTP/1.1\r\n", b"HTTP/1.1\r\nConnection: close\r\n", 1))
    assert statuses(received) == [400], received
    assert panel.server.control("outputs 3") == "00"


@pytest.mark.parametrize("body", ['{"outputs": 5, "outputs": 6}', '{"mask": 255, "values": 1, "values": 2}'],
                         ids=["outputs", "values"])
def test_repeated_json_member(shared_panel, body):
    response = shared_panel.request("PUT", "/api/boards/3/outputs", body)
    assert response.status == 400, response
    assert "more than once" in json.loads(response.body)["error"]
    assert shared_panel.server.control("outputs 3") == "00"


@pytest.mark.parametrize("order", ["own-first", "foreign-first"])
def test_two_origins_are_not_none(shared_panel, order):
    """The panel's Origin beside a foreign one, with the right token: a
    server that takes two Origins for none would let this write."""
    panel = shared_panel
    origins = [f"http://{panel.host}", "http://evil.example"]
    if order == "foreign-first":
        origins.reverse()
    extra = "".join(f"Origin: {origin}\r\n" for origin in origins) + "Connection: close\r\n"
    received, _ = raw(panel, put_outputs(panel, 0x66, extra))
    assert statuses(received) == [403], received
    assert panel.server.control("outputs 3") == "00"
    # One Origin, the panel's own, with the token: written.
    received, _ = raw(panel, put_outputs(panel, 0, f"Origin: http://{panel.host}\r\nConnection: close\r\n"))
    assert statuses(received) == [200], received


def test_wildcard_url_opens(start_panel):
    panel = start_panel("3", "--http", "0.0.0.0:0")
    assert not [line for line in panel.server.stderr_lines if "http://0.0.0.0" in line]
    assert panel.address == "127.0.0.1"
    note = panel.server.stderr_line(r"listens on every address of this machine \(0\.0\.0\.0:\d+\)")
    assert note is not None, panel.server.stderr_lines
    done = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}",
                           f"http://127.0.0.1:{panel.port}/"], capture_output=True, text=True, timeout=30)
    assert done.stdout == "200", done


def test_header_must_come_whole_in_time(shared_panel):
    """One byte of header every 0.3 s: the server closes the connection
    once 5 s have passed since the first, however much keeps coming."""
    panel = shared_panel
    sock = socket.create_connection(("127.0.0.1", panel.port), timeout=10)
    request = f"GET /api/status HTTP/1.1\r\nHost: {panel.host}\r\nX-Filler: {'x' * 200}\r\n\r\n".encode()
    started = time.monotonic()
    closed_after = None
    try:
        for byte in request:
            try:
                sock.sendall(bytes([byte]))
            except (BrokenPipeError, ConnectionResetError):
                closed_after = time.monotonic() - started
                break
            sock.settimeout(0.3)
            try:
                if sock.recv(4096) == b"":
                    closed_after = time.monotonic() - started
                    break
            except socket.timeout:
                pass
            except ConnectionResetError:
                closed_after = time.monotonic() - started
                break
            if time.monotonic() - started > 20:
                break
    finally:
        sock.close()
    assert closed_after is not None, "a header trickling in was taken for 20 s"
    assert 4.5 <= closed_after < 15, closed_after
