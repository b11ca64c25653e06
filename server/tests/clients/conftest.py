"""The server as a child process, its control lines, and the three Modbus
clients behind one small interface, for the end-to-end tests.

ctest sets TOBRELIO_SERVER (the program) and TOBRELIO_SERVER_KIND: "native"
(the Linux program over simulated boards, driven through --sim-control) or
"wine" (tobrelio-server.exe under Wine over the test doubles, with
TOBRELIO_WINE_RUN and TOBRELIO_WINEPREFIX), and TOBRELIO_MBCLIENT and
TOBRELIO_LOADCLIENT (the libmodbus clients built beside the tests).
"""

import collections
import os
import queue
import re
import select
import signal
import socket
import struct
import subprocess
import threading
import time

import pytest

SERVER = os.environ.get("TOBRELIO_SERVER", "")
KIND = os.environ.get("TOBRELIO_SERVER_KIND", "native")
MBCLIENT = os.environ.get("TOBRELIO_MBCLIENT", "")
LOADCLIENT = os.environ.get("TOBRELIO_LOADCLIENT", "")
# Under Wine the first program of a fresh prefix takes about 10 s to start.
START_TIMEOUT = 60 if KIND == "wine" else 15
LISTENING = re.compile(r"^tobrelio-server: listening on (\S+):(\d+)$")


class ServerError(AssertionError):
    pass


class Server:
    """One run of the server: started with port 0 on loopback, its real
    port taken from the line it prints, stopped with SIGINT."""

    def __init__(self, tmp_path, boards, args=(), preexec_fn=None, environment=None):
        """`preexec_fn` runs in the child before the program (resource
        limits); `environment` adds variables to the server's own."""
        self.sim_control = KIND == "native"
        self.log_path = tmp_path / "sim.log"
        command = [SERVER]
        if KIND == "wine":
            command = [os.environ["TOBRELIO_WINE_RUN"], "--doubles", SERVER]
        command += list(args)
        if not any(str(a).startswith("--listen") for a in args):
            command += ["--listen", "127.0.0.1:0"]
        if self.sim_control:
            command.append("--sim-control")
        environment = dict(os.environ, TOBRELIO_SIM_BOARDS=boards, TOBRELIO_SIM_LOG=str(self.log_path),
                           **(environment or {}))
        # Unbuffered: select() on standard output must see every answer.
        self.process = subprocess.Popen(
            command,
            bufsize=0,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=environment,
            preexec_fn=preexec_fn,
        )
        self.stderr_lines = []
        self._lines = queue.Queue()
        threading.Thread(target=self._read_stderr, daemon=True).start()
        self.listeners = []
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            try:
                line = self._lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                self.kill()
                raise ServerError(f"no listening line within {START_TIMEOUT} s: {self.stderr_lines}")
            if line is None:
                self.process.wait(timeout=10)
                raise ServerError(f"the server ended ({self.process.returncode}): {self.stderr_lines}")
            match = LISTENING.match(line)
            if match:
                self.listeners.append((match.group(1), int(match.group(2))))
                expected = max(1, sum(1 for a in args if str(a) == "--listen"))
                if len(self.listeners) == expected:
                    break
        self.port = self.listeners[0][1]

    def _read_stderr(self):
        for raw in self.process.stderr:
            line = raw.decode(errors="replace").rstrip("\r\n")
            self.stderr_lines.append(line)
            self._lines.put(line)
        self._lines.put(None)

    def control(self, line, timeout=10):
        """Sends one control line and returns the answer after "ok"; an
        "error: ..." answer raises ServerError."""
        assert self.sim_control, "control lines need the native server"
        self.process.stdin.write((line + "\n").encode())
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready:
            raise ServerError(f"no answer to {line!r} within {timeout} s")
        answer = self.process.stdout.readline().decode().rstrip("\n")
        if answer == "ok" or answer.startswith("ok "):
            return answer[3:]
        raise ServerError(f"{line!r} answered {answer!r}")

    def stderr_line(self, pattern, timeout=5):
        """The first line of standard error that matches `pattern` (a regular
        expression), waited for up to `timeout` seconds; None if none came."""
        deadline = time.monotonic() + timeout
        while True:
            for line in list(self.stderr_lines):
                if re.search(pattern, line):
                    return line
            if time.monotonic() > deadline:
                return None
            time.sleep(0.02)

    def status(self):
        """The native server's /proc/PID/status, field by field: "Threads",
        "VmRSS" (in kB, as numbers), ..."""
        return proc_status(self.process.pid)

    def requests(self, boards):
        return {b: int(self.control(f"requests {b}")) for b in boards}

    def stop(self):
        """SIGINT, as Ctrl-C: the server must end by itself with 0."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.kill()
                raise ServerError("the server did not stop within 30 s of SIGINT")
        for stream in (self.process.stdin, self.process.stdout):
            stream.close()
        return self.process.returncode

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=30)

    def sim_log(self):
        """The doubles' record (Wine): every request that reached each board
        position, in hexadecimal, and the boards' last state."""
        return self.log_path.read_text().splitlines()


