// The status texts of tobrelio.h: one sentence for each status, never null.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "tobrelio.h"

namespace {

struct Row {
  BoardStatus status;
  const char *text;
};

const Row rows[] = {
    {Status_Ok, "the operation completed"},
    {Status_BadBoard,
     "the board number is outside 0 to 15, the board is not open, or the address given for a result is null"},
    {Status_TransferFailed, "sending the request to the board or receiving its reply failed"},
    {Status_AlreadyOpen, "the board is already open"},
    {Status_TooManyInterfaces, "more than 16 boards are attached"},
    {Status_OpenFailed, "the board was found but could not be opened"},
    {Status_NotFound, "no attached board reports this number"},
};

TEST(StatusText, EachStatusHasItsOwnSentence) {
  std::set<std::string> seen;
  for (const Row &row : rows) {
    EXPECT_STREQ(Tobrel_StatusText(row.status), row.text) << "status " << row.status;
    seen.insert(row.text);
  }
  EXPECT_EQ(seen.size(), sizeof rows / sizeof rows[0]);
}

TEST(StatusText, ValuesThatAreNoStatusAreUnknown) {
  for (BoardStatus value : {BoardStatus{7}, BoardStatus{16}, BoardStatus{0x8000}, BoardStatus{0xFFFF}}) {
    const char *text = Tobrel_StatusText(value);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "unknown status") << "value " << value;
  }
}

}  // namespace
