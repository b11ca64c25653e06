"""The boards of a board server (tobrelio-server --http), through its HTTP API.

    from tobrelio import remote

    with remote.Board("http://127.0.0.1:8080/", 3, token=token) as board:
        board.write(0x01)          # output line 0 on
        inputs = board.read()      # bit n: input line n

    remote.list_boards("http://127.0.0.1:8080/")   # [3, 5]

Board has the methods, errors and context-manager behaviour of tobrelio.Board;
the server holds the boards open, so opening one asks the server whether it
has it, and closing one ends only this object's use of it. Needs no tobrelio
library: only the standard library's HTTP client.

Every wait for the server (connecting, each read of an answer) lasts at most
``timeout`` seconds (5 by default); a server that cannot be reached, that
answers nothing within that time, that goes away, or that answers something
its API does not, raises ServerError, which says which and where. Requests
follow no redirects, so the token goes to no other address.
"""

from __future__ import annotations

import http.client
import json
import socket
import urllib.parse
from types import TracebackType
from typing import Any, Dict, Iterator, List, Optional, Tuple, Type

from ._board import board_number, byte, raise_for
from ._status import BoardError, Status

__all__ = ["Board", "ServerError", "list_boards", "DEFAULT_TIMEOUT"]

DEFAULT_TIMEOUT = 5.0

# The server sends a keep-alive comment on the event stream every 15 s: a
# stream silent for longer than this is taken as a server gone.
_STREAM_SILENCE = 20.0

# The largest answer read; the API's are a few kilobytes at most.
_MAX_ANSWER = 1 << 20


class ServerError(OSError):
    """The board server could not be reached, answered nothing within the
    time-out, went away, refused the request, or answered something that is
    no answer of its API. ``http_status`` is the HTTP status of the answer,
    or None when no answer came. A failure of a board itself raises
    tobrelio.BoardError instead, with the status the server gives for it."""

    def __init__(self, message: str, http_status: Optional[int] = None) -> None:
        super().__init__(message)
        self.http_status: Optional[int] = http_status


class _Server:
    """Where a board server is, and one request to it at a time, each on a connection of its own."""

    def __init__(self, url: str, token: Optional[str], timeout: float) -> None:
        parts = urllib.parse.urlsplit(url)
        if parts.scheme not in ("http", "https") or not parts.hostname:
            raise ValueError(f"a board server's address is http://HOST:PORT/ (or https://), not {url!r}")
        if not timeout > 0:
            raise ValueError(f"timeout must be more than 0 seconds, not {timeout}")
        if token is not None and any(c in token for c in "\r\n\0"):
            raise ValueError("the token holds a line break or a NUL, which no header can carry")
        self.url = url
        self._https = parts.scheme == "https"
        self._host = parts.hostname
        self._port = parts.port
        self._base = parts.path.rstrip("/")
        self._token = token
        self.timeout = float(timeout)

    def _connection(self, timeout: float) -> http.client.HTTPConnection:
        if self._https:
            return http.client.HTTPSConnection(self._host, self._port, timeout=timeout)
        return http.client.HTTPConnection(self._host, self._port, timeout=timeout)

    def _headers(self, body: Optional[bytes]) -> Dict[str, str]:
        headers = {"Accept": "application/json"}
        if self._token is not None:
            headers["X-Tobrelio-Token"] = self._token
        if body is not None:
            headers["Content-Type"] = "application/json"
        return headers

    def fail(self, what: str, http_status: Optional[int] = None) -> ServerError:
        return ServerError(f"board server {self.url}: {what}", http_status)

    def request(self, method: str, path: str, body: Optional[Dict[str, int]] = None,
                board: Optional[int] = None) -> Tuple[int, Dict[str, Any]]:
        """The HTTP status and the JSON object of the answer to one request.
        An error answer that names a board status raises BoardError for board;
        any other error answer, and every failure to get one, ServerError."""
        data = None if body is None else json.dumps(body).encode()
        connection = self._connection(self.timeout)
        try:
            connection.request(method, self._base + path, body=data, headers=self._headers(data))
            response = connection.getresponse()
            raw = response.read(_MAX_ANSWER + 1)
        except socket.timeout:
            raise self.fail(f"no answer within {self.timeout:g} s") from None
        except (OSError, http.client.HTTPException) as error:
            raise self.fail(f"{type(error).__name__}: {error}" if str(error) else type(error).__name__) from None
        finally:
            connection.close()
        if len(raw) > _MAX_ANSWER:
            raise self.fail(f"an answer longer than {_MAX_ANSWER} bytes", response.status)
        try:
            answer = json.loads(raw)
        except ValueError:
            answer = None
        if not isinstance(answer, dict):
            raise self.fail(f"an answer that is no JSON object (HTTP {response.status})", response.status)
        if 200 <= response.status < 300:
            return response.status, answer
        status = answer.get("status")
        if isinstance(status, int) and not isinstance(status, bool) and status != Status.OK:
            raise_for(status, board)
        text = answer.get("error")
        raise self.fail(f"{text if isinstance(text, str) else 'an error'} (HTTP {response.status})", response.status)

    def stream(self, path: str) -> Tuple[http.client.HTTPConnection, http.client.HTTPResponse]:
        """An open event stream: the connection and its response, whose reads wait at most _STREAM_SILENCE s."""
        connection = self._connection(max(self.timeout, _STREAM_SILENCE))
        try:
            headers = self._headers(None)
            headers["Accept"] = "text/event-stream"
            connection.request("GET", self._base + path, headers=headers)
            response = connection.getresponse()
        except socket.timeout:
            connection.close()
            raise self.fail(f"no answer within {connection.timeout:g} s") from None
        except (OSError, http.client.HTTPException) as error:
            connection.close()
            raise self.fail(f"{type(error).__name__}: {error}" if str(error) else type(error).__name__) from None
        if response.status != 200:
            connection.close()
            raise self.fail(f"the event stream answered HTTP {response.status}", response.status)
        return connection, response


