"""The server as a plant uses it (native server, control lines): a board
that falls silent under a real client polling at that client's own
time-out, inputs that change while many clients poll them, and how many
exchanges with a board those clients cost."""

import os
import pty
import re
import select
import subprocess
import threading
import time

import pytest

from conftest import connect, exchange

# --- A board that falls silent, under mbpoll polling at its defaults -----------

MBPOLL = ["mbpoll", "-m", "tcp", "-0", "-t", "1", "-r", "24", "-c", "8", "-l", "100"]  # 1 s time-out
POLLING = "-- Polling slave"
VALUE = re.compile(r"^\[(\d+)\]:\s+(\d+)$")
FAILED = re.compile(r"failed: (.*)$")
GATEWAY = "Target device failed to respond"  # exception 0x0B, in libmodbus's words


class Poll:
    def __init__(self, start):
        self.start = start
        self.end = None
        self.values = []
        self.failure = None  # what mbpoll printed instead of values

    @property
    def ok(self):
        return self.failure is None and len(self.values) == 8


class ContinuousMbpoll:
    """mbpoll polling board 3's inputs every 100 ms until stopped, on a
    pseudo-terminal so that it prints each line as it goes; every poll with
    the times it began and ended."""

    def __init__(self, port):
        master, slave = pty.openpty()
        self.process = subprocess.Popen(
            MBPOLL + ["-p", str(port), "127.0.0.1"], stdin=subprocess.DEVNULL, stdout=slave, stderr=slave
        )
        os.close(slave)
        self._master = master
        self.polls = []
        self.stray = []  # lines outside any poll
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        pending = b""
        while True:
            ready, _, _ = select.select([self._master], [], [], 0.5)
            if not ready:
                if self.process.poll() is not None:
                    return
                continue
            try:
                chunk = os.read(self._master, 4096)
            except OSError:  # the other end closed
                return
            if not chunk:
                return
            now = time.monotonic()
            pending += chunk
            while b"\n" in pending:
                raw, pending = pending.split(b"\n", 1)
                self._line(raw.decode(errors="replace").strip(), now)

    def _line(self, line, now):
        current = self.polls[-1] if self.polls and self.polls[-1].end is None else None
        if line.startswith(POLLING):
            self.polls.append(Poll(now))
        elif current is None:
            self.stray.append(line)
        elif VALUE.match(line):
            current.values.append(int(VALUE.match(line).group(2)))
            if len(current.values) == 8:
                current.end = now
        elif line:
            failed = FAILED.search(line)
            current.failure = failed.group(1) if failed else line
            current.end = now

    def finished_since(self, moment):
        return [p for p in list(self.polls) if p.start >= moment and p.end is not None]

    def stop(self):
        running = self.process.poll() is None
        self.process.terminate()
        self.process.wait(timeout=10)
        self._thread.join(timeout=5)
        os.close(self._master)
        return running


# Seconds board 3 stays silent, episode by episode: shorter than one
# exchange's bound, about a poll period, and long enough for discovery
# passes to probe the silent board.
SILENCES = [0.1, 0.5, 1.0, 1.5, 0.3, 0.8, 1.2, 0.2, 0.6, 2.0]


def test_mbpoll_hears_only_0x0b_from_a_board_that_falls_silent(start_server):
    """Every failed poll is exception 0x0B, answered within 500 ms (and at
    once while the board is closed), never a time-out or a reply out of
    step; and polls succeed again within 2 s of the board answering."""
    server = start_server("3")
    server.control("inputs 3 81")
    mbpoll = ContinuousMbpoll(server.port)
    episodes = []
    try:
        deadline = time.monotonic() + 5
        while not any(p.ok for p in mbpoll.polls) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert any(p.ok for p in mbpoll.polls), f"mbpoll never polled: {mbpoll.stray}"
        for silence in SILENCES:
            server.control("silent 3 on")
            on = time.monotonic()
            time.sleep(silence)
            server.control("silent 3 off")
            off = time.monotonic()
            episodes.append((silence, on, off))
            # Three good polls begun after the board answers again.
            deadline = off + 4
            while sum(p.ok for p in mbpoll.finished_since(off)) < 3 and time.monotonic() < deadline:
                time.sleep(0.05)
        time.sleep(0.3)
    finally:
        still_running = mbpoll.stop()
    assert still_running, f"mbpoll gave up: {[p.failure for p in mbpoll.polls if p.failure][-3:]}"

    polls = [p for p in mbpoll.polls if p.end is not None]
    failures = [p for p in polls if not p.ok]
    assert failures, "no poll failed"
    assert [p.failure for p in failures if p.failure != GATEWAY] == [], "failures other than 0x0B"
    assert all(p.values == [1, 0, 0, 0, 0, 0, 0, 1] for p in polls if p.ok), "a poll read wrong values"
    slowest = max(p.end - p.start for p in polls)
    # 500 ms, and a margin for the pseudo-terminal and a busy machine.
    assert slowest < 0.6, f"a poll took {slowest:.3f} s"
    for number, (silence, on, off) in enumerate(episodes):
        following = episodes[number + 1][1] if number + 1 < len(episodes) else float("inf")
        mine = [p for p in polls if on <= p.start < following]
        failed = [p for p in mine if not p.ok]
        if silence >= 0.5:
            assert failed, f"episode {number} ({silence} s silent): no poll failed"
        # At most the one request that met the silence waits for the board.
        assert sum(p.end - p.start > 0.25 for p in failed) <= 1, f"episode {number}: slow failures"
        first_ok = next((p for p in mine if p.start >= off and p.ok), None)
        assert first_ok is not None and first_ok.end - off <= 2.0, f"episode {number}: not back within 2 s"
        after = [p for p in mine if p.start >= first_ok.start]
        assert all(p.ok for p in after), f"episode {number}: failed again after coming back"


