// The simulated boards behind the doubles, as the tests use them.
#pragma once

#include <cstdint>
#include <vector>

#include "simboards.h"

namespace wine_tests {

// Closes every slot of the library and starts with no board.
void FreshBoards();
SimBoardConfig Config(std::uint8_t boardNumber);
int AddBoard(const SimBoardConfig &config);
int AddBoard(std::uint8_t boardNumber);
SimBoardState State(int position);
std::vector<std::uint8_t> LastRequest(int position);
// Every platform call that reached the doubles so far.
int TotalCalls();
// The board's file opens with share mode 0, so no handle on it is open.
bool FileFree(int position);
// What must hold after every call into the library: no device information
// list live; a WinUSB session and an open file on exactly the `held`
// interfaces (the open slots'); no release-order fault, no hung read.
// `blocked` interfaces are held open by the simulator itself.
// Sends `command` to the board at `position` through the WinUSB double, as
// another program would, and ends without reading the reply.
void LeaveUnreadReply(int position, std::uint8_t command);

void ExpectQuiet(const std::vector<int> &held, const std::vector<int> &blocked = {});

}  // namespace wine_tests
