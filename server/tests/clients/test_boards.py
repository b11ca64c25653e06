"""Boards that come and go under running clients (native server, control
lines): a board unplugged and plugged in again, and a board that stops
answering while another board's client goes on."""

import re
import threading
import time

import pytest

from conftest import CLIENTS, Exc, Libmodbus, Pymodbus, bits

FAILED_STATES = (2, 6)  # Status_TransferFailed, Status_NotFound


def poll_until(read, done, polls, seconds):
    """Polls `read` until `done(result)`, at most `polls` times and for at
    most `seconds`; returns the results seen, the last one first."""
    seen = []
    deadline = time.monotonic() + seconds
    for _ in range(polls):
        seen.insert(0, read())
        if done(seen[0]) or time.monotonic() > deadline:
            break
        time.sleep(0.02)
    return seen


@pytest.mark.parametrize("client_name", sorted(CLIENTS))
def test_unplugged_board_fails_alone_and_comes_back(start_server, client_name):
    server = start_server("3,0")
    server.control("inputs 3 81")
    server.control("inputs 0 a5")
    client = CLIENTS[client_name](server.port)
    try:
        assert client.read("inputs", 24, 8) == bits(0x81)
        assert client.write("coils", 26, 1) is None
        assert server.control("outputs 3") == "04"

        server.control("unplug 3")
        seen = poll_until(lambda: client.read("inputs", 24, 8), lambda r: r == Exc(0x0B), 100, 10)
        assert seen[0] == Exc(0x0B), "board 3 still answered after its unplug"
        assert all(r in (bits(0x81), Exc(0x0B)) for r in seen), seen
        assert client.read("input-regs", 19, 1)[0] in FAILED_STATES
        assert client.write("coils", 27, 1) == Exc(0x0B)
        assert client.read("input-regs", 3, 1) == Exc(0x0B)
        # The other board is untouched.
        assert client.read("inputs", 0, 8) == bits(0xA5)
        assert client.read("input-regs", 16, 1) == [0]

        server.control("replug 3")
        seen = poll_until(lambda: client.read("inputs", 24, 8), lambda r: r != Exc(0x0B), 200, 15)
        assert seen[0] == bits(0x81), f"board 3 not back after its replug: {seen[:3]}"
        assert client.read("input-regs", 19, 1) == [0]
        # Reopened: its outputs were switched off, as at start.
        assert server.control("outputs 3") == "00"
        assert client.read("coils", 24, 8) == [0] * 8
        assert client.write("coils", 25, 1) is None
        assert server.control("outputs 3") == "02"
        # Told without --verbose: the board lost once, and opened at start
        # and when it came back.
        def told(pattern):
            return [line for line in server.stderr_lines if re.fullmatch("tobrelio-server: board 3: " + pattern, line)]

        assert len(told(r".* failed: .*; closing it")) == 1, server.stderr_lines
        assert len(told(r"opened at position \d, outputs off")) == 2, server.stderr_lines
        assert not [line for line in server.stderr_lines if "client " in line], server.stderr_lines
    finally:
        client.close()


def test_silent_board_delays_only_its_own_requests(start_server):
    """Board 0 stops answering: its transfers wait out their bound. Another
    client, on board 1, is answered all the while."""
    server = start_server("0,1")
    server.control("inputs 0 0f")
    server.control("inputs 1 5a")
    # The other client polls from this thread, so its answers are counted as
    # they come; the silent board's client runs as a process of its own.
    silent_client, other = Libmodbus(server.port), Pymodbus(server.port)
    try:
        assert silent_client.read("inputs", 0, 8) == bits(0x0F)
        server.control("silent 0 on")
        before = server.requests([0])[0]
        outcome = []
        waiting = threading.Thread(target=lambda: outcome.append(silent_client.read("inputs", 0, 8)))
        waiting.start()
        # The request has reached the silent board and waits there...
        poll_until(lambda: server.requests([0])[0], lambda n: n > before, 250, 5)
        assert server.requests([0])[0] > before
        # ...while board 1's client is answered, again and again.
        answered_meanwhile = 0
        for _ in range(2000):
            result = other.read("inputs", 8, 8)
            if not waiting.is_alive():
                break
            assert result == bits(0x5A)
            answered_meanwhile += 1
        waiting.join(timeout=10)
        assert not waiting.is_alive()
        assert outcome == [Exc(0x0B)]
        assert answered_meanwhile >= 3, "board 1's client waited for the silent board"
        assert other.read("input-regs", 16, 2)[0] in FAILED_STATES

        # While board 0 stays silent, the server keeps asking its interface for
        # its number, every pass a wait of about 2 s. Were board 1's requests
        # held up by those waits, they would be answered in at most 3 of the 8
        # half seconds of a 4 s window; a busy machine may stall this process
        # for a second or so, hence 5 and not 8.
        answers = [0] * 8
        start = time.monotonic()
        # The window ends by the clock alone: a cap on the number of requests
        # would end it early on a fast machine and leave empty half seconds.
        while True:
            slot = int((time.monotonic() - start) / 0.5)
            if slot >= len(answers):
                break
            assert other.read("inputs", 8, 8) == bits(0x5A)
            answers[slot] += 1
        assert sum(n > 0 for n in answers) >= 5, f"answers to board 1 per half second: {answers}"
        assert silent_client.read("inputs", 0, 8) == Exc(0x0B)

        server.control("silent 0 off")
        seen = poll_until(lambda: silent_client.read("inputs", 0, 8), lambda r: r != Exc(0x0B), 200, 15)
        assert seen[0] == bits(0x0F), f"board 0 not back once it answered again: {seen[:3]}"
        assert other.read("input-regs", 16, 2) == [0, 0]
    finally:
        silent_client.close()
        other.close()
