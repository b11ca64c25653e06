/*
 * A consumer of the Linux archive: lists the simulated boards that
 * TOBRELIO_SIM_BOARDS gave it ("boards: 3 5", or "boards: none"), then opens
 * the lowest-numbered one, writes its outputs and reads them back through
 * the control interface, so that both headers and both sets of exports are
 * used. The lowest number comes first in TOBRELIO_SIM_BOARDS: its board has
 * the id 0.
 */
#include <stdio.h>

#include "tobrelio.h"
#include "tobrelio_sim.h"

int main(void) {
  uint16_t boards = 0;
  BoardStatus status = Tobrel_Device_List(&boards);
  int first = -1;
  int number;
  uint8_t outputs = 0;

  if (status != Status_Ok) {
    printf("list: %s\n", Tobrel_StatusText(status));
    return 1;
  }
  printf("boards:");
  for (number = 0; number < 16; ++number) {
    if (boards & (1u << number)) {
      printf(" %d", number);
      if (first < 0) first = number;
    }
  }
  printf(first < 0 ? " none\n" : "\n");
  if (first < 0) return 0;

  status = Tobrel_Device_Open((int16_t)first);
  if (status == Status_Ok) status = Tobrel_Write((int16_t)first, 0x81);
  Tobrel_Device_Close((int16_t)first);
  if (status != Status_Ok) {
    printf("board %d: %s\n", first, Tobrel_StatusText(status));
    return 1;
  }
  /* The boards of TOBRELIO_SIM_BOARDS have the ids 0, 1, ... */
  if (TobrelSim_GetOutputs(0, &outputs) != 0) {
    printf("TobrelSim_GetOutputs refused\n");
    return 1;
  }
  printf("board %d outputs 0x%02x\n", first, outputs);
  return 0;
}
