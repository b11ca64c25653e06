/* A stand-in for a tobrelio library that is not the simulated one: it has
 * the functions of tobrelio.h and none of tobrelio_sim.h. Open answers
 * with the board number as its status, so that a test can have it return
 * every status and values that are none; the other functions succeed, and
 * List finds no board. */
#include <stdint.h>

#include "tobrelio.h"

BoardStatus Tobrel_Device_Open(int16_t boardNumber) { return (BoardStatus)boardNumber; }

BoardStatus Tobrel_Device_List(uint16_t *boards) {
  *boards = 0;
  return Status_Ok;
}

void Tobrel_Device_Close(int16_t boardNumber) { (void)boardNumber; }

BoardStatus Tobrel_Write(int16_t boardNumber, uint8_t outputs) {
  (void)boardNumber;
  (void)outputs;
  return Status_Ok;
}

BoardStatus Tobrel_Read(int16_t boardNumber, uint8_t *inputs) {
  (void)boardNumber;
  *inputs = 0;
  return Status_Ok;
}

BoardStatus Tobrel_EdgeSet(int16_t boardNumber, uint8_t edgeMask, uint8_t edgeParam) {
  (void)boardNumber;
  (void)edgeMask;
  (void)edgeParam;
  return Status_Ok;
}

BoardStatus Tobrel_EdgeRead(int16_t boardNumber, uint8_t *edgeState) {
  (void)boardNumber;
  *edgeState = 0;
  return Status_Ok;
}
