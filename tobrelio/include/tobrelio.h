/*
 * tobrelio.h - access to USB digital input/output boards.
 *
 * A board has 8 input lines, 8 output lines and an edge detection function.
 * Boards are told apart by a board number from 0 to 15 that each board
 * reports about itself; tobrelio.dll finds the board with a given number among
 * the attached boards and talks to it through WinUSB.
 *
 * Line bytes: wherever 8 lines travel as one byte, bit n (bit 0 the least
 * significant) stands for line n. A 1 in the inputs means the input line is
 * active; a 1 in the outputs switches the output line on.
 *
 * Usable from C (C89 and later) and C++, with MSVC, clang and MinGW-w64, for
 * 64-bit x86-64 Windows only: a 32-bit Windows build stops at an #error. Link
 * against lib/tobrelio.lib (MSVC, clang-cl, lld-link) or lib/libtobrelio.dll.a
 * (MinGW), or load the exports at run time by name or ordinal through the
 * function-pointer types declared at the end of this header:
 *
 *   ordinal 1  Tobrel_Device_Close      ordinal 5  Tobrel_Read
 *   ordinal 2  Tobrel_Device_Open       ordinal 6  Tobrel_Write
 *   ordinal 3  Tobrel_EdgeRead          ordinal 7  Tobrel_Device_List
 *   ordinal 4  Tobrel_EdgeSet
 *
 * Call order
 * ----------
 *  0. Optionally Tobrel_Device_List() to learn which board numbers are there.
 *  1. Tobrel_Device_Open() for each board you use. A board can be used once
 *     Open has returned Status_Ok for it.
 *  2. Any number of line operations (Tobrel_Write, Tobrel_Read, Tobrel_EdgeSet,
 *     Tobrel_EdgeRead) on open boards, in any order.
 *  3. Tobrel_Device_Close() for each board you opened, before you unload the
 *     library: boards still open at unload are not closed for you.
 * After Close the same board number can be opened again.
 *
 * Errors
 * ------
 * Every function but Tobrel_Device_Close returns a BoardStatus. Failures are
 * reported through it alone: nothing is logged, no exception is thrown, and
 * GetLastError() carries no meaning after a call. A byte that a function
 * returns through a pointer is written only when the result is Status_Ok; on
 * every other result it keeps its former value.
 *
 * Thread safety
 * -------------
 * The library takes no locks and starts no threads; every call runs on the
 * caller's thread and returns when the board has answered or a step has
 * failed. Callers keep to three rules:
 *  - Calls for the same board number never overlap in time. A reply carries
 *    nothing that ties it to its request, so two overlapping calls could take
 *    each other's replies, and Close would end a session still in use.
 *  - Tobrel_Device_Open and Tobrel_Device_List overlap no other call at all:
 *    to find boards they open every attached board in turn, so a board that
 *    another call holds or releases at that moment can be passed over, and
 *    two Opens share the table of open boards.
 *  - Line operations and Close for different boards may run at the same time
 *    on different threads.
 * A program that cannot keep to these rules serialises all its calls into
 * the library with a lock of its own.
 *
 * Waiting
 * -------
 * While Open looks for a board, it asks each attached board in turn, and
 * for each one it waits at most:
 *   TOBRELIO_PROBE_DRAIN_READS * TOBRELIO_PROBE_DRAIN_MS  to clear away a
 *       reply that nobody read (left by an earlier Open whose wait ran out,
 *       or by a program that ended between a request and its reply), so
 *       that it is never taken for an answer; usually one wait of
 *       TOBRELIO_PROBE_DRAIN_MS, which is what every probe costs,
 *   + TOBRELIO_PROBE_TIMEOUT_MS  for the board to take the request,
 *   + TOBRELIO_PROBE_TIMEOUT_MS  for its answer.
 * That is 4 * 20 + 1000 + 1000 = 2080 ms for one board that does not
 * answer, and for a whole Open up to 16 times that, 33280 ms, when all 16
 * attached boards are that slow. A board whose answer comes only after its
 * wait ran out is passed over; its late answer is cleared away by the next
 * Open that asks it, provided it has arrived by then. If it is still on its
 * way (the board answers more than TOBRELIO_PROBE_TIMEOUT_MS late and Open
 * is called again at once), that Open takes it for the answer, and the
 * board's own answer is then read by the first line operation in its
 * place. From then on every line operation on that board gets the answer
 * to the request before it, and a later Open may take a line operation's
 * answer for a board number, until the board is closed and left alone long
 * enough for its late answers to arrive. A reply carries nothing that ties
 * it to its request, so the library cannot tell. After Status_NotFound from
 * a board that is present but slow, let it finish before you call Open
 * again.
 * Tobrel_Device_List asks the attached boards in the same way, with the
 * same waits, except the boards open in this program, which it does not ask.
 *
 * A line operation (Tobrel_Write, Tobrel_Read, Tobrel_EdgeSet,
 * Tobrel_EdgeRead) waits at most TOBRELIO_TRANSFER_TIMEOUT_MS for the board
 * to take the request and as long again for its answer: up to 2000 ms. When
 * either wait runs out, the operation returns Status_TransferFailed, writes
 * nothing through its pointer, and the board stays open; whether the board
 * acted on a request whose answer did not come is unknown, so a program that
 * needs to be sure sends it again. The answer may still come later. So
 * after any failed operation on a board, the next operation on that board
 * first clears away what the board still sends (as Open does, at most
 * TOBRELIO_PROBE_DRAIN_READS reads of TOBRELIO_PROBE_DRAIN_MS each, usually
 * one 20 ms wait) and only then asks: a late answer is never taken for the
 * answer to a later request. If the board still has answers after those
 * reads, that operation fails too without asking, and the next one clears
 * again. Operations after a success are one request and one answer, with no
 * extra wait. A late answer still on its way when the next operation clears
 * (a board that answers more than TOBRELIO_PROBE_DRAIN_MS after a wait ran
 * out) cannot be told apart from the answer to the new request, as above.
 */