def _board_object(server: _Server, answer: Dict[str, Any], number: int) -> Dict[str, Any]:
    """A board object of the API for board number, checked; BoardError when its state is not 0."""
    state = answer.get("state")
    if answer.get("board") != number or not isinstance(state, int):
        raise server.fail(f"an answer that is no object of board {number}")
    raise_for(state, number)
    return answer


def _line_byte(server: _Server, answer: Dict[str, Any], name: str) -> int:
    value = answer.get(name)
    if not isinstance(value, int) or isinstance(value, bool) or not 0 <= value <= 255:
        raise server.fail(f"an answer whose {name} is no line byte: {value!r}")
    return value


def list_boards(url: str, *, token: Optional[str] = None, timeout: float = DEFAULT_TIMEOUT) -> List[int]:
    """The numbers of the boards the server at url has open, in ascending order.

    ServerError when the server cannot be asked (see the module)."""
    server = _Server(url, token, timeout)
    _, answer = server.request("GET", "/api/boards")
    boards = answer.get("boards")
    if not isinstance(boards, list):
        raise server.fail("an answer with no list of boards")
    numbers: List[int] = []
    for board in boards:
        if not isinstance(board, dict) or not isinstance(board.get("board"), int):
            raise server.fail("a list of boards with something else in it")
        if board.get("state") == Status.OK:
            numbers.append(board["board"])
    return sorted(numbers)


