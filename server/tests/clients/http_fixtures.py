"""The server with its web panel and HTTP API (--http), and the small
clients the HTTP tests speak through: http.client for requests, a socket
for the event stream. The server is the one of conftest.py, given
"--http 127.0.0.1:0"; the panel's port comes from the line it prints,
"tobrelio-server: panel at http://127.0.0.1:PORT/"."""

import collections
import http.client
import json
import re
import socket
import time

import pytest

from conftest import Server, ServerError

PANEL = re.compile(r"^tobrelio-server: panel at http://(\S+):(\d+)/$")
TOKEN = re.compile(r'<meta name="tobrelio-token" content="([^"]*)">')

Response = collections.namedtuple("Response", "status headers body")


class Panel:
    """A running server's HTTP side: where it listens, its token, and
    requests to it. Requests go to 127.0.0.1 whatever the listener's address,
    with the Host a browser would send there unless told otherwise."""

    def __init__(self, server, timeout=15):
        self.server = server
        deadline = time.monotonic() + timeout
        while True:
            panels = [m for m in map(PANEL.match, list(server.stderr_lines)) if m]
            if panels:
                break
            if server.process.poll() is not None or time.monotonic() > deadline:
                raise ServerError(f"no panel line: {server.stderr_lines}")
            time.sleep(0.02)
        self.address = panels[0].group(1)
        self.port = int(panels[0].group(2))
        self.host = f"127.0.0.1:{self.port}"
        self._token = None

    @property
    def token(self):
        """The token, as the panel finds it in its page."""
        if self._token is None:
            page = self.request("GET", "/", headers={"X-Tobrelio-Token": None})
            assert page.status == 200, page
            match = TOKEN.search(page.body.decode())
            assert match, "the page carries no token"
            self._token = match.group(1)
        return self._token

    def request(self, method, path, body=None, headers=None, host=None):
        """One request on a connection of its own. `headers` adds to (or,
        with a value None, leaves out) Host and, for a write, the token.
        `host` False sends no Host at all."""
        sent = {"Host": self.host if host is None else host}
        if host is False:
            del sent["Host"]
        headers = headers or {}
        if method == "PUT" and "X-Tobrelio-Token" not in headers:
            sent["X-Tobrelio-Token"] = self.token
        for name, value in headers.items():
            if value is None:
                sent.pop(name, None)
            else:
                sent[name] = value
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        if isinstance(body, str):
            body = body.encode()
        if body is not None:
            sent["Content-Type"] = "application/json"
            sent["Content-Length"] = str(len(body))
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            for name, value in sent.items():
                connection.putheader(name, value)
            connection.endheaders(body)
            response = connection.getresponse()
            return Response(response.status, {k.lower(): v for k, v in response.getheaders()}, response.read())
        finally:
            connection.close()

    def json(self, method, path, body=None, **kwargs):
        response = self.request(method, path, body, **kwargs)
        assert response.headers.get("content-type") == "application/json", response
        return response.status, json.loads(response.body)

    def events(self, source="127.0.0.1"):
        """The event stream, from the loopback address `source`."""
        return EventStream(self.port, self.host, source)


class EventStream:
    """GET /api/events on a socket: the response's header, then its events
    one by one as (name, data), comments left out."""

    def __init__(self, port, host, source="127.0.0.1"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0))
        self.sock.sendall(f"GET /api/events HTTP/1.1\r\nHost: {host}\r\nAccept: text/event-stream\r\n\r\n".encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            assert chunk, f"the stream closed before its header: {self.buffer!r}"
            self.buffer += chunk
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        lines = head.decode().split("\r\n")
        self.status = int(lines[0].split()[1])
        self.headers = {k.lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
        self.comments = []

    def next(self, timeout=10):
        """The next event, or None when none comes within `timeout` s."""
        deadline = time.monotonic() + timeout
        while True:
            while b"\n\n" in self.buffer:
                block, self.buffer = self.buffer.split(b"\n\n", 1)
                name, data = "message", []
                for line in block.decode().split("\n"):
                    if line.startswith(":"):
                        self.comments.append(line)
                    elif line.startswith("event: "):
                        name = line[len("event: ") :]
                    elif line.startswith("data: "):
                        data.append(line[len("data: ") :])
                if data:
                    return name, json.loads("\n".join(data))
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                return None
            if not chunk:
                raise ServerError("the event stream closed")
            self.buffer += chunk

    def first(self):
        """The events sent on opening: the sixteen boards by number, and
        the clients."""
        boards = {}
        while True:
            event = self.next()
            assert event is not None, "the first events did not come"
            name, data = event
            if name == "clients":
                return boards, data
            assert name == "board", event
            boards[data["board"]] = data

    def board_event(self, wanted, timeout=10):
        """The first board event whose object `wanted` accepts."""
        deadline = time.monotonic() + timeout
        while True:
            event = self.next(max(0.0, deadline - time.monotonic()))
            if event is None:
                return None
            if event[0] == "board" and wanted(event[1]):
                return event[1]

    def close(self):
        self.sock.close()


@pytest.fixture
def start_panel(start_server):
    """start_panel(boards, *args): a running server with --http on a free
    loopback port (unless `args` name another), as a Panel."""

    def start(boards, *args):
        if "--http" not in args:
            args = ("--http", "127.0.0.1:0") + tuple(args)
        return Panel(start_server(boards, *args))

    return start


@pytest.fixture(scope="module")
def shared_panel(tmp_path_factory):
    """One server for a module's tests that change nothing lasting: boards
    3 and 5, HTTP on a free loopback port. Stopped (and checked for a clean
    stop) after the module."""
    server = Server(tmp_path_factory.mktemp("panel"), "3,5", ("--http", "127.0.0.1:0"))
    try:
        yield Panel(server)
    finally:
        status = server.stop()
        assert status == 0, f"the server ended with {status} on SIGINT: {server.stderr_lines}"