#ifndef TOBRELIO_H
#define TOBRELIO_H

#if defined(_WIN32) && !defined(_WIN64)
#error "tobrelio is 64-bit only: tobrelio.dll is an x86-64 Windows library; build the program for x64"
#endif

#include <stdint.h>

#include "tobrelio_version.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TOBRELIO_BUILDING_DLL) || !defined(_WIN32)
#define TOBRELIO_API
#else
#define TOBRELIO_API __declspec(dllimport)
#endif

/** Result of every function but Tobrel_Device_Close: one of the Status_ values. */
typedef uint16_t BoardStatus;

enum BoardStatusValue {
  /** The operation completed. */
  Status_Ok = 0,
  /** Open: the board number is outside 0 to 15. Line operations: the board is
      not open (a board number outside 0 to 15 counts as not open), or the
      address given for the result byte is null. Nothing was sent. */
  Status_BadBoard = 1,
  /** Line operations: sending the request to the board or receiving its reply
      failed or did not complete within TOBRELIO_TRANSFER_TIMEOUT_MS, or the
      reply was too short to hold the value asked for. The board stays open;
      call again or close it. */
  Status_TransferFailed = 2,
  /** Open: the board is already open. It stays open and usable. */
  Status_AlreadyOpen = 3,
  /** Open, List: more than 16 boards are attached. No board was asked for its number. */
  Status_TooManyInterfaces = 4,
  /** Open: the board that reports the number was found, but it could not be
      opened or no WinUSB session could be started on it. */
  Status_OpenFailed = 5,
  /** Open: no attached board reports the number, or no board is attached.
      A board that another program holds open cannot be asked for its number,
      so it counts as not attached. */
  Status_NotFound = 6
};

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define TOBRELIO_INLINE static inline
#elif defined(_MSC_VER)
#define TOBRELIO_INLINE static __inline
#else
#define TOBRELIO_INLINE static __inline__
#endif

/**
 * The meaning of a status in words, for messages to people: a lower-case
 * sentence without a final full stop. Never null; a value that is no status
 * gives "unknown status". Compiled into the caller; not an export.
 */
TOBRELIO_INLINE const char *Tobrel_StatusText(BoardStatus status) {
  switch (status) {
    case Status_Ok:
      return "the operation completed";
    case Status_BadBoard:
      return "the board number is outside 0 to 15 or the board is not open";
    case Status_TransferFailed:
      return "sending the request to the board or receiving its reply failed";
    case Status_AlreadyOpen:
      return "the board is already open";
    case Status_TooManyInterfaces:
      return "more than 16 boards are attached";
    case Status_OpenFailed:
      return "the board was found but could not be opened";
    case Status_NotFound:
      return "no attached board reports this number";
    default:
      return "unknown status";
  }
}

/** Longest wait, in milliseconds, for one attached board to take the request
    for its number, and again for its answer, while Tobrel_Device_Open looks
    for a board number: up to twice this per board (see "Waiting"). */
#define TOBRELIO_PROBE_TIMEOUT_MS 1000

/** Longest wait, in milliseconds, of each read with which Tobrel_Device_Open
    clears away a reply that a board still holds before it asks the board for
    its number; the first read that waits this long in vain ends the
    clearing. */
#define TOBRELIO_PROBE_DRAIN_MS 20

/** Most reads that clearing away old replies makes on one board; a board
    that still has replies after this many is not asked and is passed over. */
#define TOBRELIO_PROBE_DRAIN_READS 4

/** Longest wait, in milliseconds, of a line operation for the board to take
    its request, and again for the board's answer (see "Waiting"). */
#define TOBRELIO_TRANSFER_TIMEOUT_MS 1000

