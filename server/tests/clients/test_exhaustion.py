"""The server short of what the system gives it (native server): file
descriptors and memory run out under a flood of connections, and the server
neither ends nor aborts, serves the clients it has all the while, and
serves a new one once the flood is gone. And what an idle connection
costs: few threads, little memory."""

import os
import re
import resource
import subprocess
import socket
import threading
import time

from conftest import connect, exchange, frame, raise_own_file_limit, read_frame
from http_fixtures import PANEL, Panel

READ_STATE = bytes.fromhex("0400130001")  # board 3's state register: 0, open
STATE_OK = bytes.fromhex("04020000")
READ_INPUTS = bytes.fromhex("0200180008")  # board 3's input lines
FLOOD = 1000
# What the server may map beyond its size when memory is capped, round by
# round: from nothing to half of what 1,000 connections take (about 2 kB
# each). Which allocation fails changes from round to round.
HEADROOMS_KB = [1024, 0, 256, 512] * 3
HEAP_STEP_KB = 132  # what glibc's heap grows by at least: 128 kB of padding and the request


def open_flood(port, count):
    """`count` connections to the server, begun without waiting for any of
    them to be accepted, and held."""
    raise_own_file_limit(count + 256)
    socks = []
    for _ in range(count):
        sock = socket.socket()
        sock.setblocking(False)
        sock.connect_ex(("127.0.0.1", port))
        socks.append(sock)
    return socks


def send_from_each(flood, data):
    for sock in flood:
        try:
            sock.send(data)
        except OSError:
            pass  # not accepted yet, or closed: a server short of resources may refuse


class Poller:
    """A client connected before the trouble, asking for board 3's inputs
    every 20 ms from a thread of its own; records what went wrong."""

    def __init__(self, port, inputs):
        self.sock = connect(port)
        self.expected = bytes([0x02, 0x01, inputs])
        self.answered = 0
        self.failures = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        deadline = time.monotonic() + 5
        while self.answered < 5 and not self.failures and time.monotonic() < deadline:
            time.sleep(0.02)

    def _run(self):
        while not self._stop.is_set():
            try:
                response = exchange(self.sock, READ_INPUTS)
            except (AssertionError, OSError) as error:
                self.failures.append(repr(error))
                return
            if response != self.expected:
                self.failures.append(response.hex())
            self.answered += 1
            time.sleep(0.02)

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=10)
        self.sock.close()
        assert self.answered > 5 and not self.failures, f"{self.answered} answered; {self.failures[:5]}"


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime, stime


def assert_alive(server):
    assert server.process.poll() is None, f"the server ended ({server.process.returncode}): {server.stderr_lines}"
    assert not [line for line in server.stderr_lines if "terminate called" in line], server.stderr_lines


def assert_fresh_client_served(server, within, what=""):
    """A new client is answered within `within` seconds of its first try."""
    start = time.monotonic()
    problem = None
    while time.monotonic() - start < within:
        try:
            with connect(server.port) as sock:
                sock.sendall(frame(READ_STATE))
                response = read_frame(sock, timeout=max(0.05, within - (time.monotonic() - start)))
                if response is not None and response[7:] == STATE_OK:
                    return
                problem = f"answered {response!r}"
        except OSError as error:
            problem = repr(error)
        time.sleep(0.05)
    raise AssertionError(f"{what}no new client served within {within} s: {problem}")


