"""The panel's login, the edge state read by a POST, and the lines' names,
end to end: the native server over simulated boards 3 and 5, driven with
curl (its cookie jar, as a browser keeps cookies) and http.client."""

import json
import os
import subprocess

import pytest

from conftest import SERVER
from http_fixtures import start_panel  # noqa: F401 (fixture)

TOKEN = "this-is-the-plant-token-0042"


@pytest.fixture
def plant_panel(start_panel, tmp_path):
    """start(*args): a server whose token is in a file, on every address."""
    secret = tmp_path / "token"
    secret.write_text(TOKEN + "\n")

    def start(*args):
        return start_panel("3,5", "--http", "0.0.0.0:0", "--http-token-file", str(secret), *args)

    return start


def curl(panel, method, path, jar, body=None, origin=True, token=None):
    """curl with a cookie jar: (status, headers in lower case, body)."""
    command = ["curl", "-sS", "-i", "-X", method, "-b", str(jar), "-c", str(jar),
               f"http://127.0.0.1:{panel.port}{path}"]
    if origin:
        command += ["-H", f"Origin: http://{panel.host}"]
    if token:
        command += ["-H", f"X-Tobrelio-Token: {token}"]
    if body is not None:
        command += ["-H", "Content-Type: application/json", "--data-binary", json.dumps(body)]
    done = subprocess.run(command, capture_output=True, timeout=30)
    assert done.returncode == 0, done.stderr
    head, _, rest = done.stdout.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    headers = [(k.strip().lower(), v.strip()) for k, _, v in (line.partition(":") for line in lines[1:])]
    return int(lines[0].split()[1]), headers, rest


def test_login_session_logout(plant_panel, tmp_path):
    panel = plant_panel()
    jar = tmp_path / "jar"
    page = panel.request("GET", "/")
    assert page.status == 200 and TOKEN.encode() not in page.body
    status, body = panel.json("GET", "/api/status")
    assert (body["login_required"], body["logged_in"], body["reads_need_login"]) == (True, False, False)
    # Without the login, the panel cannot write.
    assert curl(panel, "PUT", "/api/boards/3/outputs", jar, {"outputs": 1})[0] == 403

    status, headers, _ = curl(panel, "POST", "/api/login", jar, {"token": TOKEN})
    assert status == 204
    cookie = [v for k, v in headers if k == "set-cookie"][0]
    name, _, rest = cookie.partition("=")
    session = rest.split(";")[0]
    assert name == "tobrelio_session" and len(session) >= 22
    attributes = [a.strip() for a in cookie.split(";")[1:]]
    assert {"HttpOnly", "SameSite=Strict", "Path=/"} <= set(attributes)
    assert any(a.startswith("Max-Age=") and int(a[8:]) > 0 for a in attributes)
    assert "Secure" not in attributes  # plain HTTP, no trusted proxy

    status, headers, body = curl(panel, "GET", "/api/status", jar)
    assert json.loads(body)["logged_in"] is True
    status, _, body = curl(panel, "PUT", "/api/boards/3/outputs", jar, {"outputs": 0x12})
    assert status == 200 and json.loads(body)["outputs"] == 0x12
    assert panel.server.control("outputs 3") == "12"
    # The session is the panel's: without its Origin, or with another
    # site's, it writes nothing.
    assert curl(panel, "PUT", "/api/boards/3/outputs", jar, {"outputs": 1}, origin=False)[0] == 403
    done = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-X", "PUT", "-b", str(jar),
                           "-H", "Origin: http://evil.example", "-H", "Content-Type: application/json",
                           "--data-binary", '{"outputs": 1}', f"http://127.0.0.1:{panel.port}/api/boards/3/outputs"],
                          capture_output=True, text=True, timeout=30)
    assert done.stdout == "403"
    assert panel.server.control("outputs 3") == "12"

    # A second login is a new session; logout ends the first only.
    second = tmp_path / "second"
    curl(panel, "POST", "/api/login", second, {"token": TOKEN})
    status, headers, _ = curl(panel, "POST", "/api/logout", jar)
    assert status == 204
    cleared = [v for k, v in headers if k == "set-cookie"][0]
    assert cleared.startswith("tobrelio_session=;") and "Max-Age=0" in cleared
    replay = ["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-X", "PUT",
              "-H", f"Cookie: tobrelio_session={session}", "-H", f"Origin: http://{panel.host}",
              "-H", "Content-Type: application/json", "--data-binary", '{"outputs": 2}',
              f"http://127.0.0.1:{panel.port}/api/boards/3/outputs"]
    assert subprocess.run(replay, capture_output=True, text=True, timeout=30).stdout == "403"
    assert curl(panel, "PUT", "/api/boards/3/outputs", second, {"outputs": 3})[0] == 200
    # Scripts keep the token header.
    status, _ = panel.json("PUT", "/api/boards/3/outputs", {"outputs": 4}, headers={"X-Tobrelio-Token": TOKEN})
    assert status == 200


def test_wrong_tokens_slowed_and_logged(plant_panel, tmp_path):
    panel = plant_panel()
    jar = tmp_path / "jar"
    guesses = [f"guess-{n}-of-the-plant-token" for n in range(4)]
    assert [curl(panel, "POST", "/api/login", jar, {"token": g})[0] for g in guesses] == [401] * 4
    # Now even the right token waits, and says how long.
    status, headers, _ = curl(panel, "POST", "/api/login", jar, {"token": TOKEN})
    assert status == 429
    assert int(dict(headers)["retry-after"]) >= 1
    # The token header is the same secret, and waits as much.
    status, _ = panel.json("PUT", "/api/boards/3/outputs", {"outputs": 1}, headers={"X-Tobrelio-Token": TOKEN})
    assert status == 429
    assert panel.server.control("outputs 3") == "00"
    line = panel.server.stderr_line(r"sent a wrong token \(4 failures in a row\)")
    assert line is not None and "127.0.0.1" in line, panel.server.stderr_lines
    logged = [line for line in panel.server.stderr_lines if "wrong token" in line]
    assert len(logged) == 4
    assert not [line for line in panel.server.stderr_lines if "guess-" in line or TOKEN in line]


