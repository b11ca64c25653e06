"""The options that decide who is served and what (native server, raw
sockets): several listeners, --allow and --boards."""

import pytest

from conftest import Exc, Pymodbus, bits, closed_by_server, connect, exchange, frame

READ_STATE = bytes.fromhex("0400100001")  # board 0's state register


def test_every_listener_serves(start_server):
    server = start_server("0", "--listen", "127.0.0.1:0", "--listen", "[::1]:0")
    assert [host for host, _ in server.listeners] == ["127.0.0.1", "[::1]"]
    for host, port in server.listeners:
        with connect(port, host.strip("[]")) as sock:
            assert exchange(sock, READ_STATE) == bytes.fromhex("04020000")


# --allow, and whether a client on 127.0.0.1 is served.
ALLOW = [
    ("10.0.0.0/8", False),
    ("127.0.0.1", True),
    ("10.0.0.0/8,127.0.0.0/8", True),
    ("fd00::/8", False),
    ("127.0.0.2/32", False),
    ("::ffff:127.0.0.1", True),
    ("::ffff:127.0.0.0/120", True),
    ("::ffff:10.0.0.0/104", False),
]


@pytest.mark.parametrize("allow,served", ALLOW)
def test_allow(start_server, allow, served):
    server = start_server("0", "--allow", allow)
    with connect(server.port) as sock:
        if served:
            assert exchange(sock, READ_STATE) == bytes.fromhex("04020000")
        else:
            try:
                sock.sendall(frame(READ_STATE))
            except (BrokenPipeError, ConnectionResetError):
                pass
            assert closed_by_server(sock)


def test_boards_serves_only_the_boards_listed(start_server):
    server = start_server("0,1", "--boards", "1")
    server.control("inputs 0 ff")
    server.control("inputs 1 3c")
    client = Pymodbus(server.port)
    try:
        assert client.read("inputs", 8, 8) == bits(0x3C)
        assert client.read("inputs", 0, 8) == Exc(0x0B)
        assert client.write("coils", 0, 1) == Exc(0x0B)
        assert client.read("input-regs", 17, 1) == [0]
    finally:
        client.close()
    # Board 0 is left alone: not even switched off.
    assert server.control("requests 0") == "0"


# The native program serves simulated boards only, and says so: in its first
# line, which names the boards or tells how to describe some, and in
# --version.
@pytest.mark.parametrize(
    "boards,says",
    [
        ("3,5", "serves simulated boards, never a real one: boards 3 and 5 (TOBRELIO_SIM_BOARDS)"),
        ("7", "serves simulated boards, never a real one: board 7 (TOBRELIO_SIM_BOARDS)"),
        ("", "no simulated board: TOBRELIO_SIM_BOARDS describes none; set it to the boards' numbers, "
         "for instance TOBRELIO_SIM_BOARDS=3,5 (boards 3 and 5)"),
    ],
)
def test_the_native_server_says_its_boards_are_simulated(start_server, boards, says):
    import os
    import subprocess

    server = start_server(boards)
    assert server.stderr_lines[0] == f"tobrelio-server: version {os.environ['TOBRELIO_VERSION']}.0 (simulated): {says}"
    version = subprocess.run([os.environ["TOBRELIO_SERVER"], "--version"], capture_output=True, text=True, timeout=30)
    assert version.stdout.splitlines()[0].endswith(" (simulated)"), version.stdout
