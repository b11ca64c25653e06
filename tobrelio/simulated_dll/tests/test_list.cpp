// Tobrel_Device_List through the simulated library's exports.
#include "simlib_tests.h"

namespace simlib_tests {

void TestList() {
  // Starts with bits set, so that the 0 expected without boards must have been written by List.
  std::uint16_t mask = 0xA5A5;

  Context("no board");
  Fresh();
  CHECK_EQ(Tobrel_Device_List(&mask), Status_Ok);
  CHECK_EQ(mask, 0);

  Context("the boards that answer, and the open ones");
  Fresh();
  Add(3);
  Add(9, TOBRELSIM_SILENT);
  Add(12, TOBRELSIM_HELD);
  Add(5);
  Add(5);
  int fifteen = Add(15);
  CHECK_EQ(Tobrel_Device_Open(15), Status_Ok);
  mask = 0;
  CHECK_EQ(Tobrel_Device_List(&mask), Status_Ok);
  // The silent board 9 and the held board 12 are left out, and the two boards numbered 5 share one
  // bit: 0x0008, 0x0020 and 0x8000 give 0x8028.
  CHECK_EQ(mask, 1u << 3 | 1u << 5 | 1u << 15);
  // The open board is left alone and still answers.
  CHECK_EQ(Tobrel_Write(15, 0x42), Status_Ok);
  CHECK_EQ(Outputs(fifteen), 0x42);
  Context("an unplugged open board still counts as open");
  CHECK_EQ(TobrelSim_Unplug(fifteen), SimStatus_Ok);
  CHECK_EQ(Tobrel_Device_List(&mask), Status_Ok);
  CHECK_EQ(mask, 1u << 3 | 1u << 5 | 1u << 15);
  Tobrel_Device_Close(15);
  CHECK_EQ(Tobrel_Device_List(&mask), Status_Ok);
  CHECK_EQ(mask, 1u << 3 | 1u << 5);
  Context("List opens nothing");
  // Had List kept board 3 open, this Open would be refused.
  CHECK_EQ(Tobrel_Device_Open(3), Status_Ok);
  Tobrel_Device_Close(3);

  Context("null address, more than 16 boards");
  CHECK_EQ(Tobrel_Device_List(nullptr), Status_BadBoard);
  Fresh();
  // The 17th board repeats number 0, so it is the count of interfaces, not of distinct numbers,
  // that List refuses.
  for (int i = 0; i < 17; ++i) Add(i % 16);
  mask = 0xA5A5;
  CHECK_EQ(Tobrel_Device_List(&mask), Status_TooManyInterfaces);
  CHECK_EQ(mask, 0xA5A5);
}

}  // namespace simlib_tests
