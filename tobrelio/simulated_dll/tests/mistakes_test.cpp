// Every row of docs/mistakes.json made for real in C (tobrelio.h) and C++
// (tobrelio.hpp) against the simulated library: the status and the message
// each gives, or, for a mistake the compiler refuses, the diagnostic that a
// small program making it gets with the project's warnings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tobrelio.h"
#include "tobrelio.hpp"
#include "tobrelio_sim.h"

namespace {

using nlohmann::json;

json Table() {
  std::ifstream file(TOBRELIO_MISTAKES_TABLE);
  EXPECT_TRUE(file) << TOBRELIO_MISTAKES_TABLE;
  return json::parse(file);
}

// What a binding gave: its status, and its message (C: Tobrel_StatusText).
struct Answer {
  std::optional<int> status;
  std::string message;
};

void Expect(const Answer &got, const json &expected, const std::string &row) {
  if (expected["status"].is_null()) {
    EXPECT_FALSE(got.status.has_value()) << row;
  } else {
    EXPECT_EQ(got.status, expected["status"].get<int>()) << row;
  }
  EXPECT_EQ(got.message, expected["message"].get<std::string>()) << row;
}

// Board 3 attached, board 9 attached and silent: the table's fixture.
class Mistakes : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TobrelSim_Reset(), SimStatus_Ok);
    board3_ = TobrelSim_AddBoard(3, 0);
    ASSERT_GE(board3_, 0);
    ASSERT_GE(TobrelSim_AddBoard(9, TOBRELSIM_SILENT), 0);
  }
  void TearDown() override { TobrelSim_Reset(); }

  Answer InC(const std::string &id, int board) {
    BoardStatus status = Status_Ok;
    auto number = static_cast<std::int16_t>(board);
    if (id == "closed" || id == "stopped-answering") {
      EXPECT_EQ(Tobrel_Device_Open(number), Status_Ok);
      if (id == "closed") {
        Tobrel_Device_Close(number);
      } else {
        EXPECT_EQ(TobrelSim_Unplug(board3_), SimStatus_Ok);
      }
      std::uint8_t inputs = 0;
      status = Tobrel_Read(number, &inputs);
    } else {
      status = Tobrel_Device_Open(number);
    }
    return {static_cast<int>(status), Tobrel_StatusText(status)};
  }

  Answer InCpp(const std::string &id, int board) {
    try {
      if (id == "closed" || id == "stopped-answering") {
        tobrelio::board open(board);
        if (id == "closed") {
          open.close();
        } else {
          EXPECT_EQ(TobrelSim_Unplug(board3_), SimStatus_Ok);
        }
        static_cast<void>(open.read());
      } else {
        tobrelio::board opened(board);
      }
      return {0, "nothing thrown"};
    } catch (const tobrelio::error &e) {
      return {static_cast<int>(e.board_status()), e.what()};
    }
  }

  int board3_ = -1;
};

TEST_F(Mistakes, EachRowGivesInCAndCppWhatTheTableSays) {
  const json table = Table();
  ASSERT_GE(table["mistakes"].size(), 6u);
  for (const json &row : table["mistakes"]) {
    const std::string id = row["id"];
    const json &c = row["answers"]["c"];
    const json &cpp = row["answers"]["cpp"];
    if (c.contains("compile")) continue;  // CompilerRefuses
    SetUp();
    Expect(InC(id, row["board"]), c, id + " in C");
    TearDown();
    SetUp();
    Expect(InCpp(id, row["board"]), cpp, id + " in C++");
    TearDown();
  }
}

// One status number per mistake: every answer that carries one carries the row's.
TEST(MistakesTable, EveryAnswerCarriesTheRowsStatus) {
  const json table = Table();
  for (const json &row : table["mistakes"]) {
    for (const auto &[binding, answer] : row["answers"].items()) {
      EXPECT_EQ(answer["status"], row["status"]) << row["id"] << " in " << binding;
    }
  }
}

// A program whose one line makes the mistake, compiled as the project
// compiles (warnings as errors); the compiler's output, and whether it built.
std::pair<bool, std::string> Compile(const std::string &compiler, const std::string &source,
                                     const std::string &name) {
  const std::string dir = testing::TempDir();
  const std::string path = dir + std::to_string(getpid()) + "-" + name;
  std::ofstream(path) << source;
  struct Removed {
    std::string path;
    ~Removed() { std::remove(path.c_str()); }
  } removed{path};
  const std::string command = compiler +
                              " -Wall -Wextra -pedantic -Werror -fsyntax-only -I" TOBRELIO_INCLUDE_DIR " " +
                              path + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
  std::string output;
  std::array<char, 512> chunk{};
  while (fgets(chunk.data(), chunk.size(), pipe.get()) != nullptr) output += chunk.data();
  int status = pclose(pipe.release());
  return {status == 0, output};
}

TEST(MistakesTable, CompilerRefuses) {
  const json table = Table();
  int rows = 0;
  for (const json &row : table["mistakes"]) {
    const std::string id = row["id"];
    if (row["answers"]["c"].contains("compile")) {
      ASSERT_EQ(id, "out-of-range") << "no program makes this mistake";
      auto [built, output] = Compile(TOBRELIO_C_COMPILER,
                                     "#include \"tobrelio.h\"\n"
                                     "int main(void) { return Tobrel_Write(3, 0x100); }\n",
                                     "mistake.c");
      EXPECT_FALSE(built) << id << " in C:\n" << output;
      EXPECT_NE(output.find(row["answers"]["c"]["compile"].get<std::string>()), std::string::npos) << output;
      ++rows;
    }
    if (row["answers"]["cpp"].contains("compile")) {
      ASSERT_EQ(id, "out-of-range") << "no program makes this mistake";
      auto [built, output] = Compile(TOBRELIO_CXX_COMPILER,
                                     "#include \"tobrelio.hpp\"\n"
                                     "int main() { tobrelio::board board(3); board.write(0x100); }\n",
                                     "mistake.cpp");
      EXPECT_FALSE(built) << id << " in C++:\n" << output;
      EXPECT_NE(output.find(row["answers"]["cpp"]["compile"].get<std::string>()), std::string::npos)
          << output;
      ++rows;
    }
  }
  EXPECT_EQ(rows, 2);
}

}  // namespace

namespace {

// "the board is closed" is the object's own answer, when it owns no board;
// a board object that owns one passes on what the library says.
TEST(CppClosedBoard, OnlyAnObjectThatOwnsNoBoardSaysClosed) {
  ASSERT_EQ(TobrelSim_Reset(), SimStatus_Ok);
  ASSERT_GE(TobrelSim_AddBoard(3, 0), 0);
  tobrelio::board board(3);
  Tobrel_Device_Close(3);  // behind the object's back
  try {
    static_cast<void>(board.read());
    ADD_FAILURE() << "nothing thrown";
  } catch (const tobrelio::error &e) {
    EXPECT_EQ(e.board_status(), tobrelio::status::bad_board);
    EXPECT_EQ(std::string(e.what()), std::string("board 3: ") + Tobrel_StatusText(Status_BadBoard));
  }
  tobrelio::board moved = std::move(board);
  try {
    board.write(0x01);  // NOLINT(bugprone-use-after-move): the moved-from object owns nothing
    ADD_FAILURE() << "nothing thrown";
  } catch (const tobrelio::error &e) {
    EXPECT_EQ(e.board_status(), tobrelio::status::bad_board);
    EXPECT_STREQ(e.what(), "board 3: the board is closed");
  }
  TobrelSim_Reset();
}

}  // namespace
