/*
 * simboards.dll: simulated boards shared by the test-double setupapi.dll and
 * winusb.dll, with a control interface for the Wine test program.
 *
 * Each board interface's device path is a real file in a folder of its own
 * under the Wine temp folder, new for every process (a folder left by a
 * process that crashed is never reused): the library under test opens and closes it
 * with the real CreateFileW and CloseHandle, and the WinUSB double finds the
 * board by the identity of the file handle that it is given.
 */
#ifndef SIMBOARDS_H
#define SIMBOARDS_H

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef SIMBOARDS_BUILDING
#define SIMBOARDS_API
#else
#define SIMBOARDS_API __declspec(dllimport)
#endif

/* Platform calls, in the simulator's order (tobrelio::sim::Call). The
   kernel32 calls are the real ones under Wine and are never counted. */
enum SimCall {
  SimCall_GetClassDevs,
  SimCall_EnumDeviceInterfaces,
  SimCall_GetDeviceInterfaceDetail,
  SimCall_DestroyDeviceInfoList,
  SimCall_CreateFile,
  SimCall_CloseHandle,
  SimCall_LocalAlloc,
  SimCall_LocalFree,
  SimCall_GetLastError,
  SimCall_WinUsbInitialize,
  SimCall_WinUsbFree,
  SimCall_WinUsbSetPipePolicy,
  SimCall_WinUsbWritePipe,
  SimCall_WinUsbReadPipe
};

/* One board interface; fields as in tobrelio::sim::Board. */
typedef struct SimBoardConfig {
  uint8_t boardNumber;
  uint8_t inputsWire;
  uint8_t edgeWire;
  uint8_t replyByte0;
  uint32_t replyLength; /* below 2: a short reply */
  int32_t answers;      /* 0: the board never answers */
  /* Non-zero: simboards holds the board's file open with share mode 0, so the
     library's CreateFileW fails with ERROR_SHARING_VIOLATION. */
  int32_t failCreateFile;
  int32_t failInitialize;
  int32_t failSetPolicy;
  int32_t failWrite;
  int32_t failRead;
  /* Length in characters of the device path, "\\?\" prefix included; 0 for a
     short default. A long path is still a real file that CreateFileW opens. */
  uint32_t pathLength;
  /* Cmd_Read replies step through these wire bytes, one per Cmd_Read, and
     hold the last; none (null or length 0): every reply carries inputsWire.
     simboards keeps its own copy. */
  const uint8_t *inputsSequence;
  uint32_t inputsSequenceLength;
  /* Non-zero: the board answers this many Cmd_Read requests, then answers
     nothing more. */
  uint32_t silentAfterReads;
  /* Virtual milliseconds the board takes to accept a request, and to answer
     it (see tobrelio::sim::Board); 0: at once. Nothing really sleeps. */
  uint32_t writeDelayMs;
  uint32_t replyDelayMs;
} SimBoardConfig;

/* A config with the defaults: board 0, inputs 0xFF, edge state 0x00, reply
   byte 0 of 0x00, 2-byte replies, answering, no faults. */
SIMBOARDS_API SimBoardConfig simboards_DefaultConfig(void);

typedef struct SimBoardState {
  uint32_t requestCount;
  uint32_t reads;
  uint8_t outputsWire;
  uint8_t edgeMaskWire;
  uint8_t edgeParam;
  uint8_t hasSession;
  uint32_t writeTimeoutMs; /* of the live or last session; 0: default */
  uint32_t readTimeoutMs;
  uint32_t queuedReplies; /* replies waiting on pipe 0x81 or on their way */
} SimBoardState;

typedef struct SimLive {
  int32_t lists;
  int32_t sessions;
} SimLive;

/* Forgets every board and the ledger and deletes the board files; the
   library must hold no board open. */
SIMBOARDS_API void simboards_Reset(void);
/* Deletes the board files and their folder; call before the program ends. */
SIMBOARDS_API void simboards_Cleanup(void);
/* Adds an interface at the end of the enumeration; its position, or -1 when
   its file cannot be made. */
SIMBOARDS_API int simboards_AddBoard(const SimBoardConfig *config);
/* Changes replies and faults of a present interface (not its path). */
SIMBOARDS_API int simboards_ConfigureBoard(int position, const SimBoardConfig *config);
/* Unplugs the interface at `position`; returns its id for simboards_Replug,
   or -1. */
SIMBOARDS_API int simboards_Unplug(int position);
/* Plugs it in again as a new arrival at `position` (-1: at the end); returns
   its position, or -1. */
SIMBOARDS_API int simboards_Replug(int id, int position);
/* Unplugs the interface at `position` just before the nth call of `call`
   (a SimCall) from now on. */
SIMBOARDS_API void simboards_UnplugAtCall(int position, int call, int nth);
/* The simulator's virtual clock, and time passing outside any call. */
SIMBOARDS_API uint64_t simboards_NowMs(void);
SIMBOARDS_API void simboards_AdvanceMs(uint32_t ms);
SIMBOARDS_API int simboards_BoardCount(void);
/* Copies the device path with its null; returns its length or -1. */
SIMBOARDS_API int simboards_BoardPath(int position, wchar_t *path, int capacity);

SIMBOARDS_API void simboards_SetClassDevsFails(int fails);
/* The nth call of `call` from now on, and count - 1 after it, fail with error. */
SIMBOARDS_API void simboards_FailCall(int call, uint32_t error, int nth, int count);

SIMBOARDS_API int simboards_GetState(int position, SimBoardState *state);
/* Copies request `index` of the board; returns its length or -1. */
SIMBOARDS_API int simboards_GetRequest(int position, int index, uint8_t *bytes, int capacity);
SIMBOARDS_API int simboards_CallCount(int call);
SIMBOARDS_API void simboards_Live(SimLive *live);
SIMBOARDS_API int simboards_ViolationCount(void);
SIMBOARDS_API int simboards_Violation(int index, char *text, int capacity);
SIMBOARDS_API int simboards_Hung(void);

/* For the doubles only. */
SIMBOARDS_API const void *simboards_Platform(void); /* const tobrelio::Platform * */
SIMBOARDS_API uint32_t simboards_LastError(void);
SIMBOARDS_API void simboards_RecordViolation(const char *text);

#ifdef __cplusplus
}
#endif

#endif /* SIMBOARDS_H */