@pytest.fixture
def start_server(tmp_path):
    """start_server(boards, *args, preexec_fn=None, environment=None): a
    running server, stopped (and checked for a clean stop) at the end of the
    test."""
    servers = []

    def start(boards, *args, **launch):
        directory = tmp_path / f"server{len(servers)}"
        directory.mkdir()
        server = Server(directory, boards, args, **launch)
        servers.append(server)
        return server

    yield start
    for server in servers:
        status = server.stop()
        assert status == 0, f"the server ended with {status} on SIGINT: {server.stderr_lines}"


def proc_status(pid):
    """/proc/PID/status: each field's value, as a number where it is one
    (the Vm* sizes in kB)."""
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, value = line.partition(":")
            words = value.split()
            fields[name] = int(words[0]) if words and words[0].isdigit() else value.strip()
    return fields


def raise_own_file_limit(wanted):
    """Lets this process hold `wanted` descriptors (up to the hard limit)."""
    import resource

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < wanted:
        if hard != resource.RLIM_INFINITY:
            wanted = min(wanted, hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))


# --- The clients ---------------------------------------------------------------

Exc = collections.namedtuple("Exc", "code")  # an exception response
EXCEPTION_TEXT = {  # libmodbus's words, as mbpoll prints them
    "Illegal function": 0x01,
    "Illegal data address": 0x02,
    "Illegal data value": 0x03,
    "Target device failed to respond": 0x0B,
}


class Pymodbus:
    name = "pymodbus"

    def __init__(self, port, unit=7):
        from pymodbus.client import ModbusTcpClient

        self.unit = unit
        self.client = ModbusTcpClient("127.0.0.1", port=port, timeout=5, retries=0)
        assert self.client.connect()

    @staticmethod
    def _result(response, values):
        if response.isError():
            return Exc(response.exception_code)
        return values(response)

    def read(self, table, address, count):
        call = {
            "coils": self.client.read_coils,
            "inputs": self.client.read_discrete_inputs,
            "holding": self.client.read_holding_registers,
            "input-regs": self.client.read_input_registers,
        }[table]
        response = call(address, count, slave=self.unit)
        if table in ("coils", "inputs"):
            return self._result(response, lambda r: [int(b) for b in r.bits[:count]])
        return self._result(response, lambda r: list(r.registers))

    def write(self, table, address, values):
        c = self.client
        if table == "coils":
            if isinstance(values, list):
                response = c.write_coils(address, [bool(v) for v in values], slave=self.unit)
            else:
                response = c.write_coil(address, bool(values), slave=self.unit)
        elif isinstance(values, list):
            response = c.write_registers(address, values, slave=self.unit)
        else:
            response = c.write_register(address, values, slave=self.unit)
        return self._result(response, lambda r: None)

    def unlisted(self):
        """A function outside the map: FC 23, read/write registers."""
        response = self.client.readwrite_registers(
            read_address=0, read_count=1, write_address=0, write_registers=[1], slave=self.unit
        )
        return self._result(response, lambda r: r.registers)

    def device_id(self):
        from pymodbus.mei_message import ReadDeviceInformationRequest

        response = self.client.execute(ReadDeviceInformationRequest(read_code=1, object_id=0, slave=self.unit))
        return self._result(response, lambda r: {k: v.decode() for k, v in r.information.items()})

    def close(self):
        self.client.close()


