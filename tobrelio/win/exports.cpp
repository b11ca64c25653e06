// The exports of tobrelio.dll. Each forwards to the portable core with
// the Windows platform and the process-wide board table.
#include "board_table.h"
#include "discovery.h"
#include "line_ops.h"
#include "tobrelio.h"
#include "win_platform.h"

namespace {

// Static storage is zero at load: every board starts closed.
tobrelio::BoardTable boardTable;

}  // namespace

extern "C" {

BoardStatus Tobrel_Device_Open(int16_t boardNumber) {
  return tobrelio::OpenBoard(tobrelio::WindowsPlatform(), boardTable, boardNumber);
}

void Tobrel_Device_Close(int16_t boardNumber) {
  tobrelio::CloseBoard(tobrelio::WindowsPlatform(), boardTable, boardNumber);
}

BoardStatus Tobrel_Write(int16_t boardNumber, uint8_t outputs) {
  return tobrelio::WriteOutputs(tobrelio::WindowsPlatform(), boardTable, boardNumber, outputs);
}

BoardStatus Tobrel_Read(int16_t boardNumber, uint8_t *inputs) {
  return tobrelio::ReadInputs(tobrelio::WindowsPlatform(), boardTable, boardNumber, inputs);
}

BoardStatus Tobrel_EdgeSet(int16_t boardNumber, uint8_t edgeMask, uint8_t edgeParam) {
  return tobrelio::SetEdgeDetection(tobrelio::WindowsPlatform(), boardTable, boardNumber, edgeMask,
                                    edgeParam);
}

BoardStatus Tobrel_EdgeRead(int16_t boardNumber, uint8_t *edgeState) {
  return tobrelio::ReadEdgeDetection(tobrelio::WindowsPlatform(), boardTable, boardNumber, edgeState);
}

BoardStatus Tobrel_Device_List(uint16_t *boards) {
  return tobrelio::ListBoards(tobrelio::WindowsPlatform(), boardTable, boards);
}

}  // extern "C"
