"""tobrelio.remote, the Python package's boards of a board server, against
the native server over simulated boards: the same calls, answers and
errors as tobrelio.Board, and bounded waits for a server that goes away."""

import json
import socket
import threading
import time
from pathlib import Path

import pytest

import tobrelio
from tobrelio import remote

from http_fixtures import shared_panel, start_panel  # noqa: F401 (fixtures)

REPO = Path(__file__).resolve().parents[3]
MISTAKES = json.loads((REPO / "docs" / "mistakes.json").read_text())["mistakes"]


def url(panel):
    return f"http://127.0.0.1:{panel.port}/"


def test_the_calls_reach_the_boards(start_panel):
    panel = start_panel("3,5")
    assert remote.list_boards(url(panel)) == [3, 5]
    panel.server.control("inputs 3 81")
    panel.server.control("edge-state 3 24")
    with remote.Board(url(panel), 3, token=panel.token) as board:
        assert (board.number, board.closed, board.url) == (3, False, url(panel))
        assert board.read() == 0x81
        board.write(0x5A)
        assert panel.server.control("outputs 3") == "5a"
        board.set_edge_detection(0x0F, 0x01)
        assert panel.server.control("edge 3") == "0f 01"
        assert board.edge_state() == 0x24
        assert repr(board) == f"<tobrelio.remote.Board 3 of {url(panel)} open>"
    assert board.closed
    assert remote.list_boards(url(panel)) == [3, 5], "closing here closes nothing on the server"


def make(mistake, panel):
    """Makes a row's mistake against the server (board 3 there, 9 silent)."""
    number = {"closed": 3, "stopped-answering": 3, "out-of-range": 3}.get(mistake["id"], mistake["board"])
    if mistake["id"] in ("closed", "stopped-answering", "out-of-range"):
        with remote.Board(url(panel), number, token=panel.token) as board:
            if mistake["id"] == "closed":
                board.close()
            elif mistake["id"] == "stopped-answering":
                panel.server.control("unplug 3")
            if mistake["id"] == "out-of-range":
                board.write(0x100)
            else:
                board.read()
    else:
        remote.Board(url(panel), number, token=panel.token)


@pytest.mark.parametrize("mistake", MISTAKES, ids=[row["id"] for row in MISTAKES])
def test_each_mistake_gets_the_answer_of_the_python_column(start_panel, mistake):
    panel = start_panel("3,9:silent")
    expected = mistake["answers"]["python"]
    with pytest.raises(Exception) as caught:
        make(mistake, panel)
    error = caught.value
    module = type(error).__module__
    assert (type(error).__name__ if module == "builtins" else f"{module}.{type(error).__name__}") == expected["type"]
    assert str(error) == expected["message"]
    assert getattr(error, "status", None) == expected["status"]


def test_writes_need_the_token(shared_panel):
    with remote.Board(url(shared_panel), 3) as board:
        assert board.read() == 0  # reads need none
        # Reading the edge state may clear the board's latch: a write for the server.
        for write in (lambda: board.write(0x01), lambda: board.set_edge_detection(1, 1), board.edge_state):
            with pytest.raises(remote.ServerError) as caught:
                write()
            assert caught.value.http_status == 403
            assert str(caught.value).startswith(f"board server {url(shared_panel)}: ")
    assert shared_panel.server.control("outputs 3") == "00"
    assert shared_panel.server.control("edge 3") == "00 00"


def test_a_server_whose_reads_need_the_token(start_panel, tmp_path):
    secret = tmp_path / "token"
    secret.write_text("a-token-for-the-tests-0042\n")
    panel = start_panel("3,5", "--http-token-file", str(secret), "--http-login-for-reads")
    for call in (lambda: remote.list_boards(url(panel)), lambda: remote.Board(url(panel), 3)):
        with pytest.raises(remote.ServerError) as caught:
            call()
        assert caught.value.http_status == 401
    token = secret.read_text().strip()
    assert remote.list_boards(url(panel), token=token) == [3, 5]
    with remote.Board(url(panel), 3, token=token) as board:
        panel.server.control("inputs 3 42")
        assert board.read() == 0x42
        assert next(board.watch(initial_state=True)) == 0x42


