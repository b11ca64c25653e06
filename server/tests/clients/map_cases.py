"""The data map as a table of steps that every client runs in order, shared
by the native tests (control lines) and the Wine tests (the doubles' log).

Boards 3, 0, 1 and 5 are attached (in that enumeration order); 2, 4 and
6 to 15 are not.
"""

import collections
import os

from conftest import Exc, bits

BOARDS = "3,0,1,5"
PRESENT = (0, 1, 3, 5)
INPUTS = {0: 0xA5, 1: 0x3C, 3: 0x81, 5: 0x7E}
EDGE_STATE = {0: 0x11, 1: 0x22, 3: 0x44, 5: 0x88}
VERSION = os.environ.get("TOBRELIO_VERSION", "")

Step = collections.namedtuple("Step", "what op expect reached boards only", defaults=(None, None))


def R(table, address, count):
    return ("read", table, address, count)


def W(table, address, values):
    return ("write", table, address, values)


NOTHING = {b: 0 for b in PRESENT}  # no board got a request


def only(**counts):
    """Requests that reach the boards: the boards named get this many, the others none."""
    reached = dict(NOTHING)
    reached.update({int(k[1:]): v for k, v in counts.items()})
    return reached


STATES = [0, 0, 6, 0, 6, 0] + [6] * 10  # 6: Status_NotFound

