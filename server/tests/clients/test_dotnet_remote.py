"""Tobrelio.Remote, the .NET binding's boards of a board server, under Mono
against the native server over simulated boards: each call through
remote_check.exe (dotnet/tests/RemoteCheck.cs), its answers and the
exceptions of the C# column of docs/mistakes.json."""

import json
import os
import socket
import subprocess
from pathlib import Path

import pytest

from http_fixtures import start_panel  # noqa: F401 (fixture)

REPO = Path(__file__).resolve().parents[3]
MISTAKES = [row for row in json.loads((REPO / "docs" / "mistakes.json").read_text())["mistakes"]
            if "compile" not in row["answers"]["csharp"]]
CHECK = os.environ.get("TOBRELIO_REMOTE_CHECK", "")
MONO = os.environ.get("TOBRELIO_MONO", "mono")


def check(panel_or_url, *command, token=None, timeout_ms=5000):
    """remote_check.exe's line and exit status for one command."""
    url = panel_or_url if isinstance(panel_or_url, str) else f"http://127.0.0.1:{panel_or_url.port}/"
    result = subprocess.run([MONO, CHECK, url, token or "-", str(timeout_ms), *command],
                            capture_output=True, text=True, timeout=60)
    assert result.stderr == "", result.stderr
    return result.stdout.strip(), result.returncode


def test_the_calls_reach_the_boards(start_panel):
    panel = start_panel("3,5")
    assert check(panel, "list") == ("3 5", 0)
    panel.server.control("inputs 3 81")
    assert check(panel, "read") == ("81", 0)
    assert check(panel, "write", "5a", token=panel.token) == ("written", 0)
    assert panel.server.control("outputs 3") == "5a"
    assert check(panel, "edge-set", "0f", "01", token=panel.token) == ("set", 0)
    assert panel.server.control("edge 3") == "0f 01"
    panel.server.control("edge-state 3 24")
    assert check(panel, "edge-state", token=panel.token) == ("24", 0)


@pytest.mark.parametrize("mistake", MISTAKES, ids=[row["id"] for row in MISTAKES])
def test_each_mistake_gets_the_answer_of_the_csharp_column(start_panel, mistake):
    panel = start_panel("3,9:silent")
    expected = mistake["answers"]["csharp"]
    if mistake["id"] == "stopped-answering":
        panel.server.control("unplug 3")
        command = ("read",)
    elif mistake["id"] == "closed":
        command = ("closed",)
    else:
        command = ("open", str(mistake["board"]))
    line, status = check(panel, *command)
    assert status == 1
    assert line == f"{expected['type']} {expected['status']} {expected['message']}"


def test_writes_need_the_token(start_panel):
    panel = start_panel("3")
    for command in (("write", "01"), ("edge-set", "01", "01"), ("edge-state",)):
        line, status = check(panel, *command)
        assert (line.split(" ", 2)[:2], status) == (["Tobrelio.Remote.ServerException", "403"], 1), line
    assert panel.server.control("outputs 3") == "00"


def test_a_server_gone_or_silent_is_told_within_the_bound(start_panel):
    panel = start_panel("3")
    url = f"http://127.0.0.1:{panel.port}/"
    assert panel.server.stop() == 0
    line, status = check(url, "read", timeout_ms=2000)
    assert status == 1 and line.startswith(f"Tobrelio.Remote.ServerException null board server {url}: "), line
    # Takes the connection and answers nothing: given up after the time-out, well within the test's bound.
    with socket.create_server(("127.0.0.1", 0)) as listener:
        silent = f"http://127.0.0.1:{listener.getsockname()[1]}/"
        line, status = check(silent, "list", timeout_ms=500)
    assert (status, line) == (1, f"Tobrelio.Remote.ServerException null board server {silent}: no answer within 0.5 s")


@pytest.mark.parametrize("command", [("read",), ("write", "02"), ("edge-set", "01", "01"), ("edge-state",)],
                         ids=lambda command: command[0])
def test_a_board_that_stops_answering_fails_every_call_with_its_status(start_panel, command):
    panel = start_panel("3")
    url = f"http://127.0.0.1:{panel.port}/"
    # Opened while the board answers, called once it no longer does.
    checking = subprocess.Popen([MONO, CHECK, url, panel.token, "5000", "wait", *command], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert checking.stdout.readline().strip() == "opened"
        panel.server.control("unplug 3")
        line, errors = checking.communicate("\n", timeout=60)
    finally:
        checking.kill()
    kind, number, message = line.strip().split(" ", 2)
    assert (kind, checking.returncode, errors) == ("Tobrelio.BoardException", 1, ""), line
    assert number in ("2", "6") and message.startswith("board 3: "), line
