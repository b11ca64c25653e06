/*
 * tobrelio_sim.h - the control interface of the simulated tobrelio library.
 *
 * The simulated library (tobrelio.dll in the release's sim/ folder, and
 * libtobrelio-sim.so on Linux) has the exports of tobrelio.h with the
 * same statuses and behaviour, over simulated boards instead of USB. An
 * application switches to it by loading it instead of the real tobrelio.dll.
 * The functions below exist in the simulated library only; they let a
 * program or a test put boards in place and drive their lines.
 *
 * Boards present when the library loads come from the environment variable
 * TOBRELIO_SIM_BOARDS: a comma-separated list of boards, one board interface
 * each, in enumeration order. None when it is unset. Each board is its number
 * from 0 to 15 (decimal), followed by any of these words, each after a ":"
 * and each at most once:
 *   inputs=HH/HH/...  the inputs that successive Tobrel_Read calls on the
 *                     board get, as hexadecimal line bytes; the last one is
 *                     held (one value: the inputs from the start)
 *   edge=HH           the edge detection state the board reports (hexadecimal
 *                     line byte), as TobrelSim_SetEdgeState sets it
 *   silent            as TOBRELSIM_SILENT
 *   busy              as TOBRELSIM_HELD
 * For example "3:inputs=00/04,5": board 3, whose inputs read 0x00 first and
 * 0x04 from the second read on, then board 5. Spaces around an entry do not
 * matter and an empty entry is no board. Any other entry ("3;5", "3 5",
 * "16", "3:inputs=01:inputs=02") is passed over, and so is every entry after
 * the 20th board, while the other entries still count: the library says so
 * on standard error when it loads, one line for each,
 *   tobrelio (simulated): TOBRELIO_SIM_BOARDS: "3;5" is not a board: ...
 *
 * A board is named by the id that TobrelSim_AddBoard returns (boards from
 * TOBRELIO_SIM_BOARDS get the ids 0, 1, ... in list order). An id stays the
 * board's while it is unplugged and replugged; TobrelSim_Reset forgets all
 * ids and numbering starts at 0 again.
 *
 * Line bytes are as in tobrelio.h: bit n stands for line n.
 *
 * The control functions may be called from any thread, but not while a call
 * of the library functions of tobrelio.h is running.
 *
 * Where the simulated library does not wait as the real one does: it keeps
 * a clock of its own on which the waits of "Waiting" in tobrelio.h pass
 * at once. A silent board (TOBRELSIM_SILENT) is passed over by
 * Tobrel_Device_Open and Tobrel_Device_List after the probe's waits on that
 * clock, and a line operation that gets no answer returns
 * Status_TransferFailed after TOBRELIO_TRANSFER_TIMEOUT_MS on it, with no
 * real time passing; an answer that comes after its wait is cleared away by
 * the next operation, as in the real library. Everything else, statuses
 * included, is as in tobrelio.h.
 */
#ifndef TOBRELIO_SIM_H
#define TOBRELIO_SIM_H

#include <stdint.h>

#include "tobrelio.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Result of every control function: 0 or a board id on success, one of the
    negative SimStatus_ values on failure. A failed call changes nothing. */
typedef int32_t TobrelSimResult;

enum TobrelSimStatusValue {
  SimStatus_Ok = 0,
  /** No board has the id given. */
  SimStatus_UnknownBoard = -1,
  /** A board number outside 0 to 15. */
  SimStatus_BadNumber = -2,
  /** 20 board interfaces exist already (plugged or unplugged). */
  SimStatus_TooManyBoards = -3,
  /** A null address, or unknown bits in flags. */
  SimStatus_BadArgument = -4,
  /** Unplug of a board that is unplugged, or Replug of one that is plugged. */
  SimStatus_WrongState = -5
};

/** Flags of TobrelSim_AddBoard. */
#define TOBRELSIM_SILENT 0x1u /**< the board takes requests but never answers */
#define TOBRELSIM_HELD 0x2u   /**< another program holds the board open: it cannot be opened */
/* Tobrel_Device_Open passes over a silent or held board, as it passes over
   any board it cannot ask for its number: without another board reporting
   the number, it returns Status_NotFound. */

/** Closes every board the application has open (as Tobrel_Device_Close
    does) and removes every board. */
TOBRELIO_API TobrelSimResult TobrelSim_Reset(void);

/** Adds a board interface reporting boardNumber (0 to 15) at the end of the
    enumeration, with its inputs all off and outputs all off. flags: 0 or
    TOBRELSIM_SILENT and/or TOBRELSIM_HELD. Returns the new board's id. */
TOBRELIO_API TobrelSimResult TobrelSim_AddBoard(int32_t boardNumber, uint32_t flags);

/** Sets the input lines that the board reports from now on, in place of any
    inputs that TOBRELIO_SIM_BOARDS gave it. */
TOBRELIO_API TobrelSimResult TobrelSim_SetInputs(int32_t board, uint8_t inputs);

/** The output lines last written to the board (0 before any write). */
TOBRELIO_API TobrelSimResult TobrelSim_GetOutputs(int32_t board, uint8_t *outputs);

/** The edge detection last set on the board, as the application passed it to
    Tobrel_EdgeSet (mask 0 and param 0 before any). The simulated board keeps
    the two bytes and does nothing else with them: it detects no edges. */
TOBRELIO_API TobrelSimResult TobrelSim_GetEdgeDetection(int32_t board, uint8_t *mask, uint8_t *param);

/** Sets the edge detection state that the board reports from now on, as a
    line byte; it stays as set whatever the inputs and the edge detection
    do, since what the state means is a real board's firmware's. */
TOBRELIO_API TobrelSimResult TobrelSim_SetEdgeState(int32_t board, uint8_t edgeState);

/** Takes the board out of the enumeration, as pulling its cable does: line
    operations on it fail with Status_TransferFailed until the application
    closes it. */
TOBRELIO_API TobrelSimResult TobrelSim_Unplug(int32_t board);

/** Puts an unplugged board back, at the end of the enumeration, with the
    lines and settings it had. */
TOBRELIO_API TobrelSimResult TobrelSim_Replug(int32_t board);

#ifdef __cplusplus
}
#endif

#endif /* TOBRELIO_SIM_H */
