"""More pollers than --max-clients (native server): real clients that keep
a connection, poll board 3's inputs and connect again whenever theirs
closes, as README advises. The places stay with the pollers that hold
them, and the clients left over are refused with a clean close, so one
poller too many costs one poller's polls, not everybody's."""

import re
import subprocess
import threading
import time

import pytest

from conftest import connect, exchange

MAX_CLIENTS = 16
PERIOD = 0.1  # seconds between a poller's polls
RECONNECT_DELAY = 0.05  # seconds a poller waits after its connection closed
RUN_TIME = 3.0  # seconds each crowd polls
VALUE = re.compile(r"^\[31\]:\s+1$")  # the last line of a poll: input 7 of board 3 is on (0x81)


class MbpollPoller:
    """mbpoll polling every PERIOD on one connection (-l), started again
    after RECONNECT_DELAY whenever a poll fails: mbpoll itself never
    connects again."""

    name = "mbpoll"

    def __init__(self, port):
        self.command = ["stdbuf", "-oL", "mbpoll", "-m", "tcp", "-0", "-t", "1", "-r", "24", "-c", "8", "-o", "1",
                        "-l", str(int(PERIOD * 1000)), "-p", str(port), "127.0.0.1"]
        self.good = 0
        self.failures = []
        self._stop = threading.Event()
        self._process = None
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            self._process = subprocess.Popen(self.command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                             stderr=subprocess.STDOUT, text=True)
            for line in self._process.stdout:
                line = line.strip()
                if VALUE.match(line):
                    self.good += 1
                elif "failed" in line:
                    self.failures.append(line)
                    break
            self._process.kill()
            self._process.wait()
            self._process.stdout.close()
            self._stop.wait(RECONNECT_DELAY)

    def stop(self):
        self._stop.set()
        process = self._process
        if process is not None and process.poll() is None:
            process.kill()
        self._thread.join(timeout=10)


class PymodbusPoller:
    """One ModbusTcpClient polling every PERIOD, connected again after
    RECONNECT_DELAY whenever a call raises."""

    name = "pymodbus"

    def __init__(self, port):
        from pymodbus.client import ModbusTcpClient

        self.client = ModbusTcpClient("127.0.0.1", port=port, timeout=1, retries=0)
        self.good = 0
        self.failures = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            try:
                if not self.client.connected and not self.client.connect():
                    raise ConnectionError("connect failed")
                response = self.client.read_discrete_inputs(24, 8, slave=1)
                if response.isError() or response.bits[:8] != [True] + [False] * 6 + [True]:
                    raise AssertionError(f"answered {response}")
                self.good += 1
                self._stop.wait(PERIOD)
            except Exception as error:  # a refusal, or a fault the test reports
                self.failures.append(f"{type(error).__name__}: {error}")
                self.client.close()
                self._stop.wait(RECONNECT_DELAY)

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=10)
        self.client.close()


POLLERS = {p.name: p for p in (MbpollPoller, PymodbusPoller)}


def crowd(port, kind, count):
    """`count` pollers of `kind` for RUN_TIME seconds; the pollers."""
    pollers = [POLLERS[kind](port) for _ in range(count)]
    time.sleep(RUN_TIME)
    for poller in pollers:
        poller.stop()
    return pollers


def connected(server):
    """The connections the server holds just now, from its --verbose lines."""
    count = 0
    for line in list(server.stderr_lines):
        if re.search(r"connected \(\d+ of", line):
            count += 1
        elif re.search(r"\b(closed|evicted)\b", line) and "board" not in line:
            count -= 1
    return count


def wait_until_empty(server, timeout=5):
    deadline = time.monotonic() + timeout
    while connected(server) > 0 and time.monotonic() < deadline:
        time.sleep(0.05)


@pytest.mark.parametrize("kind", sorted(POLLERS))
def test_pollers_beyond_max_clients_leave_the_others_served(start_server, kind):
    """16 pollers alone, then 17, then 32: with more pollers than places,
    the polls that succeed are at least 90 % of what 16 get alone, the
    pollers left over are refused and the others never fail, nobody is
    evicted (every place has a poller that polls), and pymodbus sees each
    refusal as a close, never a reset."""
    server = start_server("3", "--max-clients", str(MAX_CLIENTS), "--verbose")
    server.control("inputs 3 81")
    good, failures, unlucky = {}, {}, {}
    for count in (MAX_CLIENTS, MAX_CLIENTS + 1, 2 * MAX_CLIENTS):
        pollers = crowd(server.port, kind, count)
        good[count] = sum(p.good for p in pollers)
        failures[count] = [f for p in pollers for f in p.failures]
        unlucky[count] = sum(1 for p in pollers if p.failures)
        wait_until_empty(server)
    assert good[MAX_CLIENTS] > 0.5 * MAX_CLIENTS * RUN_TIME / PERIOD, f"16 pollers alone: {good}"
    assert failures[MAX_CLIENTS] == [], failures[MAX_CLIENTS][:5]
    for count in (MAX_CLIENTS + 1, 2 * MAX_CLIENTS):
        assert good[count] >= 0.9 * good[MAX_CLIENTS], f"{count} pollers: {good}, {failures[count][:5]}"
        assert failures[count], f"{count} pollers for {MAX_CLIENTS} places, and none refused"
        # The places stay with the pollers that took them: only the others
        # ever fail.
        assert unlucky[count] <= count - MAX_CLIENTS, f"{count} pollers, {unlucky[count]} of them failed"
        if kind == "pymodbus":
            assert [f for f in failures[count] if "unexpectedly closed" not in f] == [], failures[count][:5]
    assert server.stderr_line("evicted", 0) is None, [line for line in server.stderr_lines if "evicted" in line][:5]
    refusals = [line for line in server.stderr_lines if "refused" in line]
    assert refusals and all("--max-clients" in line for line in refusals), refusals[:5]


def syscalls_of(command, timeout=30):
    """Runs `command` under strace; the lines of the calls that read from
    or shut a socket, and the program's own output."""
    done = subprocess.run(["strace", "-f", "-e", "trace=recvfrom,read,recvmsg", "-e", "signal=none"] + command,
                          capture_output=True, text=True, timeout=timeout)
    return [line for line in done.stderr.splitlines() if line.startswith(("recvfrom", "[pid"))], done


def test_a_refused_mbpoll_sees_an_end_of_file_not_a_reset(start_server):
    """The house is full of clients that spoke a moment ago; mbpoll comes
    and sends its request at once. The last read of its socket returns 0
    (the server's FIN), not ECONNRESET. (libmodbus then reports either as
    "Connection reset by peer", so the system call is what tells them
    apart.)"""
    server = start_server("3", "--max-clients", "1", "--verbose")
    with connect(server.port) as holder:
        for _ in range(3):
            assert exchange(holder, bytes.fromhex("0400130001")) == bytes.fromhex("04020000")
            calls, done = syscalls_of(["mbpoll", "-m", "tcp", "-0", "-1", "-t", "1", "-r", "24", "-c", "8", "-o",
                                       "1", "-p", str(server.port), "127.0.0.1"])
            assert done.returncode != 0, f"mbpoll was served: {done.stdout}"
            reads = [line for line in calls if "recvfrom(" in line]
            assert reads, done.stderr[-2000:]
            assert re.search(r"= 0$", reads[-1]), f"mbpoll's last read: {reads[-1]}"
            assert not [line for line in reads if "ECONNRESET" in line], reads
        assert exchange(holder, bytes.fromhex("0400130001")) == bytes.fromhex("04020000")
