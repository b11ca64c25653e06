// TOBRELIO_SIM_BOARDS, read when the library loaded. The ctest entries set it;
// the lists here must match theirs (tests/CMakeLists.txt).
#include "simlib_tests.h"

namespace simlib_tests {

namespace {

// The number of the board with the id: the board that Open of it reaches
// while the boards before it are unplugged. Replugs them afterwards. Boards
// from `opened` on cannot be opened; they only have to exist.
void ExpectNumbers(const std::vector<int> &numbers, std::size_t opened) {
  for (std::size_t id = 0; id < opened; ++id) {
    auto number = static_cast<std::int16_t>(numbers[id]);
    for (std::size_t earlier = 0; earlier < id; ++earlier)
      CHECK_EQ(TobrelSim_Unplug(static_cast<std::int32_t>(earlier)), SimStatus_Ok);
    CHECK_EQ(Tobrel_Device_Open(number), Status_Ok);
    CHECK_EQ(Tobrel_Write(number, static_cast<std::uint8_t>(0x80 | id)), Status_Ok);
    CHECK_EQ(Outputs(static_cast<int>(id)), 0x80 | id);
    Tobrel_Device_Close(number);
    for (std::size_t earlier = 0; earlier < id; ++earlier)
      CHECK_EQ(TobrelSim_Replug(static_cast<std::int32_t>(earlier)), SimStatus_Ok);
  }
  std::uint8_t byte = 0;
  for (std::size_t id = opened; id < numbers.size(); ++id)
    CHECK_EQ(TobrelSim_GetOutputs(static_cast<std::int32_t>(id), &byte), SimStatus_Ok);
  CHECK_EQ(TobrelSim_GetOutputs(static_cast<std::int32_t>(numbers.size()), &byte), SimStatus_UnknownBoard);
}

}  // namespace

// TOBRELIO_SIM_BOARDS=" 3:inputs=04/00/10:edge=82,5 ,x,,16,-1,3.5, 07,1 2,9:busy,11:silent,4:inputs=zz"
void TestEnvironment() {
  Context("boards from TOBRELIO_SIM_BOARDS");
  ExpectNumbers({3, 5, 7, 9, 11}, 3);

  Context("inputs and edge state from TOBRELIO_SIM_BOARDS: one value per read, the last held");
  CHECK_EQ(Tobrel_Device_Open(3), Status_Ok);
  for (std::uint8_t expected : {0x04, 0x00, 0x10, 0x10, 0x10}) {
    std::uint8_t inputs = 0xEE;
    CHECK_EQ(Tobrel_Read(3, &inputs), Status_Ok);
    CHECK_EQ(inputs, expected);
  }
  std::uint8_t edges = 0xEE;
  CHECK_EQ(Tobrel_EdgeRead(3, &edges), Status_Ok);
  CHECK_EQ(edges, 0x82);
  Context("TobrelSim_SetInputs takes over from the list");
  CHECK_EQ(TobrelSim_SetInputs(0, 0x21), SimStatus_Ok);
  std::uint8_t inputs = 0xEE;
  CHECK_EQ(Tobrel_Read(3, &inputs), Status_Ok);
  CHECK_EQ(inputs, 0x21);
  Tobrel_Device_Close(3);

  Context("busy and silent boards from TOBRELIO_SIM_BOARDS cannot be opened");
  CHECK_EQ(Tobrel_Device_Open(9), Status_NotFound);
  CHECK_EQ(Tobrel_Device_Open(11), Status_NotFound);
}

// TOBRELIO_SIM_BOARDS: 22 entries, 0 to 15 then 0 to 5.
void TestEnvironmentMany() {
  Context("the first 20 boards of TOBRELIO_SIM_BOARDS");
  std::uint8_t byte = 0;
  CHECK_EQ(TobrelSim_GetOutputs(19, &byte), SimStatus_Ok);
  CHECK_EQ(TobrelSim_GetOutputs(20, &byte), SimStatus_UnknownBoard);
  CHECK_EQ(TobrelSim_AddBoard(1, 0), SimStatus_TooManyBoards);
  CHECK_EQ(Tobrel_Device_Open(0), Status_TooManyInterfaces);
  // With the first four unplugged, 16 are left: ids 4 to 19, numbers 4 to 15 and 0 to 3.
  for (std::int32_t id = 0; id < 4; ++id) CHECK_EQ(TobrelSim_Unplug(id), SimStatus_Ok);
  CHECK_EQ(Tobrel_Device_Open(0), Status_Ok);
  CHECK_EQ(Tobrel_Write(0, 0x5A), Status_Ok);
  CHECK_EQ(Outputs(16), 0x5A);
  Tobrel_Device_Close(0);
  CHECK_EQ(Tobrel_Device_Open(15), Status_Ok);
  CHECK_EQ(Tobrel_Write(15, 0xA5), Status_Ok);
  CHECK_EQ(Outputs(15), 0xA5);
  Tobrel_Device_Close(15);
}

// TOBRELIO_SIM_BOARDS unset.
void TestEnvironmentNone() {
  Context("no board without TOBRELIO_SIM_BOARDS");
  std::uint8_t byte = 0;
  CHECK_EQ(TobrelSim_GetOutputs(0, &byte), SimStatus_UnknownBoard);
  for (std::int16_t number = 0; number < 16; ++number) CHECK_EQ(Tobrel_Device_Open(number), Status_NotFound);
  CHECK_EQ(Add(0), 0);
}

}  // namespace simlib_tests
