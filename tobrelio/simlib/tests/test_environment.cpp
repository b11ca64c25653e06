// TOBRELIO_SIM_BOARDS, read when the library loaded. The ctest entries set it;
// the lists here must match theirs (tests/CMakeLists.txt).
#include "simlib_tests.h"

namespace simlib_tests {

namespace {

// The number of the board with the id: the board that Open of it reaches
// while the boards before it are unplugged. Replugs them afterwards.
void ExpectNumbers(const std::vector<int> &numbers) {
  for (std::size_t id = 0; id < numbers.size(); ++id) {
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
  CHECK_EQ(TobrelSim_GetOutputs(static_cast<std::int32_t>(numbers.size()), &byte), SimStatus_UnknownBoard);
}

}  // namespace

// TOBRELIO_SIM_BOARDS=" 3,5 ,x,,16,-1,3, 07,1 2"
void TestEnvironment() {
  Context("boards from TOBRELIO_SIM_BOARDS");
  ExpectNumbers({3, 5, 3, 7});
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