# In order: later steps see what earlier ones wrote. `reached` counts the
# requests that reach each board (coils and holding registers are
# read from what the server wrote last, not from the boards); `boards` are
# control lines and their answers afterwards; `only` limits a step to the
# clients that can send it.
STEPS = [
    Step("coils all off from the start", R("coils", 0, 16), [0] * 16, NOTHING,
         {f"outputs {b}": "00" for b in PRESENT}),
    Step("inputs of boards 0 and 1, one read each", R("inputs", 0, 16), bits(0xA5) + bits(0x3C), only(b0=1, b1=1)),
    Step("upper inputs of board 3", R("inputs", 28, 4), bits(0x81, 4, 4), only(b3=1)),
    Step("inputs of board 5", R("inputs", 40, 8), bits(0x7E), only(b5=1)),
    Step("edge states of boards 0 and 1", R("input-regs", 0, 2), [0x11, 0x22], only(b0=1, b1=1)),
    Step("edge state of board 5", R("input-regs", 5, 1), [0x88], only(b5=1)),
    Step("board states, absent boards not found", R("input-regs", 16, 16), STATES, NOTHING),
    Step("edge settings before any write", R("holding", 0, 2), [0, 0], NOTHING),
    Step("coil on, board 3 line 2", W("coils", 26, 1), None, only(b3=1), {"outputs 3": "04"}),
    Step("board 3's coils read back", R("coils", 24, 8), bits(0x04), NOTHING),
    Step("coils across boards 0 and 1", W("coils", 6, [1, 1, 1, 0]), None, only(b0=1, b1=1),
         {"outputs 0": "c0", "outputs 1": "01"}),
    Step("a write keeps the lines it does not address", W("coils", 0, [1, 0]), None, only(b0=1),
         {"outputs 0": "c1", "outputs 1": "01"}),
    Step("coils of boards 0 and 1 read back", R("coils", 0, 10), bits(0xC1) + [1, 0], NOTHING),
    Step("coil off again", W("coils", 26, 0), None, only(b3=1), {"outputs 3": "00"}),
    Step("edge setting of board 3", W("holding", 3, 0x0281), None, only(b3=1), {"edge 3": "81 02"}),
    Step("edge settings of boards 0 and 1", W("holding", 0, [0x0110, 0x0F0F]), None, only(b0=1, b1=1),
         {"edge 0": "10 01", "edge 1": "0f 0f"}),
    Step("edge settings read back", R("holding", 0, 2), [0x0110, 0x0F0F], NOTHING),
    Step("edge setting of board 3 read back", R("holding", 3, 1), [0x0281], NOTHING),
    # 0x0B: an addressed board is not open; nothing is done on any board.
    Step("inputs across boards 1 and 2", R("inputs", 8, 16), Exc(0x0B), NOTHING),
    Step("coils across boards 1 and 2", W("coils", 14, [1, 1, 1, 1]), Exc(0x0B), NOTHING, {"outputs 1": "01"}),
    Step("coil of board 2", W("coils", 16, 1), Exc(0x0B), NOTHING),
    Step("coils of board 2", R("coils", 16, 8), Exc(0x0B), NOTHING),
    Step("edge states of boards 1 and 2", R("input-regs", 1, 2), Exc(0x0B), NOTHING),
    Step("edge settings of boards 1 and 2", W("holding", 1, [0x1111, 0x2222]), Exc(0x0B), NOTHING,
         {"edge 1": "0f 0f"}),
    Step("edge setting of board 4", W("holding", 4, 0x0101), Exc(0x0B), NOTHING),
    Step("edge settings of boards 3 and 4 read", R("holding", 3, 2), Exc(0x0B), NOTHING),
    # 02: outside the map.
    Step("input 128", R("inputs", 128, 1), Exc(0x02), NOTHING),
    Step("inputs 120 to 128", R("inputs", 120, 9), Exc(0x02), NOTHING),
    Step("coils 127 and 128", R("coils", 127, 2), Exc(0x02), NOTHING),
    Step("coil 128", W("coils", 128, 1), Exc(0x02), NOTHING),
    Step("coils 126 to 128", W("coils", 126, [1, 1, 1]), Exc(0x02), NOTHING),
    Step("input register 32", R("input-regs", 32, 1), Exc(0x02), NOTHING),
    Step("input registers 30 to 32", R("input-regs", 30, 3), Exc(0x02), NOTHING),
    Step("holding register 16", R("holding", 16, 1), Exc(0x02), NOTHING),
    Step("write holding register 16", W("holding", 16, 1), Exc(0x02), NOTHING),
    Step("write holding registers 15 and 16", W("holding", 15, [1, 2]), Exc(0x02), NOTHING, {"edge 0": "10 01"}),
    # 01: a function outside the map; 03: bad quantities and values.
    Step("a function outside the map", ("unlisted",), Exc(0x01), NOTHING, only=("pymodbus", "libmodbus")),
    Step("no coil", R("coils", 0, 0), Exc(0x03), NOTHING, only=("pymodbus",)),
    Step("2001 inputs", R("inputs", 0, 2001), Exc(0x03), NOTHING, only=("pymodbus",)),
    Step("FC 5 with a value other than 0000 or ff00", ("raw", "0500011234"), "8503", NOTHING, only=("libmodbus",)),
    Step("FC 15: byte count 2 for 8 coils", ("raw", "0f0000000802ffff"), "8f03", NOTHING, only=("libmodbus",)),
    Step("FC 16: byte count 3 for 2 registers", ("raw", "10000000020300010002"), "9003", NOTHING,
         only=("libmodbus",)),
    Step("FC 3: 126 registers", ("raw", "030000007e"), "8303", NOTHING, only=("libmodbus",)),
    Step("FC 4: no register", ("raw", "0400100000"), "8403", NOTHING, only=("libmodbus",)),
    Step("device identification", ("device-id",),
         {0: "tobrelio", 1: "tobrelio-server", 2: VERSION}, NOTHING, only=("pymodbus",)),
]


def perform(client, op):
    kind = op[0]
    if kind == "read":
        return client.read(*op[1:])
    if kind == "write":
        return client.write(*op[1:])
    if kind == "unlisted":
        return client.unlisted()
    if kind == "raw":
        return client.raw(op[1])
    if kind == "device-id":
        identity = client.device_id()
        if isinstance(identity, dict) and VERSION:
            # The version object may carry more than major.minor.patch.
            version = identity.get(2, "")
            assert version == VERSION or version.startswith(VERSION + "."), identity
            identity[2] = VERSION
        return identity
    raise AssertionError(op)