class Board:
    """A board of the board server at url, found by its number (0 to 15).

    Opening asks the server for the board: BoardError with the status the
    server has for it (NOT_FOUND when it has no such board open, ...) when it
    is not open there. A number outside 0 to 15 raises BoardNumberError
    before the server is asked, anything but an integer TypeError. ``token``
    is the server's token (its --http-token-file), sent with every request;
    writes need it.

    Used as tobrelio.Board is: as a context manager or with close(); every
    method raises BoardError("board N: the board is closed", BAD_BOARD) once
    closed, BoardError with the server's status when the board fails, and
    ValueError or TypeError for a value outside 0 to 255 before anything is
    sent. Several programs may use one board of a server at once (the server
    orders their requests), so there is no ALREADY_OPEN. ServerError: the
    server cannot be asked (see the module).
    """

    def __init__(self, url: str, number: int, *, token: Optional[str] = None,
                 timeout: float = DEFAULT_TIMEOUT) -> None:
        self._number = board_number(number)
        self._server = _Server(url, token, timeout)
        self._closed = True
        self._get()
        self._closed = False

    @property
    def number(self) -> int:
        """The board number this Board was opened with."""
        return self._number

    @property
    def url(self) -> str:
        """The address of the board server."""
        return self._server.url

    @property
    def closed(self) -> bool:
        """True once the Board is closed (by close() or by leaving its with block)."""
        return self._closed

    def _check_open(self) -> None:
        if self._closed:
            raise BoardError(Status.BAD_BOARD, self._number, "the board is closed")

    def _get(self) -> Dict[str, Any]:
        _, answer = self._server.request("GET", f"/api/boards/{self._number}", board=self._number)
        return _board_object(self._server, answer, self._number)

    def write(self, outputs: int) -> None:
        """Sets the 8 output lines: bit n of outputs switches line n on."""
        value = byte(outputs, "outputs")
        self._check_open()
        _, answer = self._server.request(
            "PUT", f"/api/boards/{self._number}/outputs", {"outputs": value}, board=self._number
        )
        _board_object(self._server, answer, self._number)

    def read(self) -> int:
        """The 8 input lines, read from the board by the server: bit n is set when input line n is active."""
        self._check_open()
        return _line_byte(self._server, self._get(), "inputs")

    def set_edge_detection(self, mask: int, param: int) -> None:
        """Sets the edge detection: mask selects lines (bit n, line n); param goes to the board as it is."""
        body = {"mask": byte(mask, "mask"), "param": byte(param, "param")}
        self._check_open()
        _, answer = self._server.request("PUT", f"/api/boards/{self._number}/edge", body, board=self._number)
        _board_object(self._server, answer, self._number)

    def edge_state(self) -> int:
        """The edge detection state that the board reports, read from the board by the server: bit n for line n.

        Reading it may clear the board's latch, as it does locally: it is a
        write for the server, and needs the token."""
        self._check_open()
        path = f"/api/boards/{self._number}/edge-state"
        try:
            _, answer = self._server.request("POST", path, {}, board=self._number)
        except ServerError as error:
            if error.http_status not in (404, 405):
                raise
            # A server from before the edge state became a POST reads it on every GET.
            answer = self._get()
        return _line_byte(self._server, _board_object(self._server, answer, self._number), "edge_state")

    def watch(self, *, initial_state: bool = False) -> Iterator[int]:
        """The inputs each time they change, from the server's event stream, for as long as it is iterated.

        initial_state: the inputs as they are first. BoardError when the
        board stops being open on the server (with its status), ServerError
        when the stream ends or sends nothing, not even its keep-alive, for
        20 seconds. Closing the generator closes the stream."""
        self._check_open()
        connection, response = self._server.stream("/api/events")
        try:
            last: Optional[int] = None
            for name, data in _events(self._server, response):
                if name != "board" or not isinstance(data, dict) or data.get("board") != self._number:
                    continue
                inputs = _line_byte(self._server, _board_object(self._server, data, self._number), "inputs")
                if inputs != last:
                    if last is not None or initial_state:
                        yield inputs
                    last = inputs
                self._check_open()
        finally:
            connection.close()

    def close(self) -> None:
        """Ends this object's use of the board; the server keeps it open. Closing a closed Board does nothing."""
        self._closed = True

    def __enter__(self) -> Board:
        return self

    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self._closed = True

    def __repr__(self) -> str:
        state = "closed" if self._closed else "open"
        return f"<tobrelio.remote.Board {self._number} of {self._server.url} {state}>"


def _events(server: _Server, response: http.client.HTTPResponse) -> Iterator[Tuple[str, Any]]:
    """The events of a Server-Sent Events stream as (name, data parsed as JSON), comments left out."""
    name, data = "message", []
    while True:
        try:
            line = response.readline(_MAX_ANSWER + 1)
        except socket.timeout:
            raise server.fail(f"the event stream sent nothing for {_STREAM_SILENCE:g} s") from None
        except (OSError, http.client.HTTPException) as error:
            raise server.fail(f"the event stream failed: {type(error).__name__}: {error}") from None
        if not line:
            raise server.fail("the event stream ended")
        if len(line) > _MAX_ANSWER:
            raise server.fail(f"an event longer than {_MAX_ANSWER} bytes")
        text = line.decode("utf-8", "replace").rstrip("\r\n")
        if text == "":
            if data:
                try:
                    yield name, json.loads("\n".join(data))
                except ValueError:
                    raise server.fail(f"an event whose data is no JSON: {data!r}") from None
            name, data = "message", []
        elif text.startswith(":"):
            continue
        else:
            field, _, value = text.partition(":")
            value = value[1:] if value.startswith(" ") else value
            if field == "event":
                name = value
            elif field == "data":
                data.append(value)
