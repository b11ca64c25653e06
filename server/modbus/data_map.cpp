/*
 * Carries out Modbus reads and writes on the boards' lines, edge settings and states. Each handler
 * checks the request's form first, then the address range, then that the boards concerned answer,
 * and only then reads or writes; this order decides which exception a client gets when several
 * apply. On success it appends the response without the function code to out and returns Handled.
 * Bit addresses run through the boards line by line, while a holding register or a low input
 * register stands for one board.
 */
#include "data_map.h"

#include "functions.h"

namespace tobrelio_server {
namespace {

// Addresses first to first + count - 1 of one table; count is at least 1.
struct Span {
  // Both fields are 16 bits on the wire; unsigned keeps their sum from wrapping at 65536, so a
  // span past the end is not mistaken for a low one.
  unsigned first;
  unsigned count;

  // One past the last address, so a span that ends exactly at the table's size still fits.
  unsigned End() const { return first + count; }
  bool Within(unsigned tableSize) const { return End() <= tableSize; }
};

// Read and write requests with a start address and a quantity: fields 1 and 3.
Span SpanOf(Pdu request) { return {request.Field(1), request.Field(3)}; }

// Rule 4: every board from `first` to `last` is open and answering.
bool AllAnswering(BoardAccess &boards, unsigned first, unsigned last) {
  // Both ends are included, and a state of 0 counts as answering. Callers check the address range
  // first, so that only existing board numbers arrive here.
  for (unsigned board = first; board <= last; ++board) {
    if (boards.State(static_cast<int>(board)) != 0) return false;
  }
  return true;
}

// Turns bit addresses into board numbers. The count must be at least 1, since End() - 1 is the
// last bit asked for. If a board has 8 lines, bits 6 to 9 need boards 0 and 1.
bool BoardsOfBitsAnswering(BoardAccess &boards, Span bits) {
  return AllAnswering(boards, bits.first / LinesPerBoard, (bits.End() - 1) / LinesPerBoard);
}

// The lines of `board` that `bits` covers, as a mask.
std::uint8_t LinesCovered(Span bits, unsigned board) {
  // With 8 lines per board, bits 6 to 9 give 0xC0 for board 0 and 0x03 for board 1.
  std::uint8_t mask = 0;
  for (unsigned line = 0; line < LinesPerBoard; ++line) {
    const unsigned address = board * LinesPerBoard + line;
    if (address >= bits.first && address < bits.End()) mask |= static_cast<std::uint8_t>(1u << line);
  }
  return mask;
}

// Requests of fixed size (1 to 6): function code and two fields.
constexpr std::size_t fixedRequestSize = 5;
// Requests with data (15, 16): function code, two fields, byte count.
constexpr std::size_t dataHeaderSize = 6;

}  // namespace

// Serves coils and discrete inputs alike; the function code only chooses between outputs and
// inputs. If a board fails during the reads, the result is an exception although out has already
// grown.
Outcome ReadBits(BoardAccess &boards, Pdu request, std::vector<std::uint8_t> &out) {
  // The size comes first because the fields are read from fixed positions in the request.
  if (request.size != fixedRequestSize) return modbus::IllegalDataValue;
  const Span bits = SpanOf(request);
  if (bits.count < 1 || bits.count > modbus::MaxReadBits) return modbus::IllegalDataValue;
  if (!bits.Within(BitAddresses)) return modbus::IllegalDataAddress;
  if (!BoardsOfBitsAnswering(boards, bits)) return modbus::GatewayTargetFailed;

  const bool coils = request.bytes[0] == modbus::ReadCoils;
  // Rounded up to whole bytes: 10 bits take 2.
  const std::size_t byteCount = (bits.count + 7) / 8;
  out.push_back(static_cast<std::uint8_t>(byteCount));
  const std::size_t data = out.size();
  // Zero filling means that only lines that are on need to be set below, and the spare high bits
  // of the last byte stay 0.
  out.resize(data + byteCount, 0);
  // Each board is read once, however many of its lines are wanted.
  for (unsigned board = bits.first / LinesPerBoard; board * LinesPerBoard < bits.End(); ++board) {
    std::uint8_t lines = 0;
    const int b = static_cast<int>(board);
    if ((coils ? boards.ReadOutputs(b, lines) : boards.ReadInputs(b, lines)) != Status_Ok) {
      return modbus::GatewayTargetFailed;
    }
    for (unsigned line = 0; line < LinesPerBoard; ++line) {
      const unsigned address = board * LinesPerBoard + line;
      if (address < bits.first || address >= bits.End() || !(lines & (1u << line))) continue;
      const unsigned bit = address - bits.first;  // packed least significant bit first
      out[data + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
  }
  return Handled;
}

// The register address is the board number itself.
Outcome ReadHoldingRegisters(BoardAccess &boards, Pdu request, std::vector<std::uint8_t> &out) {
  if (request.size != fixedRequestSize) return modbus::IllegalDataValue;
  const Span registers = SpanOf(request);
  if (registers.count < 1 || registers.count > modbus::MaxReadRegisters) return modbus::IllegalDataValue;
  if (!registers.Within(HoldingRegisters)) return modbus::IllegalDataAddress;
  // The setting comes from the server's own record, but a board that is not
  // answering has no setting in force: the same rule as every board table.
  if (!AllAnswering(boards, registers.first, registers.End() - 1)) return modbus::GatewayTargetFailed;

  out.push_back(static_cast<std::uint8_t>(2 * registers.count));
  for (unsigned board = registers.first; board < registers.End(); ++board) {
    Append16(out, boards.EdgeSetting(static_cast<int>(board)));
  }
  return Handled;
}

// Registers 0 to 15 give edge states, read from the boards; those from 16 on give each board's
// state. A request may cross the border: 14 to 17 returns the edge states of boards 14 and 15,
// then the states of boards 0 and 1.
Outcome ReadInputRegisters(BoardAccess &boards, Pdu request, std::vector<std::uint8_t> &out) {
  if (request.size != fixedRequestSize) return modbus::IllegalDataValue;
  const Span registers = SpanOf(request);
  if (registers.count < 1 || registers.count > modbus::MaxReadRegisters) return modbus::IllegalDataValue;
  if (!registers.Within(InputRegisters)) return modbus::IllegalDataAddress;
  // Only the edge states (registers below 16) address boards.
  const unsigned edgeEnd = registers.End() < StateRegisterBase ? registers.End() : StateRegisterBase;
  // A request that starts in the state registers leaves nothing to check. Those must stay readable
  // for a board that is not answering, as its state is what tells the client so.
  if (registers.first < edgeEnd && !AllAnswering(boards, registers.first, edgeEnd - 1)) {
    return modbus::GatewayTargetFailed;
  }

  out.push_back(static_cast<std::uint8_t>(2 * registers.count));
  for (unsigned address = registers.first; address < registers.End(); ++address) {
    if (address >= StateRegisterBase) {
      // A state other than 0 is an answer here, not a failure.
      Append16(out, boards.State(static_cast<int>(address - StateRegisterBase)));
      continue;
    }
    std::uint8_t state = 0;
    if (boards.ReadEdgeState(static_cast<int>(address), state) != Status_Ok) {
      return modbus::GatewayTargetFailed;
    }
    Append16(out, state);
  }
  return Handled;
}

Outcome WriteSingleCoil(BoardAccess &boards, Pdu request, std::vector<std::uint8_t> &out) {
  if (request.size != fixedRequestSize) return modbus::IllegalDataValue;
  const unsigned address = request.Field(1);
  const std::uint16_t value = request.Field(3);
  // Only the two defined values are accepted, and this comes before the address check, so a
  // request wrong in both gets IllegalDataValue.
  if (value != modbus::CoilOn && value != modbus::CoilOff) return modbus::IllegalDataValue;
  if (address >= BitAddresses) return modbus::IllegalDataAddress;
  const int board = static_cast<int>(address / LinesPerBoard);
  if (!AllAnswering(boards, address / LinesPerBoard, address / LinesPerBoard))
    return modbus::GatewayTargetFailed;

  // The same bit serves as the mask and, for on, as the value, so the call names this one line
  // only.
  const auto line = static_cast<std::uint8_t>(1u << (address % LinesPerBoard));
  if (boards.WriteOutputs(board, line, value == modbus::CoilOn ? line : 0) != Status_Ok) {
    return modbus::GatewayTargetFailed;
  }
  out.insert(out.end(), request.bytes + 1, request.bytes + fixedRequestSize);  // the request's echo
  return Handled;
}

Outcome WriteSingleRegister(BoardAccess &boards, Pdu request, std::vector<std::uint8_t> &out) {
  if (request.size != fixedRequestSize) return modbus::IllegalDataValue;
  const unsigned address = request.Field(1);
  if (address >= HoldingRegisters) return modbus::IllegalDataAddress;
  if (!AllAnswering(boards, address, address)) return modbus::GatewayTargetFailed;

  // Every 16-bit value is a setting: the mask in the low byte, the parameter
  // in the high byte.
  if (boards.SetEdgeDetection(static_cast<int>(address), request.bytes[4], request.bytes[3]) != Status_Ok) {
    return modbus::GatewayTargetFailed;
  }
  // As for a single coil, the response repeats the address and value of the request.
  out.insert(out.end(), request.bytes + 1, request.bytes + fixedRequestSize);
  return Handled;
}

Outcome WriteMultipleCoils(BoardAccess &boards, Pdu request, std::vector<std::uint8_t> &out) {
  // The byte count at index 5 may be read only once the request is known to reach that far.
  if (request.size < dataHeaderSize) return modbus::IllegalDataValue;
  const Span bits = SpanOf(request);
  const unsigned byteCount = request.bytes[5];
  // Quantity, byte count and real size must all agree, so the loop below cannot read past the
  // data. For 12 coils the byte count is 2 and the request 8 bytes long.
  if (bits.count < 1 || bits.count > modbus::MaxWriteBits || byteCount != (bits.count + 7) / 8 ||
      request.size != dataHeaderSize + byteCount) {
    return modbus::IllegalDataValue;
  }
  if (!bits.Within(BitAddresses)) return modbus::IllegalDataAddress;
  if (!BoardsOfBitsAnswering(boards, bits)) return modbus::GatewayTargetFailed;

  const std::uint8_t *data = request.bytes + dataHeaderSize;
  // One write per board sets all its covered lines together. Boards are written in ascending
  // order, and a failure stops there without putting back those already written.
  for (unsigned board = bits.first / LinesPerBoard; board * LinesPerBoard < bits.End(); ++board) {
    const std::uint8_t mask = LinesCovered(bits, board);
    std::uint8_t values = 0;
    for (unsigned line = 0; line < LinesPerBoard; ++line) {
      if (!(mask & (1u << line))) continue;
      const unsigned bit = board * LinesPerBoard + line - bits.first;
      if (data[bit / 8] & (1u << (bit % 8))) values |= static_cast<std::uint8_t>(1u << line);
    }
    if (boards.WriteOutputs(static_cast<int>(board), mask, values) != Status_Ok) {
      return modbus::GatewayTargetFailed;
    }
  }
  // The response confirms the start and the quantity, not the values.
  Append16(out, bits.first);
  Append16(out, bits.count);
  return Handled;
}

Outcome WriteMultipleRegisters(BoardAccess &boards, Pdu request, std::vector<std::uint8_t> &out) {
  if (request.size < dataHeaderSize) return modbus::IllegalDataValue;
  const Span registers = SpanOf(request);
  const unsigned byteCount = request.bytes[5];
  // Each register takes two bytes, so 3 registers need a byte count of 6 and a request of 12
  // bytes.
  if (registers.count < 1 || registers.count > modbus::MaxWriteRegisters ||
      byteCount != 2 * registers.count || request.size != dataHeaderSize + byteCount) {
    return modbus::IllegalDataValue;
  }
  if (!registers.Within(HoldingRegisters)) return modbus::IllegalDataAddress;
  if (!AllAnswering(boards, registers.first, registers.End() - 1)) return modbus::GatewayTargetFailed;

  const std::uint8_t *value = request.bytes + dataHeaderSize;
  // The value pointer moves on with the board. Registers arrive high byte first, so value[0] is
  // the parameter and value[1] the mask: 0x0512 sets mask 0x12 with parameter 0x05. As with coils,
  // a failure leaves the earlier boards changed.
  for (unsigned board = registers.first; board < registers.End(); ++board, value += 2) {
    if (boards.SetEdgeDetection(static_cast<int>(board), value[1], value[0]) != Status_Ok) {
      return modbus::GatewayTargetFailed;
    }
  }
  Append16(out, registers.first);
  Append16(out, registers.count);
  return Handled;
}

}  // namespace tobrelio_server
