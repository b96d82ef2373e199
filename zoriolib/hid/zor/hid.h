// SPDX-License-Identifier: MIT
// The entry points of the host's HID user-mode library that we use, and the
// record one of them fills: the library binds the first two at run time,
// zorctl also the third; the test stand-in hid.dll defines them, all through
// this one declaration.
#pragma once

#include <windows.h>

namespace zor {

struct HidAttributes {
    ULONG Size;
    USHORT VendorID;
    USHORT ProductID;
    USHORT VersionNumber;
};

// The system-function calling convention: the callee removes the arguments.
using HidD_GetHidGuid_t = VOID(WINAPI*)(GUID* hidGuid);
using HidD_GetAttributes_t = BOOLEAN(WINAPI*)(HANDLE device, HidAttributes* attributes);
// Drops the input reports queued for this handle.
using HidD_FlushQueue_t = BOOLEAN(WINAPI*)(HANDLE device);

}  // namespace zor