# --- Inputs that change while many clients poll them --------------------------

READ_INPUTS = bytes.fromhex("0200180008")  # board 3's input lines
CLIENTS = 16
EXCHANGE_TIME = 0.001  # seconds, each exchange with board 3 (exchange-time)


def run_clients(port, clients, requests_of, count, check=None):
    """`clients` threads, each on its own connection, each sending
    requests_of(client) `count` times in turn (all started together);
    check(client, request, response), if given, runs on each answer. Returns
    the number of requests answered."""
    barrier = threading.Barrier(clients)
    answered = [0] * clients
    errors = []

    def client(index):
        try:
            with connect(port) as sock:
                barrier.wait(timeout=10)
                for _ in range(count):
                    request = requests_of(index)
                    response = exchange(sock, request)
                    if check is not None:
                        check(index, request, response)
                    answered[index] += 1
        except Exception as error:  # reported below, in the test's thread
            errors.append(f"client {index}: {error!r}")

    threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert not errors, errors[:3]
    return sum(answered)


def test_an_answer_never_predates_its_request(start_server):
    """One changer sets board 3's inputs to value after value; 16 clients
    read them. What was set (and acknowledged) before a request was sent is
    in its answer, or something newer: never an older value, whatever
    exchange the request shared."""
    server = start_server("3")
    server.control(f"exchange-time 3 {EXCHANGE_TIME * 1000:.0f}ms")
    server.control("inputs 3 00")
    generation = {"set": 0, "begun": 0}  # acknowledged, and being set
    done = threading.Event()

    def changer():
        while not done.is_set():
            generation["begun"] += 1
            server.control(f"inputs 3 {generation['begun'] % 256:02x}")
            generation["set"] = generation["begun"]

    stale = []
    newest_at_send = threading.local()

    def request_of(_):
        newest_at_send.value = generation["set"]
        return READ_INPUTS

    def check(client, _, response):
        oldest, newest = newest_at_send.value, generation["begun"]
        allowed = {g % 256 for g in range(oldest, newest + 1)}
        if newest - oldest < 256 and response[2] not in allowed:
            stale.append((client, response[2], oldest % 256, newest % 256))

    before = server.requests([3])[3]
    thread = threading.Thread(target=changer)
    thread.start()
    try:
        answered = run_clients(server.port, CLIENTS, request_of, 150, check)
    finally:
        done.set()
        thread.join(timeout=10)
    assert answered == CLIENTS * 150
    exchanges = server.requests([3])[3] - before
    assert exchanges <= answered / 2, f"{exchanges} exchanges for {answered} reads: the reads never met"
    assert generation["set"] > 200, "the inputs hardly changed while the clients read them"
    assert not stale, f"answers older than their requests (client, value, oldest allowed, newest): {stale[:5]}"


# --- Exchanges per request --------------------------------------------------

# What the clients send, how many clients, and whether their requests may
# share exchanges ("share") or each cost one ("each"). An input read alone
# cannot share: its answer must come from an exchange begun after it.
EXCHANGES = {
    "input reads, one client": (lambda i: READ_INPUTS, 1, "each"),
    "input reads, 16 clients": (lambda i: READ_INPUTS, CLIENTS, "share"),
    "edge-state reads, 16 clients": (lambda i: bytes.fromhex("0400030001"), CLIENTS, "each"),
    "coil writes, 16 clients": (lambda i: bytes([0x05, 0x00, 24 + i % 8, 0xFF * (i % 2), 0x00]), CLIENTS, "each"),
    "edge setting writes, 16 clients": (lambda i: bytes([0x06, 0x00, 0x03, 0x01, i]), CLIENTS, "each"),
}


@pytest.mark.parametrize("case", list(EXCHANGES))
def test_exchanges_per_request(start_server, case):
    requests_of, clients, rule = EXCHANGES[case]
    server = start_server("3")
    server.control(f"exchange-time 3 {EXCHANGE_TIME * 1000:.0f}ms")
    server.control("inputs 3 5a")
    before = server.requests([3])[3]
    wrong = []

    def check(client, request, response):
        if request[0] == 0x02 and response != bytes.fromhex("02015a"):
            wrong.append(response.hex())
        elif request[0] in (0x05, 0x06) and response != request:
            wrong.append(response.hex())

    per_client = 60
    start = time.monotonic()
    answered = run_clients(server.port, clients, requests_of, per_client, check)
    elapsed = time.monotonic() - start
    exchanges = server.requests([3])[3] - before
    assert not wrong, wrong[:5]
    assert answered == clients * per_client
    # One exchange after the other on the board, each 1 ms long.
    assert elapsed >= exchanges * EXCHANGE_TIME, f"{exchanges} exchanges of 1 ms in {elapsed:.3f} s"
    if rule == "each":
        assert exchanges == answered
    else:
        assert exchanges <= answered / 2, f"{exchanges} exchanges for {answered} reads: not shared"