class Mbpoll:
    name = "mbpoll"
    TYPES = {"coils": "0", "inputs": "1", "input-regs": "3:hex", "holding": "4:hex"}

    def __init__(self, port, unit=7):
        self.base = ["mbpoll", "-m", "tcp", "-a", str(unit), "-0", "-1", "-o", "5", "-p", str(port)]

    def _run(self, table, address, count, values=()):
        command = self.base + ["-t", self.TYPES[table], "-r", str(address)]
        command += ["-c", str(count), "127.0.0.1"] if not values else ["127.0.0.1"]  # a write counts its values
        command += [hex(v) if table == "holding" else str(v) for v in values]
        done = subprocess.run(command, capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            match = re.search(r"failed: (.*)$", done.stderr.strip(), re.M)
            assert match and match.group(1) in EXCEPTION_TEXT, f"mbpoll: {done.stderr!r}"
            return Exc(EXCEPTION_TEXT[match.group(1)])
        return done.stdout

    def read(self, table, address, count):
        out = self._run(table, address, count)
        if isinstance(out, Exc):
            return out
        values = [int(v, 0) for v in re.findall(r"^\[\d+\]:\s+(\S+)", out, re.M)]
        assert len(values) == count, out
        return values

    def write(self, table, address, values):
        many = values if isinstance(values, list) else [values]
        out = self._run(table, address, len(many), many)
        if isinstance(out, Exc):
            return out
        assert f"Written {len(many)} references." in out, out
        return None

    def close(self):
        pass


class Libmodbus:
    name = "libmodbus"

    def __init__(self, port, unit=7):
        self.base = [MBCLIENT, "--unit", str(unit), str(port)]

    def _run(self, *args):
        done = subprocess.run(self.base + [str(a) for a in args], capture_output=True, text=True, timeout=30)
        assert done.returncode == 0, f"tobrelio-mbclient {args}: {done.stderr}"
        out = done.stdout.strip()
        if out.startswith("exception "):
            return Exc(int(out.split()[1], 16))
        return out

    def read(self, table, address, count):
        out = self._run(f"read-{table}", address, count)
        return out if isinstance(out, Exc) else [int(v) for v in out.split()]

    def write(self, table, address, values):
        command = {"coils": "write-coil", "holding": "write-reg"}[table]
        many = values if isinstance(values, list) else [values]
        out = self._run(command + ("s" if isinstance(values, list) else ""), address, *many)
        return out if isinstance(out, Exc) else None

    def unlisted(self):
        """A function outside the map: FC 22, mask write register."""
        out = self._run("mask-write", 0, 0xFFFF, 0)
        return out if isinstance(out, Exc) else out

    def raw(self, pdu):
        return self._run("raw", pdu)

    def close(self):
        pass


CLIENTS = {c.name: c for c in (Pymodbus, Mbpoll, Libmodbus)}


def bits(byte, count=8, first=0):
    """Line values of a byte, least significant line first."""
    return [(byte >> n) & 1 for n in range(first, first + count)]


# --- Raw frames ------------------------------------------------------------------


def frame(pdu, transaction=1, unit=1, protocol=0, length=None):
    body = bytes([unit]) + bytes(pdu)
    return struct.pack(">HHH", transaction, protocol, len(body) if length is None else length) + body


def read_frame(sock, timeout=5):
    """One response frame, or None when the server closed the connection."""
    sock.settimeout(timeout)
    data = b""
    while len(data) < 6 or len(data) < 6 + struct.unpack(">H", data[4:6])[0]:
        wanted = 6 - len(data) if len(data) < 6 else 6 + struct.unpack(">H", data[4:6])[0] - len(data)
        chunk = sock.recv(wanted)
        if not chunk:
            assert data == b"", f"the connection closed inside a frame: {data.hex()}"
            return None
        data += chunk
    return data


def exchange(sock, pdu, transaction=0x1234, unit=0x11):
    """Sends a request and returns the response PDU, after checking that the
    header echoes the transaction and unit ids."""
    sock.sendall(frame(pdu, transaction, unit))
    response = read_frame(sock)
    assert response is not None, "the server closed the connection"
    assert struct.unpack(">HHH", response[:6])[:2] == (transaction, 0)
    assert response[6] == unit
    return response[7:]


def closed_by_server(sock, timeout=5, expected=b""):
    """Whether the server closes the connection within `timeout` seconds.
    The bytes it sends meanwhile must be `expected`, by default none: a
    connection the server should close without a word fails the test when
    it answers first."""
    sock.settimeout(timeout)
    deadline = time.monotonic() + timeout
    received = b""
    closed = False
    try:
        while time.monotonic() < deadline:
            chunk = sock.recv(4096)
            if not chunk:
                closed = True
                break
            received += chunk
            assert expected.startswith(received), \
                f"the server sent {received.hex()} where {expected.hex() or 'nothing'} was due"
    except ConnectionResetError:
        closed = True
    except socket.timeout:
        pass
    if closed:
        assert received == expected, f"the server sent {received.hex()} before closing, not {expected.hex()}"
    return closed


def connect(port, host="127.0.0.1"):
    return socket.create_connection((host, port), timeout=5)
