"""tobrelctl --server against the native board server over simulated
boards: the same output, exit statuses and --json as the same command on
this machine's boards, the server's token for what changes a board, and
every wait bounded when the server cannot be reached, stops answering or
goes away in the middle of a watch.

ctest sets TOBRELCTL_SIM (the tool over simulated boards), TOBRELIO_SERVER
(the native server) and the server tests' folder on PYTHONPATH, whose
Server class starts and stops the server."""

import json
import os
import queue
import signal
import socket
import subprocess
import threading
import time

import pytest

from conftest import Server, start_server  # noqa: F401 (a fixture)
from http_fixtures import Panel

TOOL = os.environ["TOBRELCTL_SIM"]
BOARDS = "3,5"
# Every run of the tool ends well within this, or the test fails.
RUN_BOUND = 30


def run(*args, boards=BOARDS, timeout=RUN_BOUND):
    """The tool once: (exit status, standard output, standard error)."""
    done = subprocess.run(
        [TOOL, *args],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=dict(os.environ, TOBRELIO_SIM_BOARDS=boards),
    )
    return done.returncode, done.stdout, done.stderr


@pytest.fixture
def server(start_server, tmp_path):  # noqa: F811
    """Boards 3 and 5 behind a server with a token file; the token file's
    path as `token_file`, the panel's URL as `url`."""
    token_file = tmp_path / "token.txt"
    token_file.write_text("remote-test-token-0123456789\n")
    running = start_server(BOARDS, "--http", "127.0.0.1:0", "--http-token-file", str(token_file))
    panel = Panel(running)
    running.url = f"http://127.0.0.1:{panel.port}"
    running.token_file = str(token_file)
    return running


