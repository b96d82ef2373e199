// SPDX-License-Identifier: MIT
// The two entry points of the host's HID user-mode library that we use, and
// the record one of them fills. The library binds them at run time and the
// test stand-in hid.dll defines them, both through this one declaration.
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

}  // namespace zor
