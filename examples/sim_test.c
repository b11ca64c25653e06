/* A test of application code against simulated boards: link it against the
   simulated library (libtobrelio-sim.so, or tobrelio.dll from sim/) instead
   of the real one, and no board needs to be attached. */
#include <stdio.h>

#include "tobrelio.h"
#include "tobrelio_sim.h"

/* The application code under test: output 0 follows input 2. */
static BoardStatus follow_switch(int16_t board) {
  uint8_t inputs;
  BoardStatus status = Tobrel_Read(board, &inputs);
  if (status != Status_Ok) return status;
  return Tobrel_Write(board, (inputs & 0x04) ? 0x01 : 0x00);
}

static int failures = 0;

static void expect(int ok, const char *what) {
  if (!ok) {
    printf("FAIL: %s\n", what);
    ++failures;
  }
}

int main(void) {
  TobrelSimResult board;
  uint8_t outputs = 0xFF;

  TobrelSim_Reset();
  board = TobrelSim_AddBoard(3, 0); /* a board that reports number 3 */
  expect(board >= 0, "board added");
  expect(Tobrel_Device_Open(3) == Status_Ok, "board 3 opens");

  TobrelSim_SetInputs(board, 0x04); /* input line 2 active */
  expect(follow_switch(3) == Status_Ok, "follows input 2 on");
  TobrelSim_GetOutputs(board, &outputs);
  expect(outputs == 0x01, "output 0 on");

  TobrelSim_SetInputs(board, 0x00);
  expect(follow_switch(3) == Status_Ok, "follows input 2 off");
  TobrelSim_GetOutputs(board, &outputs);
  expect(outputs == 0x00, "output 0 off");

  TobrelSim_Unplug(board); /* the cable is pulled */
  expect(follow_switch(3) == Status_TransferFailed, "unplugged board reported");

  Tobrel_Device_Close(3);
  printf("%s\n", failures == 0 ? "all passed" : "failed");
  return failures == 0 ? 0 : 1;
}
