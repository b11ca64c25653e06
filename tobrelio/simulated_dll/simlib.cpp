// The simulated tobrelio library: the portable core over the simulated
// platform, with the exports of tobrelio.h and the control interface of
// tobrelio_sim.h. Boards are simulated interfaces; the control interface names
// them by ids of its own, which stay a board's across unplug and replug while
// the simulator gives a replugged board a new interface.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "board_entry.h"
#include "board_table.h"
#include "discovery.h"
#include "environment.h"
#include "line_ops.h"
#include "protocol.h"
#include "sim.h"
#include "tobrelio.h"
#include "tobrelio_sim.h"

namespace {

// The board's wire bytes are what the firmware sends and keeps; the control
// interface and TOBRELIO_SIM_BOARDS speak line bytes, as the application does.
// The protocol's Encode/Decode pairs convert, as the library itself does.
using tobrelio::DecodeEdgeMask;
using tobrelio::DecodeOutputs;
using tobrelio::EncodeEdgeState;
using tobrelio::EncodeInputs;

// More interfaces than Open counts; a board beyond them could never be found.
constexpr std::size_t MaxBoards = tobrelio::MaxCountedInterfaces;

struct SimBoard {
  int interfaceId;  // the simulator's interface the board is plugged in as (or was, while unplugged)
  bool plugged;
};

struct Library {
  std::unique_ptr<tobrelio::sim::Simulator> simulator;
  std::vector<SimBoard> boards;  // indexed by the control interface's id
  tobrelio::BoardTable table{};  // as in the real library: zero at load, every board closed

  Library() {
    Fresh();
    for (const tobrelio::simlib::BoardEntry &entry : tobrelio::simlib::BoardsFromEnvironment())
      Add(tobrelio::simlib::SimulatedBoard(entry));
  }

  void Fresh() {
    // The library has one simulator for the whole process; a fresh one
    // replaces it, and the old one's table goes with it.
    simulator.reset();
    simulator = std::make_unique<tobrelio::sim::Simulator>();
    // A long-running application must not see memory grow with every call.
    simulator->KeepHistory(false);
    boards.clear();
  }

  int Add(int number, std::uint32_t flags) {
    tobrelio::simlib::BoardEntry entry;
    entry.number = number;
    entry.flags = flags;
    return Add(tobrelio::simlib::SimulatedBoard(entry));
  }

  int Add(const tobrelio::sim::Board &board) {
    int position = simulator->AddBoard(board);
    boards.push_back(SimBoard{simulator->IdAt(position), true});
    return static_cast<int>(boards.size()) - 1;
  }

  const tobrelio::Platform &platform() const { return simulator->platform(); }

  // The board with the control id, or null.
  SimBoard *Find(std::int32_t id) {
    if (id < 0 || static_cast<std::size_t>(id) >= boards.size()) return nullptr;
    return &boards[static_cast<std::size_t>(id)];
  }
};

Library library;

}  // namespace

extern "C" {

BoardStatus Tobrel_Device_Open(int16_t boardNumber) {
  return tobrelio::OpenBoard(library.platform(), library.table, boardNumber);
}

void Tobrel_Device_Close(int16_t boardNumber) {
  tobrelio::CloseBoard(library.platform(), library.table, boardNumber);
}

BoardStatus Tobrel_Write(int16_t boardNumber, uint8_t outputs) {
  return tobrelio::WriteOutputs(library.platform(), library.table, boardNumber, outputs);
}

BoardStatus Tobrel_Read(int16_t boardNumber, uint8_t *inputs) {
  return tobrelio::ReadInputs(library.platform(), library.table, boardNumber, inputs);
}

BoardStatus Tobrel_EdgeSet(int16_t boardNumber, uint8_t edgeMask, uint8_t edgeParam) {
  return tobrelio::SetEdgeDetection(library.platform(), library.table, boardNumber, edgeMask, edgeParam);
}

BoardStatus Tobrel_EdgeRead(int16_t boardNumber, uint8_t *edgeState) {
  return tobrelio::ReadEdgeDetection(library.platform(), library.table, boardNumber, edgeState);
}

BoardStatus Tobrel_Device_List(uint16_t *boards) {
  return tobrelio::ListBoards(library.platform(), library.table, boards);
}

TobrelSimResult TobrelSim_Reset(void) {
  for (std::int16_t number = 0; number < tobrelio::BoardCount; ++number)
    tobrelio::CloseBoard(library.platform(), library.table, number);
  library.Fresh();
  return SimStatus_Ok;
}

TobrelSimResult TobrelSim_AddBoard(int32_t boardNumber, uint32_t flags) {
  if (boardNumber < 0 || boardNumber >= tobrelio::BoardCount) return SimStatus_BadNumber;
  if ((flags & ~(TOBRELSIM_SILENT | TOBRELSIM_HELD)) != 0) return SimStatus_BadArgument;
  if (library.boards.size() >= MaxBoards) return SimStatus_TooManyBoards;
  return library.Add(boardNumber, flags);
}

TobrelSimResult TobrelSim_SetInputs(int32_t board, uint8_t inputs) {
  SimBoard *found = library.Find(board);
  if (found == nullptr) return SimStatus_UnknownBoard;
  tobrelio::sim::Board &simulated = library.simulator->BoardWithId(found->interfaceId);
  simulated.inputsWire = EncodeInputs(inputs);
  simulated.inputsSequence.clear();  // inputs from TOBRELIO_SIM_BOARDS give way
  return SimStatus_Ok;
}

TobrelSimResult TobrelSim_GetOutputs(int32_t board, uint8_t *outputs) {
  SimBoard *found = library.Find(board);
  if (found == nullptr) return SimStatus_UnknownBoard;
  if (outputs == nullptr) return SimStatus_BadArgument;
  *outputs = DecodeOutputs(library.simulator->StateWithId(found->interfaceId).outputsWire);
  return SimStatus_Ok;
}

TobrelSimResult TobrelSim_GetEdgeDetection(int32_t board, uint8_t *mask, uint8_t *param) {
  SimBoard *found = library.Find(board);
  if (found == nullptr) return SimStatus_UnknownBoard;
  if (mask == nullptr || param == nullptr) return SimStatus_BadArgument;
  tobrelio::sim::BoardState state = library.simulator->StateWithId(found->interfaceId);
  *mask = DecodeEdgeMask(state.edgeMaskWire);
  *param = state.edgeParam;
  return SimStatus_Ok;
}

TobrelSimResult TobrelSim_SetEdgeState(int32_t board, uint8_t edgeState) {
  SimBoard *found = library.Find(board);
  if (found == nullptr) return SimStatus_UnknownBoard;
  library.simulator->BoardWithId(found->interfaceId).edgeWire = EncodeEdgeState(edgeState);
  return SimStatus_Ok;
}

TobrelSimResult TobrelSim_Unplug(int32_t board) {
  SimBoard *found = library.Find(board);
  if (found == nullptr) return SimStatus_UnknownBoard;
  if (!found->plugged) return SimStatus_WrongState;
  library.simulator->Unplug(library.simulator->PositionOfId(found->interfaceId));
  found->plugged = false;
  return SimStatus_Ok;
}

TobrelSimResult TobrelSim_Replug(int32_t board) {
  SimBoard *found = library.Find(board);
  if (found == nullptr) return SimStatus_UnknownBoard;
  if (found->plugged) return SimStatus_WrongState;
  found->interfaceId = library.simulator->Replug(found->interfaceId);
  found->plugged = true;
  return SimStatus_Ok;
}

}  // extern "C"
