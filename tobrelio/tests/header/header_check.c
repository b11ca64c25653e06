/*
 * Compiled, never run, in every C and C++ standard with warnings as errors:
 * the header must compile cleanly, its function-pointer types must take the
 * exports as they are declared, and the status text must be callable.
 */
#include "tobrelio.h"

int CheckHeader(void);

int CheckHeader(void) {
  Tobrel_Device_Close_Fn close = &Tobrel_Device_Close;
  Tobrel_Device_Open_Fn open = &Tobrel_Device_Open;
  Tobrel_EdgeRead_Fn edgeRead = &Tobrel_EdgeRead;
  Tobrel_EdgeSet_Fn edgeSet = &Tobrel_EdgeSet;
  Tobrel_Read_Fn read = &Tobrel_Read;
  Tobrel_Write_Fn write = &Tobrel_Write;
  BoardStatus status = Status_NotFound;
  const char *text = Tobrel_StatusText(status);
  return close != 0 && open != 0 && edgeRead != 0 && edgeSet != 0 && read != 0 && write != 0 && text[0] != 0;
}
