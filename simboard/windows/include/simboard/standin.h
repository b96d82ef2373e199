// SPDX-License-Identifier: MIT
// The test side of the stand-in setupapi.dll. The stand-in owns the
// table of simulated HID interfaces and a log of what the library asked of
// it; the stand-in hid.dll and the test programs reach both through these
// exports.
#pragma once

#include <windows.h>
#include <stdint.h>

#ifdef SIMBOARD_STANDIN_BUILD
#  define SIMBOARD_STANDIN_API
#else
#  define SIMBOARD_STANDIN_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The HID interface class the stand-ins list; the platform's documented value.
static const GUID kSimboardHidGuid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// A separate process (zorprobe.exe) gets its table from this variable; a
// process that calls SimboardStandinConfigure ignores it.
#define SIMBOARD_TABLE_VARIABLE "SIMBOARD_TABLE"

// While this variable is set, the stand-in hid.dll refuses to load.
#define SIMBOARD_HID_REFUSE_VARIABLE "SIMBOARD_HID_REFUSE_LOAD"

// While this variable is set (to anything), the stand-in's HidD_FlushQueue
// fails with ERROR_NOT_SUPPORTED, as the HID stack of some hosts does
// (Wine's among them). It is read at each call: a test sets it in its own
// process, or in a child's environment.
#define SIMBOARD_FLUSH_FAILS_VARIABLE "SIMBOARD_FLUSH_FAILS"

// How the stand-in's HidD_FlushQueue reaches the board serving a pipe, which
// keeps each client's queue as writes pending in its pipe: it writes
// SIMBOARD_FLUSH_REQUEST; the board takes back the writes still pending and
// writes SIMBOARD_FLUSHED; the stand-in reads up to the marker, so that a
// report read in the meantime is not left behind. Neither is 3 bytes long,
// the length of a report.
#define SIMBOARD_FLUSH_REQUEST "simboard-flush"
#define SIMBOARD_FLUSHED "simboard-flushed"

// Replaces the table and clears the log. The table lists the interfaces in
// index order, separated by ';'; each is "path,vendor,product,version" in hex,
// optionally followed by flags: ",noattr" when its identity cannot be read,
// ",nopath" when its path cannot be fetched, ",size=N" when the detail size
// query reports N (decimal) instead of the size the path needs.
SIMBOARD_STANDIN_API void SimboardStandinConfigure(const char *table);

typedef enum SimboardEventKind {
    SimboardSetBuilt = 'B',     // SetupDiGetClassDevsA returned a set
    SimboardSetEnumerated = 'E', // SetupDiEnumDeviceInterfaces asked for `index`
    SimboardSetDestroyed = 'D'  // SetupDiDestroyDeviceInfoList released a set
} SimboardEventKind;

typedef struct SimboardEvent {
    char kind;    // a SimboardEventKind
    int set;      // serial number of the set, from 1
    uint32_t index;
} SimboardEvent;

// Copies up to `capacity` logged events into `out` and returns how many were
// logged in all since the last Configure or Clear.
SIMBOARD_STANDIN_API int SimboardStandinEvents(SimboardEvent *out, int capacity);
SIMBOARD_STANDIN_API void SimboardStandinClearEvents(void);
// Sets built and not yet destroyed.
SIMBOARD_STANDIN_API int SimboardStandinLiveSets(void);

// Each identity read through HidD_GetAttributes since the last Configure or
// Clear: the interface's index and the access its handle was opened with
// (0 for a query-only open).
typedef struct SimboardIdentityRead {
    uint32_t index;
    uint32_t access;
} SimboardIdentityRead;
SIMBOARD_STANDIN_API int SimboardStandinIdentityReads(SimboardIdentityRead *out, int capacity);

// For the stand-in hid.dll: the identity of the interface whose pipe has the
// file name `fileName` (as the file system reports it, without "\\\\.\\pipe").
// Returns 0 when no interface has that name or its identity cannot be read.
SIMBOARD_STANDIN_API int SimboardStandinIdentity(const wchar_t *fileName, uint16_t *vendor, uint16_t *product,
                                               uint16_t *version);
// The same, logged as read through a handle with `access`.
SIMBOARD_STANDIN_API int SimboardStandinIdentityFor(const wchar_t *fileName, uint32_t access, uint16_t *vendor,
                                                  uint16_t *product, uint16_t *version);

#ifdef __cplusplus
}
#endif
