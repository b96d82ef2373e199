// SPDX-License-Identifier: MIT
// The entry points of the host's HID user-mode library that we use, and the
// record one of them fills: the library binds the first two at run time;
// the test stand-in hid.dll defines them and the third, all through this one
// declaration.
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
// Drops the input reports queued for this handle. The library does not use
// it (Wine's stack refuses it); the stand-in offers it as Windows does.
using HidD_FlushQueue_t = BOOLEAN(WINAPI*)(HANDLE device);

}  // namespace zor
