// The request handler as a client sees it: tables of request PDUs and the
// response PDUs and board calls they lead to. Each row goes in a frame of
// its own transaction and unit id, which the response must echo. The boards
// hold values that differ from board to board and from byte to byte:
//   inputs 0xa5 ^ b, outputs 0x3c ^ b, edge state 0x40 + b,
//   edge setting b << 8 | 0xf0 + b (0 for board 0: nothing written yet).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_boards.h"
#include "hex.h"
#include "request_handler.h"
#include "tobrelio_version.h"

namespace tobrelio_server {
namespace {

// Runs tables of Modbus request PDUs through the request handler against fake boards and compares
// the response bytes and the recorded board calls. Combine pairs each Row with false and true, so
// the same expectations hold for handling at once and in two steps. The test body presets the
// boards, wraps request and expected answer in the same header, calls the handler once and
// compares. Cases share no state: boards, options and buffers are built anew for each. Rows are
// filled by position, so a new field belongs at the end, with a default.
struct Row {
  // Letters and digits only, and unique within its table, because it becomes part of the gtest
  // name. It also seeds the ids in the frame.
  const char *name;
  // Hex text: ff*246 stands for 246 bytes of ff, and quoted text for its characters. A PDU may be
  // too short or too long for its function; the length in the frame around it still matches, so
  // the PDU checks have to notice.
  std::string request;             // PDU
  // An error answer is the function code with its top bit set and one exception code: 82 03
  // answers function 02, and 8f 0b answers function 0f.
  std::string response;            // PDU
  // The board number comes first; WriteOutputs adds the mask of lines to change and their levels.
  // CoilOn addresses coil 0x11 = 17 = 8 * 2 + 1, so board 2 gets mask 02 and level 02.
  // SetEdgeDetection gets the register's low byte before its high byte: 12 34 becomes 34 12. An
  // empty list demands that no call was recorded.
  std::vector<std::string> calls;  // line operations, in order
  // Bit b stands for board b. A down board that the request needs gives exception 0b before the
  // first line operation, even when boards ahead of it are open. One that is not needed does no
  // harm: EdgeStatesAndStates reads the edge states of boards 14 and 15 while board 1 is down, and
  // shows board 1's state as 6.
  std::uint16_t down = 0;          // boards not open (State 6)
  // Bit b again. Such a board is open, so its call is made and recorded before it fails. The
  // handler stops there: CoilsBoardFailsInSpan lists boards 0 and 1 but not 2.
  std::uint16_t failing = 0;       // boards whose line operations fail
  // Writes then get exception 01, even with a bad value or address, while reads and device
  // identification answer as usual.
  bool readOnly = false;
};

// gtest finds this by argument-dependent lookup when it prints a case's parameter, so a failure
// shows the row's name and not a dump of the struct's bytes.
std::ostream &operator<<(std::ostream &out, const Row &row) { return out << row.name; }

// Builds one expected call for each board from first to last, both included; the format must hold
// exactly one %d. Each("ReadInputs %d", 0, 15) gives 16 entries, and a first above last gives
// none.
std::vector<std::string> Each(const char *format, int first, int last) {
  std::vector<std::string> calls;
  for (int b = first; b <= last; ++b) {
    // snprintf cuts off text beyond 47 characters, and a call cut short would no longer match the
    // recorded one.
    char text[48];
    std::snprintf(text, sizeof text, format, b);
    calls.push_back(text);
  }
  return calls;
}

// A length byte and the text.
std::string Counted(const std::string &text) {
  // Holds two hex digits and the final null. The count is a single byte in the PDU, so the text
  // may have at most 255 characters. The 8 characters of tobrelio give 08 'tobrelio', nine bytes
  // in the PDU.
  char length[4];
  std::snprintf(length, sizeof length, "%02x", static_cast<unsigned>(text.size()));
  return std::string(length) + " '" + text + "'";
}
// Taken from the version macros, so the expected bytes follow a version change. It must stay above
// revision, which uses it: constants in one source file are initialised from top to bottom.
const std::string version = std::to_string(TOBRELIO_VERSION_MAJOR) + "." +
                            std::to_string(TOBRELIO_VERSION_MINOR) + "." +
                            std::to_string(TOBRELIO_VERSION_PATCH);
// The two digits in front are the object id. Rows join these strings in id order, and the count
// before them must agree: a stream from object 1 leaves out vendor and announces 02.
const std::string vendor = "00 " + Counted("tobrelio");
const std::string product = "01 " + Counted("tobrelio-server");
const std::string revision = "02 " + Counted(version);

// Each row twice: handled at once, and in two steps as a connection of the
// server handles it (the calls run between Begin and Finish).
class Requests : public testing::TestWithParam<std::tuple<Row, bool>> {};

// Compares whole frames rather than PDUs, so a wrong id or length fails a case just as a wrong
// answer does.
TEST_P(Requests, AnswerAndBoardCalls) {
  const Row &row = std::get<0>(GetParam());
  const bool twoSteps = std::get<1>(GetParam());
  FakeBoards boards;
  for (int b = 0; b < ServedBoards; ++b) {
    FakeBoards::Board &board = boards.boards[b];
    board.inputs = static_cast<std::uint8_t>(0xa5 ^ b);
    board.outputs = static_cast<std::uint8_t>(0x3c ^ b);
    board.edgeState = static_cast<std::uint8_t>(0x40 + b);
    // Board 1 gets 0x01f1, read back as 01 f1, and board 15 gets 0x0fff. High and low byte differ
    // in each, so swapped bytes would show.
    board.edgeSetting = b == 0 ? 0 : static_cast<std::uint16_t>(b << 8 | (0xf0 + b));
    // This is the status that the state registers report as 00 06.
    if (row.down & (1u << b)) board.state = Status_NotFound;
    // The state stays open here, so the handler's check before the calls passes and only the
    // operation itself fails.
    board.failing = (row.failing & (1u << b)) != 0;
  }
  // Transaction and unit ids whose two bytes differ, from the row's name.
  const std::uint8_t seed = static_cast<std::uint8_t>(std::hash<std::string>()(row.name));
  const std::vector<std::uint8_t> pdu = Hex(row.request), answer = Hex(row.response);
  // Puts the seven header bytes in front of a PDU: transaction id, protocol id 0, length and unit
  // id. The length counts the unit id and the PDU, so a PDU of 5 bytes gives 00 06.
  auto frame = [&](const std::vector<std::uint8_t> &body) {
    // The inverted seed differs from the seed in every bit, so swapped transaction bytes can't
    // pass. The hash may differ between standard libraries; that does no harm, as request and
    // expected response use the same value.
    std::vector<std::uint8_t> f = {seed,
                                   static_cast<std::uint8_t>(~seed),
                                   0,
                                   0,
                                   static_cast<std::uint8_t>((body.size() + 1) >> 8),
                                   static_cast<std::uint8_t>(body.size() + 1),
                                   static_cast<std::uint8_t>(seed ^ 0x5a)};
    f.insert(f.end(), body.begin(), body.end());
    return f;
  };
  const std::vector<std::uint8_t> request = frame(pdu);
  HandlerOptions options;
  // The only option a row changes; the others keep their defaults.
  options.readOnly = row.readOnly;
  std::vector<std::uint8_t> response = {0xee};  // replaced, not appended to
  (twoSteps ? HandleInTwoSteps : HandleFrame)(boards, options, request.data(), request.size(), response);

  // The expected frame has the request's ids but a length worked out from the answer. Comparing as
  // hex makes a mismatch readable.
  EXPECT_EQ(ToHex(response), ToHex(frame(answer)));
  // Checks order and number as well as content, so a board read twice or a call made after a
  // failure is caught.
  EXPECT_EQ(boards.calls, row.calls);
}

// Gives gtest the last part of the case name. gtest takes only letters, digits and underscores
// here and refuses duplicates, so the two-step run of a row needs its suffix.
std::string RowName(const testing::TestParamInfo<std::tuple<Row, bool>> &info) {
  return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "InTwoSteps" : "");
}

// Discrete inputs and coils: 8 * board + line, each board read once.
INSTANTIATE_TEST_SUITE_P(
    BitReads, Requests,
    testing::Combine(
        testing::ValuesIn(std::vector<Row>{
            {"InputsOfOneBoard", "02 00 00 00 08", "02 01 a5", {"ReadInputs 0"}},
            {"OneInputLine", "02 00 0a 00 01", "02 01 01", {"ReadInputs 1"}},
            {"LastInputLine", "02 00 7f 00 01", "02 01 01", {"ReadInputs 15"}},
            // Lines 5 to 7 of board 0, all of board 1, 0 to 2 of board 2; unused bits 0.
            {"InputsAcrossThreeBoards",
             "02 00 05 00 0e",
             "02 02 25 3d",
             {"ReadInputs 0", "ReadInputs 1", "ReadInputs 2"}},
            {"AllInputs", "02 00 00 00 80", "02 10 a5 a4 a7 a6 a1 a0 a3 a2 ad ac af ae a9 a8 ab aa",
             Each("ReadInputs %d", 0, 15)},
            {"CoilsOfOneBoard", "01 00 08 00 08", "01 01 3d", {"ReadOutputs 1"}},
            {"CoilsAcrossTwoBoards", "01 00 0c 00 08", "01 01 e3", {"ReadOutputs 1", "ReadOutputs 2"}},
            {"ReadOnlyServerReads", "02 00 00 00 08", "02 01 a5", {"ReadInputs 0"}, 0, 0, true},
            {"InputsQuantity0", "02 00 00 00 00", "82 03", {}},
            {"InputsQuantity2001", "02 00 00 07 d1", "82 03", {}},
            {"InputsQuantity2000OutsideMap", "02 00 00 07 d0", "82 02", {}},
            {"InputsPastTheMap", "02 00 7f 00 02", "82 02", {}},
            {"InputsStartAtTopOfAddresses", "02 ff ff 00 01", "82 02", {}},
            {"CoilsPastTheMap", "01 00 80 00 01", "81 02", {}},
            {"InputsPduShort", "02 00 00 00", "82 03", {}},
            {"InputsPduLong", "02 00 00 00 08 00", "82 03", {}},
            {"CoilsFunctionCodeAlone", "01", "81 03", {}},
            {"InputsBoardDownInSpan", "02 00 00 00 18", "82 0b", {}, 1u << 1},
            {"CoilsBoardDown", "01 00 78 00 08", "81 0b", {}, 1u << 15},
            {"InputsBoardFailsInSpan",
             "02 00 00 00 18",
             "82 0b",
             {"ReadInputs 0", "ReadInputs 1"},
             0,
             1u << 1},
        }),
        testing::Bool()),
    RowName);

// Coil writes change only the lines addressed, one WriteOutputs per board.
INSTANTIATE_TEST_SUITE_P(
    CoilWrites, Requests,
    testing::Combine(
        testing::ValuesIn(std::vector<Row>{
            {"CoilOn", "05 00 11 ff 00", "05 00 11 ff 00", {"WriteOutputs 2 02 02"}},
            {"CoilOff", "05 00 11 00 00", "05 00 11 00 00", {"WriteOutputs 2 02 00"}},
            {"CoilValueNeitherOnNorOff", "05 00 11 00 ff", "85 03", {}},
            {"CoilPastTheMap", "05 00 80 ff 00", "85 02", {}},
            {"CoilPduShort", "05 00 11 ff", "85 03", {}},
            {"CoilBoardDown", "05 00 11 ff 00", "85 0b", {}, 1u << 2},
            {"CoilBoardFails", "05 00 11 ff 00", "85 0b", {"WriteOutputs 2 02 02"}, 0, 1u << 2},
            {"CoilReadOnly", "05 00 11 ff 00", "85 01", {}, 0, 0, true},
            // Lines 6 and 7 of board 0, all of board 1, 0 and 1 of board 2; the unused
            // high bits of the last byte are ignored.
            {"CoilsAcrossThreeBoards",
             "0f 00 06 00 0c 02 cd fb",
             "0f 00 06 00 0c",
             {"WriteOutputs 0 c0 40", "WriteOutputs 1 ff f3", "WriteOutputs 2 03 02"}},
            {"OneCoilOfMany", "0f 00 7f 00 01 01 01", "0f 00 7f 00 01", {"WriteOutputs 15 80 80"}},
            {"CoilsByteCountShort", "0f 00 00 00 09 01 ff", "8f 03", {}},
            {"CoilsByteCountLong", "0f 00 00 00 08 02 ff 00", "8f 03", {}},
            {"CoilsDataMissing", "0f 00 00 00 08 01", "8f 03", {}},
            {"CoilsDataBeyondByteCount", "0f 00 00 00 08 01 ff 00", "8f 03", {}},
            {"CoilsNoByteCount", "0f 00 00 00 08", "8f 03", {}},
            {"CoilsQuantity0", "0f 00 00 00 00 00", "8f 03", {}},
            {"CoilsQuantity1968OutsideMap", "0f 00 00 07 b0 f6 ff*246", "8f 02", {}},
            {"CoilsQuantity1969", "0f 00 00 07 b1 f7 ff*247", "8f 03", {}},
            {"CoilsPastTheMap", "0f 00 7c 00 08 01 ff", "8f 02", {}},
            {"CoilsBoardDownInSpan", "0f 00 00 00 18 03 ff 00 ff", "8f 0b", {}, 1u << 1},
            // Board 0 has changed when board 1 fails; board 2 is left alone.
            {"CoilsBoardFailsInSpan",
             "0f 00 00 00 18 03 ff 00 ff",
             "8f 0b",
             {"WriteOutputs 0 ff ff", "WriteOutputs 1 ff 00"},
             0,
             1u << 1},
            {"CoilsReadOnly", "0f 00 00 00 08 01 ff", "8f 01", {}, 0, 0, true},
        }),
        testing::Bool()),
    RowName);

// Input registers: edge states 0 to 15 (boards), states 16 to 31 (never fail).
// Holding registers: edge detection settings, mask low, parameter high.
INSTANTIATE_TEST_SUITE_P(
    Registers, Requests,
    testing::Combine(
        testing::ValuesIn(std::vector<Row>{
            {"EdgeStates", "04 00 02 00 02", "04 04 00 42 00 43", {"ReadEdgeState 2", "ReadEdgeState 3"}},
            {"StatesWithBoardsDown",
             "04 00 10 00 10",
             "04 20 00 00 00 00 00 00 00 06 00*22 00 06",
             {},
             1u << 3 | 1u << 15},
            {"EdgeStatesAndStates",
             "04 00 0e 00 04",
             "04 08 00 4e 00 4f 00 00 00 06",
             {"ReadEdgeState 14", "ReadEdgeState 15"},
             1u << 1},
            {"EdgeStatesAndStatesBoardDown", "04 00 0e 00 04", "84 0b", {}, 1u << 15},
            {"EdgeStateBoardFails",
             "04 00 01 00 03",
             "84 0b",
             {"ReadEdgeState 1", "ReadEdgeState 2"},
             0,
             1u << 2},
            {"LastState", "04 00 1f 00 01", "04 02 00 06", {}, 1u << 15},
            {"StatesPastTheMap", "04 00 1f 00 02", "84 02", {}},
            {"InputRegistersQuantity126", "04 00 00 00 7e", "84 03", {}},
            {"InputRegistersQuantity125OutsideMap", "04 00 00 00 7d", "84 02", {}},
            {"Settings", "03 00 00 00 03", "03 06 00 00 01 f1 02 f2", {}},
            {"LastSetting", "03 00 0f 00 01", "03 02 0f ff", {}},
            {"SettingsPastTheMap", "03 00 0f 00 02", "83 02", {}},
            {"SettingsQuantity0", "03 00 00 00 00", "83 03", {}},
            {"SettingsQuantity125OutsideMap", "03 00 00 00 7d", "83 02", {}},
            {"SettingsQuantity126", "03 00 00 00 7e", "83 03", {}},
            {"SettingsBoardDown", "03 00 00 00 03", "83 0b", {}, 1u << 2},
            {"SetOne", "06 00 05 12 34", "06 00 05 12 34", {"SetEdgeDetection 5 34 12"}},
            {"SetOnePastTheMap", "06 00 10 12 34", "86 02", {}},
            {"SetOnePduShort", "06 00 05 12", "86 03", {}},
            {"SetOneBoardDown", "06 00 05 12 34", "86 0b", {}, 1u << 5},
            {"SetOneBoardFails", "06 00 05 12 34", "86 0b", {"SetEdgeDetection 5 34 12"}, 0, 1u << 5},
            {"SetOneReadOnly", "06 00 05 12 34", "86 01", {}, 0, 0, true},
            {"SetMany",
             "10 00 02 00 03 06 11 22 33 44 55 66",
             "10 00 02 00 03",
             {"SetEdgeDetection 2 22 11", "SetEdgeDetection 3 44 33", "SetEdgeDetection 4 66 55"}},
            {"SetManyByteCountWrong", "10 00 02 00 03 05 11 22 33 44 55", "90 03", {}},
            {"SetManyDataMissing", "10 00 02 00 02 04 11 22 33", "90 03", {}},
            {"SetManyQuantity0", "10 00 02 00 00 00", "90 03", {}},
            {"SetManyQuantity124", "10 00 00 00 7c f8", "90 03", {}},
            {"SetManyQuantity123OutsideMap", "10 00 00 00 7b f6 00*246", "90 02", {}},
            // A PDU of 254 bytes, one more than a frame carries: in two steps
            // the handler gets the first 260 bytes of the frame only.
            {"SetManyQuantity124WithItsData", "10 00 00 00 7c f8 00*248", "90 03", {}},
            {"SetManyPastTheMap", "10 00 0f 00 02 04 11 22 33 44", "90 02", {}},
            {"SetManyBoardDown", "10 00 02 00 03 06 11 22 33 44 55 66", "90 0b", {}, 1u << 4},
            {"SetManyBoardFails",
             "10 00 02 00 03 06 11 22 33 44 55 66",
             "90 0b",
             {"SetEdgeDetection 2 22 11", "SetEdgeDetection 3 44 33"},
             0,
             1u << 3},
            {"SetManyReadOnly", "10 00 02 00 01 02 11 22", "90 01", {}, 0, 0, true},
        }),
        testing::Bool()),
    RowName);

// Function code first, then quantity and value, then address, then boards.
INSTANTIATE_TEST_SUITE_P(
    CheckOrder, Requests,
    testing::Combine(testing::ValuesIn(std::vector<Row>{
                         {"UnknownFunction", "07", "87 01", {}},
                         {"Diagnostics", "08 00 00 12 34", "88 01", {}},
                         {"ReadWriteRegisters", "17 00 00 00 01 00 00 00 01 02 00 00", "97 01", {}},
                         {"FunctionCode0", "00 00 00 00 01", "80 01", {}},
                         {"FunctionCodeWithExceptionBit", "81 00 00 00 01", "81 01", {}},
                         {"ReadOnlyBeforeValue", "05 00 80 12 34", "85 01", {}, 0, 0, true},
                         {"ValueBeforeAddress", "05 00 80 12 34", "85 03", {}},
                         {"ByteCountBeforeAddress", "0f 00 80 00 08 02 ff 00", "8f 03", {}},
                         {"AddressBeforeBoards", "01 00 7c 00 08", "81 02", {}, 0xffff},
                         {"QuantityBeforeBoards", "04 00 00 00 00", "84 03", {}, 0xffff},
                     }),
                     testing::Bool()),
    RowName);

// Function 43, MEI type 14: vendor, product, version; conformity level 0x81.
INSTANTIATE_TEST_SUITE_P(
    DeviceIdentification, Requests,
    testing::Combine(
        testing::ValuesIn(std::vector<Row>{
            {"BasicStream",
             "2b 0e 01 00",
             "2b 0e 01 81 00 00 03 " + vendor + " " + product + " " + revision,
             {},
             0xffff},
            {"BasicStreamFromObject1", "2b 0e 01 01", "2b 0e 01 81 00 00 02 " + product + " " + revision, {}},
            {"BasicStreamFromObject2", "2b 0e 01 02", "2b 0e 01 81 00 00 01 " + revision, {}},
            {"StreamFromObject3Restarts",
             "2b 0e 01 03",
             "2b 0e 01 81 00 00 03 " + vendor + " " + product + " " + revision,
             {}},
            {"RegularStreamFromObject3Restarts",
             "2b 0e 02 03",
             "2b 0e 02 81 00 00 03 " + vendor + " " + product + " " + revision,
             {}},
            {"StreamFromObjectFfRestarts",
             "2b 0e 01 ff",
             "2b 0e 01 81 00 00 03 " + vendor + " " + product + " " + revision,
             {}},
            {"StreamFromUnknownObjectRestarts",
             "2b 0e 01 07",
             "2b 0e 01 81 00 00 03 " + vendor + " " + product + " " + revision,
             {}},
            {"ExtendedStreamGivesBasic",
             "2b 0e 03 00",
             "2b 0e 03 81 00 00 03 " + vendor + " " + product + " " + revision,
             {}},
            {"OneObject", "2b 0e 04 01", "2b 0e 04 81 00 00 01 " + product, {}, 0, 0, true},
            {"FirstObject", "2b 0e 04 00", "2b 0e 04 81 00 00 01 " + vendor, {}},
            {"LastObject", "2b 0e 04 02", "2b 0e 04 81 00 00 01 " + revision, {}},
            {"OneUnknownObject", "2b 0e 04 03", "ab 02", {}},
            {"OneObjectFf", "2b 0e 04 ff", "ab 02", {}},
            {"ReadDeviceIdCode0", "2b 0e 00 00", "ab 03", {}},
            {"ReadDeviceIdCode5", "2b 0e 05 00", "ab 03", {}},
            {"OtherMeiType", "2b 0d 01 00", "ab 03", {}},
            {"DeviceIdPduShort", "2b 0e 01", "ab 03", {}},
            {"DeviceIdPduLong", "2b 0e 01 00 00", "ab 03", {}},
        }),
        testing::Bool()),
    RowName);

}  // namespace
}  // namespace tobrelio_server
