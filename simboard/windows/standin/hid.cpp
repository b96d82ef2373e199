// SPDX-License-Identifier: MIT
// Stand-in hid.dll: the HID class GUID, each simulated interface's identity,
// found from the pipe the handle was opened on, and the flush of a handle's
// queue. Built twice: as the whole DLL, and without HidD_GetAttributes
// (hid-noattributes.def).
#include <windows.h>

#include <type_traits>

#include "simboard/standin.h"
#include "zor/hid.h"

extern "C" {

// Refuses to load while SIMBOARD_HID_REFUSE_VARIABLE is set, as a system DLL
// whose start-up fails does; a later load in the same process may succeed.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    return reason != DLL_PROCESS_ATTACH || GetEnvironmentVariableA(SIMBOARD_HID_REFUSE_VARIABLE, NULL, 0) == 0;
}

VOID WINAPI HidD_GetHidGuid(GUID *guid) { *guid = kSimboardHidGuid; }

BOOLEAN WINAPI HidD_GetAttributes(HANDLE device, zor::HidAttributes *attributes)
{
    union {
        FILE_NAME_INFO info;
        char bytes[sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(WCHAR)];
    } name;
    if (!GetFileInformationByHandleEx(device, FileNameInfo, &name, sizeof name - sizeof(WCHAR)))
        return FALSE;
    name.info.FileName[name.info.FileNameLength / sizeof(WCHAR)] = L'\0';
    uint16_t vendor, product, version;
    if (!SimboardStandinIdentity(name.info.FileName, &vendor, &product, &version))
        return FALSE;
    // A HID interface delivers whole reports; the pipe's client end does the
    // same only in message read mode. An interface that cannot be opened is
    // a file, not a pipe.
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (GetFileType(device) == FILE_TYPE_PIPE && !SetNamedPipeHandleState(device, &mode, NULL, NULL))
        return FALSE;
    attributes->Size = sizeof *attributes;
    attributes->VendorID = vendor;
    attributes->ProductID = product;
    attributes->VersionNumber = version;
    return TRUE;
}

// The reports waiting in the pipe are the handle's queue.
BOOLEAN WINAPI HidD_FlushQueue(HANDLE device)
{
    DWORD waiting = 0;
    while (PeekNamedPipe(device, NULL, 0, NULL, &waiting, NULL) && waiting > 0) {
        char message[64];
        DWORD n;
        if (!ReadFile(device, message, sizeof message, &n, NULL) && GetLastError() != ERROR_MORE_DATA)
            return FALSE;
    }
    return TRUE;
}

// The entry points are checked against the library's own pointer types.
static_assert(std::is_same_v<decltype(&HidD_GetHidGuid), zor::HidD_GetHidGuid_t>);
static_assert(std::is_same_v<decltype(&HidD_GetAttributes), zor::HidD_GetAttributes_t>);
static_assert(std::is_same_v<decltype(&HidD_FlushQueue), zor::HidD_FlushQueue_t>);

}  // extern "C"