/**
 * Opens the board that reports the number boardNumber (0 to 15).
 *
 * Asks every attached board for its number, in the order in which Windows
 * lists them, and opens the first one that reports boardNumber. WinUSB gives
 * one session per board, so a board that is open already, in this program
 * or another, cannot be asked and is passed over: Open never reaches it.
 * Before it asks a board, it clears away any reply already waiting there, so
 * that an old reply is taken neither for the number nor later for the
 * inputs. How long it may wait, and the one case clearing cannot reach: see
 * "Waiting" above.
 *
 * @return Status_Ok, Status_BadBoard, Status_AlreadyOpen,
 *         Status_TooManyInterfaces, Status_OpenFailed or Status_NotFound.
 */
TOBRELIO_API BoardStatus Tobrel_Device_Open(int16_t boardNumber);

/**
 * Tells which board numbers are there: on Status_Ok, bit b of *boards is set
 * when board b is open in this program, or when an attached board reports
 * the number b when asked as Open asks it. Boards open in this program are
 * not asked again, and are not disturbed. A board that another program
 * holds, that does not answer in time, on which no WinUSB session can be
 * started, or that reports a number above 15 sets no bit; two boards that
 * report the same number set one bit. Leaves no board open that was not
 * open before. Waits as Open does (see "Waiting"). Overlaps no other call.
 *
 * @param boards address of the mask; written only on Status_Ok (0 when no
 *        board is attached). A null address gives Status_BadBoard, and no
 *        board is asked.
 * @return Status_Ok, Status_BadBoard or Status_TooManyInterfaces (more than
 *         16 boards are attached: none is asked).
 */
TOBRELIO_API BoardStatus Tobrel_Device_List(uint16_t *boards);

/**
 * Closes the board boardNumber: ends its WinUSB session and closes its
 * handle, even when the board has been unplugged. Does nothing for a board
 * number outside 0 to 15 or a board that is not open. Sends nothing.
 */
TOBRELIO_API void Tobrel_Device_Close(int16_t boardNumber);

/**
 * Sets the 8 output lines of an open board: bit n of outputs for line n.
 *
 * @return Status_Ok, Status_BadBoard or Status_TransferFailed.
 */
TOBRELIO_API BoardStatus Tobrel_Write(int16_t boardNumber, uint8_t outputs);

/**
 * Reads the 8 input lines of an open board into *inputs: bit n for line n.
 *
 * @param inputs address of one byte; written only on Status_Ok. A null
 *        address gives Status_BadBoard and sends nothing.
 * @return Status_Ok, Status_BadBoard or Status_TransferFailed.
 */
TOBRELIO_API BoardStatus Tobrel_Read(int16_t boardNumber, uint8_t *inputs);

/**
 * Sets the edge detection of an open board.
 *
 * @param edgeMask  line byte: bit n selects line n.
 * @param edgeParam passed to the board unchanged; its meaning is the board's.
 * @return Status_Ok, Status_BadBoard or Status_TransferFailed.
 */
TOBRELIO_API BoardStatus Tobrel_EdgeSet(int16_t boardNumber, uint8_t edgeMask, uint8_t edgeParam);

/**
 * Reads the edge detection state of an open board into *edgeState: bit n
 * for line n.
 *
 * @param edgeState address of one byte; written only on Status_Ok. A null
 *        address gives Status_BadBoard and sends nothing.
 * @return Status_Ok, Status_BadBoard or Status_TransferFailed.
 */
TOBRELIO_API BoardStatus Tobrel_EdgeRead(int16_t boardNumber, uint8_t *edgeState);

/*
 * Function-pointer types for programs that load tobrelio.dll at run time
 * (LoadLibraryW, then GetProcAddress by name or ordinal): each is the export's
 * name followed by _Fn.
 *
 *   HMODULE dll = LoadLibraryW(L"tobrelio.dll");
 *   Tobrel_Device_Open_Fn open =
 *       (Tobrel_Device_Open_Fn)(void (*)(void))GetProcAddress(dll, "Tobrel_Device_Open");
 */
typedef void (*Tobrel_Device_Close_Fn)(int16_t boardNumber);
typedef BoardStatus (*Tobrel_Device_Open_Fn)(int16_t boardNumber);
typedef BoardStatus (*Tobrel_EdgeRead_Fn)(int16_t boardNumber, uint8_t *edgeState);
typedef BoardStatus (*Tobrel_EdgeSet_Fn)(int16_t boardNumber, uint8_t edgeMask, uint8_t edgeParam);
typedef BoardStatus (*Tobrel_Read_Fn)(int16_t boardNumber, uint8_t *inputs);
typedef BoardStatus (*Tobrel_Write_Fn)(int16_t boardNumber, uint8_t outputs);
typedef BoardStatus (*Tobrel_Device_List_Fn)(uint16_t *boards);

#ifdef __cplusplus
}
#endif

#endif /* TOBRELIO_H */
