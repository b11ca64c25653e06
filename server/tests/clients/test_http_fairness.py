"""The panel stays served while one client misbehaves: hundreds of
connections from one address that trickle their headers in, or that
reconnect as soon as they are closed, leave a fresh client from another
address its page and its events, each within 1 s; and ab without keep-alive
loses no request. Run alone (the bound is the server's, not that of a
machine busy with other tests)."""

import re
import select
import shutil
import socket
import subprocess
import threading
import time

import pytest

from conftest import raise_own_file_limit
from http_fixtures import start_panel  # noqa: F401 (fixture)

TRIES = 100


class Trickle:
    """`count` connections from 127.0.0.1 that send a request's header one
    byte every second; with `reconnect`, each closed one is opened again."""

    def __init__(self, panel, count, reconnect):
        self.panel, self.reconnect = panel, reconnect
        self.header = f"GET / HTTP/1.1\r\nHost: {panel.host}\r\n" + "X-Slow: " + "x" * 2000
        self.socks = {}
        self.opened = 0
        self.stop = threading.Event()
        for _ in range(count):
            self.open()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def open(self):
        sock = socket.socket()
        sock.setblocking(False)
        sock.connect_ex(("127.0.0.1", self.panel.port))
        self.socks[sock] = 0
        self.opened += 1

    def run(self):
        while not self.stop.is_set():
            for sock in list(self.socks):
                sent = self.socks[sock]
                try:
                    sock.send(self.header[sent % len(self.header)].encode())
                    self.socks[sock] = sent + 1
                except BlockingIOError:
                    pass
                except OSError:
                    self.drop(sock)
            readable, _, _ = select.select(list(self.socks), [], [], 0)
            for sock in readable:
                try:
                    sock.recv(65536)  # a 503, or the close
                except OSError:
                    pass
                self.drop(sock)
            self.stop.wait(1.0)

    def drop(self, sock):
        self.socks.pop(sock, None)
        sock.close()
        if self.reconnect and not self.stop.is_set():
            self.open()

    def close(self):
        self.stop.set()
        self.thread.join(timeout=10)
        for sock in list(self.socks):
            sock.close()


def fresh_client(panel):
    """From 127.0.0.2: the page, then the event stream's first events. True
    when both came within 1 s."""
    started = time.monotonic()
    try:
        sock = socket.create_connection(("127.0.0.1", panel.port), timeout=1, source_address=("127.0.0.2", 0))
    except OSError:
        return False
    try:
        sock.sendall(f"GET / HTTP/1.1\r\nHost: {panel.host}\r\n\r\n"
                     f"GET /api/events HTTP/1.1\r\nHost: {panel.host}\r\n\r\n".encode())
        received = b""
        while b"event: clients" not in received:
            left = 1 - (time.monotonic() - started)
            if left <= 0:
                return False
            sock.settimeout(left)
            chunk = sock.recv(65536)
            if not chunk:
                return False
            received += chunk
        return received.startswith(b"HTTP/1.1 200 ") and b"</html>" in received
    except OSError:
        return False
    finally:
        sock.close()


@pytest.mark.parametrize("count,reconnect", [(300, False), (70, True)], ids=["300-trickling", "70-reconnecting"])
def test_fresh_client_served(start_panel, count, reconnect):
    raise_own_file_limit(4096)
    panel = start_panel("3")
    trickle = Trickle(panel, count, reconnect)
    try:
        time.sleep(0.5)  # let them all arrive first
        served = sum(fresh_client(panel) for _ in range(TRIES))
        assert served >= 95, f"{served} of {TRIES} fresh clients served within 1 s"
        if reconnect:
            # Held past the header bound, they were closed and came back.
            deadline = time.monotonic() + 15
            while trickle.opened <= count:
                assert time.monotonic() < deadline, "no trickling connection was closed"
                time.sleep(0.1)
            served = sum(fresh_client(panel) for _ in range(20))
            assert served >= 19, f"{served} of 20 fresh clients served after the reconnections"
    finally:
        trickle.close()
    refusing = [line for line in panel.server.stderr_lines if "refusing HTTP clients" in line]
    assert len(refusing) == 1, panel.server.stderr_lines[-5:]
    assert panel.server.process.poll() is None


@pytest.mark.skipif(shutil.which("ab") is None, reason="ab (apache2-utils) is not installed")
def test_ab_without_keep_alive(start_panel):
    panel = start_panel("3")
    done = subprocess.run(["ab", "-q", "-c", "50", "-n", "20000", "-s", "10", f"http://{panel.host}/"],
                          capture_output=True, text=True, timeout=180)
    assert done.returncode == 0, done.stderr
    complete = int(re.search(r"Complete requests:\s+(\d+)", done.stdout).group(1))
    failed = int(re.search(r"Failed requests:\s+(\d+)", done.stdout).group(1))
    assert (complete, failed) == (20000, 0), done.stdout
    assert "Non-2xx responses" not in done.stdout, done.stdout
