// Open and Close through the exports: every status Open can give here, the
// search over the boards in enumeration order, and what Close leaves.
#include "simlib_tests.h"

namespace simlib_tests {

namespace {

// Which board an open number reaches: write a pattern and see who got it.
bool Reaches(std::int16_t number, int board) {
  static std::uint8_t pattern = 0x11;
  pattern = static_cast<std::uint8_t>(pattern * 3 + 1);
  return Tobrel_Write(number, pattern) == Status_Ok && Outputs(board) == pattern;
}

}  // namespace

void TestOpenClose() {
  Context("out-of-range numbers");
  Fresh();
  Add(0);
  for (std::int16_t number : outOfRange) {
    std::uint8_t byte = 0xAA;
    CHECK_EQ(Tobrel_Device_Open(number), Status_BadBoard);
    Tobrel_Device_Close(number);
    CHECK_EQ(Tobrel_Write(number, 0xFF), Status_BadBoard);
    CHECK_EQ(Tobrel_Read(number, &byte), Status_BadBoard);
    CHECK_EQ(Tobrel_EdgeSet(number, 0xFF, 1), Status_BadBoard);
    CHECK_EQ(Tobrel_EdgeRead(number, &byte), Status_BadBoard);
    CHECK_EQ(byte, 0xAA);
  }
  CHECK_EQ(Outputs(0), 0);

  Context("every board starts closed");
  for (std::int16_t number = 0; number < 16; ++number) {
    std::uint8_t byte = 0xAA;
    CHECK_EQ(Tobrel_Write(number, 0xFF), Status_BadBoard);
    CHECK_EQ(Tobrel_Read(number, &byte), Status_BadBoard);
    CHECK_EQ(byte, 0xAA);
    Tobrel_Device_Close(number);
  }

  Context("NotFound without a board");
  Fresh();
  CHECK_EQ(Tobrel_Device_Open(0), Status_NotFound);
  CHECK_EQ(Tobrel_Device_Open(15), Status_NotFound);

  Context("the board that reports the number is opened");
  Add(7);
  int three = Add(3);
  Add(9);
  CHECK_EQ(Tobrel_Device_Open(3), Status_Ok);
  CHECK(Reaches(3, three));
  CHECK_EQ(Tobrel_Device_Open(4), Status_NotFound);

  Context("AlreadyOpen, also once unplugged, and the board stays open");
  CHECK_EQ(Tobrel_Device_Open(3), Status_AlreadyOpen);
  CHECK(Reaches(3, three));
  CHECK_EQ(TobrelSim_Unplug(three), SimStatus_Ok);
  CHECK_EQ(Tobrel_Device_Open(3), Status_AlreadyOpen);
  CHECK_EQ(Tobrel_Write(3, 0x01), Status_TransferFailed);

  Context("Close releases an unplugged board");
  Tobrel_Device_Close(3);
  CHECK_EQ(Tobrel_Write(3, 0x01), Status_BadBoard);
  CHECK_EQ(Tobrel_Device_Open(3), Status_NotFound);
  CHECK_EQ(TobrelSim_Replug(three), SimStatus_Ok);
  CHECK_EQ(Tobrel_Device_Open(3), Status_Ok);
  CHECK(Reaches(3, three));
  Tobrel_Device_Close(3);
  Tobrel_Device_Close(3);  // a second Close does nothing
  CHECK_EQ(Tobrel_Write(3, 0x01), Status_BadBoard);

  Context("sixteen boards are searched; more refuse the Open");
  Fresh();
  for (int i = 0; i < 16; ++i) Add(15 - i);
  CHECK_EQ(Tobrel_Device_Open(0), Status_Ok);
  CHECK(Reaches(0, 15));
  Tobrel_Device_Close(0);
  Add(0);
  CHECK_EQ(Tobrel_Device_Open(0), Status_TooManyInterfaces);
  CHECK_EQ(Tobrel_Device_Open(15), Status_TooManyInterfaces);
  while (TobrelSim_AddBoard(1, 0) >= 0) {
  }
  CHECK_EQ(Tobrel_Device_Open(1), Status_TooManyInterfaces);
  // Unplugged boards are not counted.
  for (int board = 0; board < 4; ++board) CHECK_EQ(TobrelSim_Unplug(board), SimStatus_Ok);
  CHECK_EQ(Tobrel_Device_Open(11), Status_Ok);
  CHECK(Reaches(11, 4));
  Tobrel_Device_Close(11);

  Context("the earlier of two boards with one number");
  Fresh();
  int first = Add(5);
  int second = Add(5);
  CHECK_EQ(Tobrel_Device_Open(5), Status_Ok);
  CHECK(Reaches(5, first));
  CHECK_EQ(Outputs(second), 0);
  Tobrel_Device_Close(5);

  Context("a silent or held board is passed over");
  for (std::uint32_t flags : {TOBRELSIM_SILENT, TOBRELSIM_HELD, TOBRELSIM_SILENT | TOBRELSIM_HELD}) {
    Fresh();
    Add(6, flags);
    CHECK_EQ(Tobrel_Device_Open(6), Status_NotFound);
    int answering = Add(6);
    CHECK_EQ(Tobrel_Device_Open(6), Status_Ok);
    CHECK(Reaches(6, answering));
    Tobrel_Device_Close(6);
  }

  Context("two boards open at once leave each other alone");
  Fresh();
  int b3 = Add(3);
  int b5 = Add(5);
  CHECK_EQ(Tobrel_Device_Open(3), Status_Ok);
  CHECK_EQ(Tobrel_Device_Open(5), Status_Ok);
  CHECK_EQ(Tobrel_Write(3, 0x01), Status_Ok);
  CHECK_EQ(Tobrel_Write(5, 0x80), Status_Ok);
  CHECK_EQ(Outputs(b3), 0x01);
  CHECK_EQ(Outputs(b5), 0x80);
  Tobrel_Device_Close(3);
  CHECK(Reaches(5, b5));
  CHECK_EQ(Outputs(b3), 0x01);
  Tobrel_Device_Close(5);

  Context("closed and opened again after the enumeration changed");
  Fresh();
  int one = Add(1);
  int two = Add(2);
  CHECK_EQ(Tobrel_Device_Open(2), Status_Ok);
  Tobrel_Device_Close(2);
  CHECK_EQ(TobrelSim_Unplug(one), SimStatus_Ok);
  CHECK_EQ(Tobrel_Device_Open(2), Status_Ok);
  CHECK(Reaches(2, two));
  Tobrel_Device_Close(2);
}

}  // namespace simlib_tests