def test_out_of_file_descriptors(start_server):
    """256 descriptors, --max-clients 1024, 1,000 connections held."""
    server = start_server(
        "3",
        "--max-clients",
        "1024",
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256)),
    )
    server.control("inputs 3 5a")
    poller = Poller(server.port, 0x5A)
    flood = []
    try:
        flood = open_flood(server.port, FLOOD)
        time.sleep(0.5)
        # Out of descriptors, the server waits for one to be freed rather
        # than retrying at full speed or writing line after line.
        cpu_before, lines_before = cpu_seconds(server.process.pid), len(server.stderr_lines)
        answered_before = poller.answered
        time.sleep(2.0)
        assert_alive(server)
        assert cpu_seconds(server.process.pid) - cpu_before < 0.5, "the server spins while out of descriptors"
        assert len(server.stderr_lines) - lines_before < 20, server.stderr_lines[-20:]
        assert poller.answered > answered_before, "the client connected before the flood went unanswered"
    finally:
        for sock in flood:
            sock.close()
    assert_fresh_client_served(server, 3.0)
    # Told once, without --verbose, and once more when it is over: a client
    # served a second after the last failure.
    refusals = [line for line in server.stderr_lines if "cannot accept a client" in line]
    assert len(refusals) == 1, server.stderr_lines[-10:]
    assert "Too many open files" in refusals[0], refusals
    time.sleep(1.1)
    assert_fresh_client_served(server, 3.0)
    again = server.stderr_line(r"accepting clients again; \d+ connection attempts could not be served")
    assert again, server.stderr_lines[-10:]
    # Connection attempts, each counted once however often it was tried,
    # and only the Modbus listener's.
    attempts = int(re.search(r"again; (\d+)", again).group(1))
    assert 0 < attempts <= FLOOD, again
    poller.stop()
    assert_alive(server)


def test_out_of_file_descriptors_on_the_panel_too(start_server):
    """The Modbus flood takes every descriptor; clients of the panel's two
    listeners come meanwhile: told once, each of them closed rather than left
    waiting, on both listeners, and a panel client served once the flood is
    gone."""
    server = start_server(
        "3",
        "--max-clients",
        "1024",
        "--http",
        "127.0.0.1:0",
        "--http",
        "[::1]:0",
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256)),
    )
    panel = Panel(server)
    # The second listener's line may come after the first's: both awaited.
    deadline = time.monotonic() + 10
    while True:
        listeners = [(m.group(1).strip("[]"), int(m.group(2))) for m in map(PANEL.match, server.stderr_lines) if m]
        if len(listeners) == 2 or time.monotonic() > deadline:
            break
        time.sleep(0.02)
    assert len(listeners) == 2, server.stderr_lines
    flood, waiting = [], []
    try:
        flood = open_flood(server.port, FLOOD)
        time.sleep(0.5)
        waiting = [socket.create_connection(listeners[i % 2], timeout=5) for i in range(20)]
        # Each is closed unanswered: end of file, or a reset.
        for sock in waiting:
            try:
                assert sock.recv(64) == b""
            except ConnectionResetError:
                pass
        assert_alive(server)
        refusals = [line for line in server.stderr_lines if "cannot accept an HTTP client" in line]
        assert len(refusals) == 1, server.stderr_lines[-10:]
    finally:
        for sock in flood + waiting:
            sock.close()
    deadline = time.monotonic() + 3
    while True:
        try:
            if panel.request("GET", "/api/boards/3").status == 200:
                break
        except OSError as error:
            if time.monotonic() > deadline:
                raise AssertionError(f"no panel client served: {error!r}")
        time.sleep(0.05)
    assert_alive(server)


def test_a_thread_that_cannot_start_ends_the_program_with_a_message(tmp_path):
    """Thread stacks of 300 MB in 1 GB of address space: the third thread
    cannot start. The server says so and ends with 1, and does not abort."""
    from conftest import SERVER

    def limits():
        resource.setrlimit(resource.RLIMIT_STACK, (300 << 20, resource.RLIM_INFINITY))
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, resource.RLIM_INFINITY))

    done = subprocess.run([SERVER, "--listen", "127.0.0.1:0"], preexec_fn=limits, capture_output=True, text=True,
                          timeout=30, env=dict(os.environ, TOBRELIO_SIM_BOARDS="3"))
    assert done.returncode == 1, done.stderr
    assert re.search(r"^tobrelio-server: cannot start a thread: .+$", done.stderr, re.M), done.stderr
    assert "terminate called" not in done.stderr and "listening on" not in done.stderr, done.stderr