def free_port():
    """A loopback port on which nothing listens (bound, then let go)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Each command, succeeding and failing as it can on both kinds of boards:
# run on this machine's simulated boards and through the server, standard
# output, the exit status and the status in the error object must be the
# same. A token goes with the commands that change a board.
SAME_AS_LOCAL = [
    ("list",),
    ("list", "--json"),
    ("read", "3"),
    ("read", "--json", "5"),
    ("read", "--json", "4"),
    ("read", "--json", "16"),
    ("read", "--json", "-1"),
    ("read", "--json", "x"),
    ("write", "3", "0x81"),
    ("write", "--json", "3", "0x81"),
    ("write", "--json", "4", "1"),
    ("write", "--json", "16", "1"),
    ("write", "--json", "3", "256"),
    ("edge-set", "5", "1", "2"),
    ("edge-set", "--json", "5", "0b11", "7"),
    ("edge-set", "--json", "4", "1", "2"),
    ("edge-set", "--json", "3", "1"),
    ("watch", "--json", "4"),
    ("watch", "--json", "-1"),
    ("--json", "frobnicate"),
]


def test_each_command_gives_what_it_gives_on_local_boards(server):
    for args in SAME_AS_LOCAL:
        local = run(*args)
        token = ["--token-file", server.token_file] if args[0] in ("write", "edge-set") else []
        remote = run("--server", server.url, *token, *args)
        assert remote[0] == local[0], (args, local, remote)
        if "--json" in args:
            local_json, remote_json = json.loads(local[1]), json.loads(remote[1])
            if isinstance(local_json, dict) and "error" in local_json:
                assert remote_json["status"] == local_json["status"], (args, local, remote)
                assert remote_json["error"].startswith(local_json["error"].split(":")[0]), (args, local, remote)
                assert remote[2].startswith("tobrelctl: " + remote_json["error"] + "\n"), (args, remote)
                continue
        assert remote[1] == local[1], (args, local, remote)


def test_the_server_sees_what_the_tool_did(server):
    token = ["--token-file", server.token_file]
    assert run("--server", server.url, *token, "write", "3", "0xA5") == (0, "", "")
    assert server.control("outputs 3").upper() == "A5"
    assert run("--server", server.url, *token, "edge-set", "5", "3", "9") == (0, "", "")
    assert server.control("edge 5").upper().split() == ["03", "09"]
    server.control("inputs 3 81")
    status, out, _ = run("--server", server.url, "read", "--json", "3")
    assert (status, json.loads(out)) == (0, {"board": 3, "inputs": 0x81})


def test_edge_read_through_the_server(server):
    server.control("edge-state 3 05")
    status, out, err = run("--server", server.url, "--token-file", server.token_file, "edge-read", "--json", "3")
    assert (status, json.loads(out)) == (0, {"board": 3, "edges": 5}), err
    status, out, err = run("--server", server.url, "edge-read", "--json", "3")
    assert status == 1 and json.loads(out)["status"] is None, (out, err)


# What the server refuses, and a server that is not there: exit status 1
# and the error object, whose status is null where no board said anything.
def test_refusals_and_unreachable_servers(server, tmp_path):
    empty = tmp_path / "empty.txt"
    empty.write_text("")
    wrong = tmp_path / "wrong.txt"
    wrong.write_text("not-the-token-at-all\n")
    closed = f"http://127.0.0.1:{free_port()}"
    cases = [
        (("--server", server.url, "write", "--json", "3", "1"), "403", "--token-file FILE"),
        (("--server", server.url, "--token-file", str(wrong), "write", "--json", "3", "1"), "403", ""),
        (("--server", server.url, "--token-file", str(wrong), "edge-set", "--json", "3", "1", "1"), "403", ""),
        (("--server", server.url, "--token-file", str(empty), "write", "--json", "3", "1"), "empty first line", ""),
        (("--server", server.url, "--token-file", str(tmp_path / "none"), "list", "--json"), "cannot read", ""),
        (("--server", closed, "list", "--json"), "connection refused", ""),
        (("--server", closed, "read", "--json", "3"), "connection refused", ""),
        (("--server", closed, "watch", "--json", "3"), "connection refused", ""),
        (("--server", server.url + "/elsewhere", "read", "--json", "3"), "404", ""),
    ]
    for args, words, more in cases:
        status, out, err = run(*args)
        error = json.loads(out)
        assert status == 1, (args, out, err)
        assert error["status"] is None, (args, out)
        assert words in error["error"] and more in error["error"], (args, out)
        assert "remote-test-token" not in out + err


def test_a_server_that_stops_answering_fails_within_the_bound(server):
    """A server that takes the connection but answers nothing (stopped)."""
    os.kill(server.process.pid, signal.SIGSTOP)
    try:
        started = time.monotonic()
        status, out, err = run("--server", server.url, "read", "--json", "--timeout", "500ms", "3")
        took = time.monotonic() - started
    finally:
        os.kill(server.process.pid, signal.SIGCONT)
    assert status == 1, (out, err)
    assert "no answer within 500 ms" in json.loads(out)["error"]
    # The bound and the program's start, with room for a busy machine; an
    # unbounded wait would have run into RUN_BOUND.
    assert took < 10, took


def watch(server, *args):
    """The tool's watch of board 3 through the server, running; its lines of
    standard output are read as they come, into `process.lines`."""
    process = subprocess.Popen(
        [TOOL, "--server", server.url, "watch", *args, "3"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=dict(os.environ, TOBRELIO_SIM_BOARDS=BOARDS),
    )
    process.lines = queue.Queue()

    def read():
        for line in process.stdout:
            process.lines.put(line)
        process.lines.put(None)

    threading.Thread(target=read, daemon=True).start()
    return process


def read_line(process, timeout=10):
    """The watch's next line of standard output, waited for up to `timeout`;
    None once its output has ended."""
    try:
        return process.lines.get(timeout=timeout)
    except queue.Empty:
        raise AssertionError("no line from the watch within %s s" % timeout) from None


def rest(process):
    """The lines the watch printed after those read so far, once it has ended."""
    lines = []
    while (line := read_line(process)) is not None:
        lines.append(line)
    return lines


def test_watch_reports_the_changes_from_the_event_stream(server):
    process = watch(server, "--json", "--initial-state", "-n", "3")
    try:
        initial = json.loads(read_line(process))
        assert initial["board"] == 3 and initial["inputs"] == 0 and "line" not in initial
        server.control("inputs 3 81")
        events = [json.loads(read_line(process)) for _ in range(2)]
        assert [(e["line"], e["edge"], e["inputs"]) for e in events] == [(0, "rising", 0x81), (7, "rising", 0x81)]
        server.control("inputs 3 80")
        last = json.loads(read_line(process))
        assert (last["line"], last["edge"], last["inputs"]) == (0, "falling", 0x80)
        assert process.wait(timeout=10) == 0
        assert events[0]["time"] <= events[1]["time"] <= last["time"]
    finally:
        process.kill()
        process.wait()


def test_watch_ends_on_ctrl_c_and_after_the_idle_time(server):
    process = watch(server, "--initial-state")
    try:
        assert read_line(process).startswith("initial inputs 0x00")
        process.send_signal(signal.SIGINT)
        assert process.wait(timeout=10) == 0
    finally:
        process.kill()
        process.wait()
    status, out, _ = run("--server", server.url, "watch", "--idle-timeout", "300ms", "3")
    assert (status, out) == (0, "")


def test_watch_fails_when_the_stream_falls_silent(server):
    """A server that stops (SIGSTOP) sends nothing, not even the comment it
    sends every 15 s: the watch fails once 15 s and its --timeout have passed
    in silence, not later."""
    process = watch(server, "--json", "--initial-state", "--timeout", "1s")
    try:
        assert json.loads(read_line(process))["inputs"] == 0
        os.kill(server.process.pid, signal.SIGSTOP)
        try:
            started = time.monotonic()
            assert process.wait(timeout=40) == 1
            waited = time.monotonic() - started
        finally:
            os.kill(server.process.pid, signal.SIGCONT)
        error = json.loads(rest(process)[-1])
        assert error["status"] is None and "sent nothing on its event stream for 16000 ms" in error["error"], error
        assert waited >= 10, waited  # not at once: the bound is counted from the last byte heard
    finally:
        process.kill()
        process.wait()


@pytest.mark.parametrize("how", ["killed", "unplugged"])
def test_watch_fails_clearly_when_the_server_or_the_board_goes_away(start_server, how):  # noqa: F811
    running = start_server(BOARDS, "--http", "127.0.0.1:0")
    running.url = f"http://127.0.0.1:{Panel(running).port}"
    process = watch(running, "--json", "--initial-state")
    try:
        assert json.loads(read_line(process))["inputs"] == 0
        if how == "killed":
            running.kill()
        else:
            running.control("unplug 3")
        assert process.wait(timeout=20) == 1
        lines = rest(process)
        error = json.loads(lines[-1])
        err = process.stderr.read()
        assert err.startswith("tobrelctl: " + error["error"] + "\n")
        if how == "killed":
            assert error["status"] is None and "ended" in error["error"], error
        else:
            assert error["status"] not in (None, 0) and error["error"].startswith("board 3: "), error
    finally:
        process.kill()
        process.wait()
    if how == "killed":
        running.process.returncode = 0  # killed on purpose: no clean stop to check