def test_reads_behind_the_login(plant_panel, tmp_path):
    panel = plant_panel("--http-login-for-reads")
    jar = tmp_path / "jar"
    for path in ("/api/boards", "/api/boards/3", "/api/labels", "/api/events"):
        assert panel.request("GET", path).status == 401, path
    for path in ("/", "/panel.js", "/api/status"):
        assert panel.request("GET", path).status == 200, path
    curl(panel, "POST", "/api/login", jar, {"token": TOKEN})
    status, _, body = curl(panel, "GET", "/api/boards/3", jar, origin=False)
    assert status == 200 and json.loads(body)["board"] == 3
    assert panel.request("GET", "/api/boards/3", headers={"X-Tobrelio-Token": TOKEN}).status == 200


def test_login_for_reads_needs_a_token_file():
    done = subprocess.run([SERVER, "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0", "--http-login-for-reads"],
                          capture_output=True, text=True, timeout=30, env=dict(os.environ, TOBRELIO_SIM_BOARDS="3"))
    assert done.returncode == 2
    assert "--http-login-for-reads needs --http-token-file" in done.stderr


def test_edge_state_read_by_post_only(start_panel):
    panel = start_panel("3,5", "--http-poll", "20ms")
    panel.server.control("edge-state 3 24")
    before = int(panel.server.control("requests 3"))
    status, board = panel.json("GET", "/api/boards/3")
    assert (status, board["edge_state"], board["edge_state_age_ms"]) == (200, None, None)
    panel.request("HEAD", "/api/boards/3")
    panel.json("GET", "/api/boards")
    # Three reads, of the inputs alone.
    assert int(panel.server.control("requests 3")) - before == 3

    stream = panel.events()
    try:
        stream.first()
        status, board = panel.json("POST", "/api/boards/3/edge-state", headers={"X-Tobrelio-Token": panel.token})
        assert (status, board["edge_state"]) == (200, 0x24)
        assert 0 <= board["edge_state_age_ms"] < 1000
        shown = stream.board_event(lambda b: b["board"] == 3 and b["edge_state"] == 0x24)
        assert shown is not None and shown["edge_state_age_ms"] is not None
    finally:
        stream.close()
    # Later reads show it as read then, without asking the board again.
    panel.server.control("edge-state 3 00")
    status, board = panel.json("GET", "/api/boards/3")
    assert board["edge_state"] == 0x24 and board["edge_state_age_ms"] >= 0
    # Under the write rules.
    status, _ = panel.json("POST", "/api/boards/3/edge-state", headers={"X-Tobrelio-Token": None})
    assert status == 403
    status, _ = panel.json("POST", "/api/boards/3/edge-state",
                           headers={"X-Tobrelio-Token": panel.token, "Origin": "http://evil.example"})
    assert status == 403
    # A replug forgets it: it was that opening's.
    panel.server.control("unplug 3")
    panel.server.control("replug 3")
    deadline = 10
    import time
    end = time.monotonic() + deadline
    while True:
        status, board = panel.json("GET", "/api/boards/3")
        if board["state"] == 0 and board["edge_state"] is None:
            break
        assert time.monotonic() < end, board
        time.sleep(0.05)


def test_labels_file(start_panel, tmp_path):
    names = tmp_path / "names.json"
    names.write_text(json.dumps({"labels": {"3.input.0": "Start button", "5.output.7": "Horn"}}))
    panel = start_panel("3,5", "--labels", str(names))
    status, body = panel.json("GET", "/api/labels")
    assert body == {"labels": {"3.input.0": "Start button", "5.output.7": "Horn"}}
    status, board = panel.json("GET", "/api/boards/3")
    assert board["labels"]["inputs"][0] == "Start button" and board["labels"]["outputs"] == [None] * 8
    new = {"labels": {"3.output.1": "Pump", "3.input.2": "Füllstand hoch"}}
    status, body = panel.json("PUT", "/api/labels", new)
    assert (status, body) == (200, new)
    assert json.loads(names.read_text(encoding="utf-8")) == new
    assert not list(tmp_path.glob("names.json.*")), "a temporary file was left"
    status, body = panel.json("PUT", "/api/labels", {"labels": {"3.output.9": "x"}})
    assert status == 400
    assert json.loads(names.read_text(encoding="utf-8")) == new
    status, _ = panel.json("PUT", "/api/labels", new, headers={"X-Tobrelio-Token": None})
    assert status == 403


def test_labels_without_file(start_panel):
    panel = start_panel("3")
    status, body = panel.json("PUT", "/api/labels", {"labels": {}})
    assert status == 409 and "--labels FILE" in body["error"]


def test_bad_labels_file_refused(tmp_path):
    names = tmp_path / "names.json"
    names.write_text('{"labels": {"3.input.0": "a", "3.input.0": "b"}}')
    done = subprocess.run([SERVER, "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0", "--labels", str(names)],
                          capture_output=True, text=True, timeout=30, env=dict(os.environ, TOBRELIO_SIM_BOARDS="3"))
    assert done.returncode == 1
    assert "--labels" in done.stderr and "more than once" in done.stderr