def test_an_exception_in_the_with_block_goes_on_and_the_board_is_closed(shared_panel):
    with pytest.raises(ZeroDivisionError):
        with remote.Board(url(shared_panel), 3) as board:
            1 / 0
    assert board.closed


def test_a_board_that_stops_answering_fails_every_call_with_its_status(start_panel):
    panel = start_panel("3")
    with remote.Board(url(panel), 3, token=panel.token) as board:
        board.write(0x01)
        panel.server.control("unplug 3")
        for call in (board.read, lambda: board.write(0x02), lambda: board.set_edge_detection(1, 1), board.edge_state):
            with pytest.raises(tobrelio.BoardError) as caught:
                call()
            assert caught.value.board == 3
            assert caught.value.status in (tobrelio.Status.TRANSFER_FAILED, tobrelio.Status.NOT_FOUND)
            assert str(caught.value) == f"board 3: {caught.value.status.text}"


def test_watch_yields_changes_of_the_inputs_only(start_panel):
    panel = start_panel("3", "--http-poll", "20ms")
    with remote.Board(url(panel), 3, token=panel.token) as board:
        changes = board.watch()
        # Events for the outputs and the edge setting carry the same inputs: no change of them.
        board.write(0x0F)
        board.set_edge_detection(0x03, 0x01)
        panel.server.control("inputs 3 05")
        assert next(changes) == 0x05
        board.write(0x00)
        panel.server.control("inputs 3 00")
        assert next(changes) == 0x00
        changes.close()


def test_watch_follows_the_event_stream(start_panel):
    panel = start_panel("3", "--http-poll", "20ms")
    panel.server.control("inputs 3 01")
    with remote.Board(url(panel), 3) as board:
        changes = board.watch(initial_state=True)
        assert next(changes) == 0x01
        for inputs in ("03", "80"):
            panel.server.control(f"inputs 3 {inputs}")
            assert next(changes) == int(inputs, 16)
        panel.server.control("unplug 3")
        with pytest.raises(tobrelio.BoardError) as caught:
            next(changes)
        assert caught.value.board == 3 and caught.value.status != tobrelio.Status.OK


def test_a_server_that_goes_away_mid_use_is_told_at_once(start_panel):
    panel = start_panel("3")
    board = remote.Board(url(panel), 3, token=panel.token, timeout=2)
    changes = board.watch(initial_state=True)
    assert next(changes) == 0
    assert panel.server.stop() == 0
    started = time.monotonic()
    for call in (board.read, lambda: board.write(1), board.edge_state, lambda: next(changes),
                 lambda: remote.list_boards(url(panel), timeout=2)):
        with pytest.raises(remote.ServerError) as caught:
            call()
        assert str(caught.value).startswith(f"board server {url(panel)}: "), caught.value
        assert caught.value.http_status is None
    assert time.monotonic() - started < 10


def test_a_server_that_never_answers_is_given_up_after_the_timeout():
    # Takes connections and reads requests, and answers nothing.
    listener = socket.create_server(("127.0.0.1", 0))
    accepted = []

    def take():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            accepted.append(connection)

    threading.Thread(target=take, daemon=True).start()
    address = f"http://127.0.0.1:{listener.getsockname()[1]}/"
    try:
        for call in (lambda: remote.Board(address, 3, timeout=0.5), lambda: remote.list_boards(address, timeout=0.5)):
            raised = []

            def run(call=call):
                try:
                    call()
                except BaseException as error:  # noqa: B902 (handed to the test's thread)
                    raised.append(error)

            caller = threading.Thread(target=run, daemon=True)
            caller.start()
            caller.join(10)
            assert not caller.is_alive(), "still waiting 10 s into a time-out of 0.5 s"
            assert len(raised) == 1 and isinstance(raised[0], remote.ServerError), raised
            assert "no answer within 0.5 s" in str(raised[0])
        assert accepted, "the requests never reached the listener"
    finally:
        listener.close()
        for connection in accepted:
            connection.close()


@pytest.mark.parametrize("address", ["127.0.0.1:8080", "ftp://127.0.0.1/", "http:///api"])
def test_an_address_that_is_no_http_url_is_refused_before_any_request(address):
    with pytest.raises(ValueError, match="http://HOST:PORT/"):
        remote.Board(address, 3)