def flood_under_a_cap(server, headroom_kb):
    """Caps the server's address space `headroom_kb` above its size just
    now, floods it (a request from each connection, a response to make too),
    and closes the flood. Returns the cap and the peak size in kB."""
    cap_kb = server.status()["VmSize"] + headroom_kb
    resource.prlimit(server.process.pid, resource.RLIMIT_AS, (cap_kb * 1024, resource.RLIM_INFINITY))
    flood = []
    try:
        flood = open_flood(server.port, FLOOD)
        time.sleep(0.3)
        send_from_each(flood, frame(READ_STATE))
        time.sleep(0.3)
        assert_alive(server)
        return cap_kb, server.status()["VmPeak"]
    finally:
        for sock in flood:
            sock.close()


def test_out_of_memory(start_server):
    """Round after round, the address space is capped a little above what
    the server maps just then, less than a flood of 1,000 connections needs
    (about 2 MB), and the flood comes: allocations fail, here and there in
    the server. One heap (MALLOC_ARENA_MAX=1), grown with brk, so that every
    allocation counts against the cap and none hides in a thread's reserved
    arena."""
    server = start_server("3", "--max-clients", "1024", environment={"MALLOC_ARENA_MAX": "1"})
    server.control("inputs 3 c3")
    poller = Poller(server.port, 0xC3)
    try:
        for number, headroom_kb in enumerate(HEADROOMS_KB):
            lines_before = len(server.stderr_lines)
            cap_kb, peak_kb = flood_under_a_cap(server, headroom_kb)
            if number == 0:
                # Within two of the heap's steps of the cap: it ran into it.
                assert peak_kb > cap_kb - 2 * HEAP_STEP_KB, f"the flood did not reach the cap: {peak_kb} of {cap_kb} kB"
            assert len(server.stderr_lines) - lines_before < 50, server.stderr_lines[-10:]
            assert_fresh_client_served(server, 3.0, f"round {number}, {headroom_kb} kB above the size: ")
    finally:
        resource.prlimit(server.process.pid, resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    # Told without --verbose: once when clients are dropped, and once more
    # when a client is served a second after the last of them.
    assert server.stderr_line(r"serving clients again; \d+ could not be served for want of memory", 5), (
        server.stderr_lines[-10:])
    short = [line for line in server.stderr_lines if "cannot serve a client: out of memory" in line]
    over = [line for line in server.stderr_lines if "serving clients again" in line]
    assert len(short) == len(over) >= 1, server.stderr_lines[-10:]
    poller.stop()
    assert_alive(server)


def test_idle_connections_cost_few_threads_and_little_memory(start_server):
    """500 idle connections, each answered once: at most 32 threads, and
    under 20 kB of resident memory each."""
    server = start_server("3", "--max-clients", "1024")
    with connect(server.port) as warm:
        assert exchange(warm, READ_STATE) == STATE_OK
    time.sleep(0.2)
    before = server.status()
    raise_own_file_limit(800)
    clients = []
    try:
        for _ in range(500):
            clients.append(connect(server.port))
            assert exchange(clients[-1], READ_STATE) == STATE_OK
        after = server.status()
        assert after["Threads"] <= 32, f"{after['Threads']} threads for 500 connections"
        per_connection = (after["VmRSS"] - before["VmRSS"]) * 1024 / len(clients)
        assert per_connection < 20_000, f"{per_connection:.0f} bytes per idle connection"
        for sock in clients[::50]:
            assert exchange(sock, READ_STATE) == STATE_OK
    finally:
        for sock in clients:
            sock.close()
    # What they took stays with the server, for the next crowd: 500 more
    # take almost nothing new.
    time.sleep(0.3)
    first_round = server.status()["VmRSS"]
    clients = []
    try:
        for _ in range(500):
            clients.append(connect(server.port))
            assert exchange(clients[-1], READ_STATE) == STATE_OK
        grown_kb = server.status()["VmRSS"] - first_round
        assert grown_kb < 256, f"500 more connections took {grown_kb} kB more"
    finally:
        for sock in clients:
            sock.close()
