// SPDX-License-Identifier: MIT
// Stand-in hid.dll: the HID class GUID, each simulated interface's identity,
// found from the pipe the handle was opened on, and the flush of a handle's
// queue. Built twice: as the whole DLL, and without HidD_GetAttributes
// (hid-noattributes.def).
#include <windows.h>
#include <winternl.h>

#include <string.h>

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

// The access a handle was opened with, so that a test sees which opens a
// client made to read identities.
static uint32_t AccessOf(HANDLE device)
{
    PUBLIC_OBJECT_BASIC_INFORMATION basic = {};
    ULONG n = 0;
    if (NtQueryObject(device, ObjectBasicInformation, &basic, sizeof basic, &n) != 0)
        return UINT32_MAX - 1;
    return basic.GrantedAccess;
}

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
    if (!SimboardStandinIdentityFor(name.info.FileName, AccessOf(device), &vendor, &product, &version))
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

// One read or write to its end, on a handle opened for overlapped I/O or not.
static BOOL Transfer(HANDLE device, BOOL write, void *buffer, DWORD size, DWORD *done)
{
    OVERLAPPED o = {};
    o.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (o.hEvent == NULL)
        return FALSE;
    BOOL ok = write ? WriteFile(device, buffer, size, NULL, &o) : ReadFile(device, buffer, size, NULL, &o);
    if (ok || GetLastError() == ERROR_IO_PENDING)
        ok = GetOverlappedResult(device, &o, done, TRUE);
    DWORD error = GetLastError();
    CloseHandle(o.hEvent);
    SetLastError(error);
    return ok;
}

// The board keeps the handle's queue (SIMBOARD_FLUSH_REQUEST says how it is
// emptied); a handle that is no pipe has none.
BOOLEAN WINAPI HidD_FlushQueue(HANDLE device)
{
    if (GetEnvironmentVariableA(SIMBOARD_FLUSH_FAILS_VARIABLE, NULL, 0) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (GetFileType(device) != FILE_TYPE_PIPE)
        return TRUE;
    char request[] = SIMBOARD_FLUSH_REQUEST;
    const DWORD length = (DWORD)strlen(request);
    DWORD n;
    if (!Transfer(device, TRUE, request, length, &n) || n != length)
        return FALSE;
    // Until the pipe ends, at the latest: the board answers while it serves.
    for (;;) {
        char message[64];
        if (Transfer(device, FALSE, message, sizeof message, &n)) {
            if (n == strlen(SIMBOARD_FLUSHED) && memcmp(message, SIMBOARD_FLUSHED, n) == 0)
                return TRUE;
        } else if (GetLastError() != ERROR_MORE_DATA) {
            return FALSE;
        }
    }
}

// The entry points are checked against the library's own pointer types.
static_assert(std::is_same_v<decltype(&HidD_GetHidGuid), zor::HidD_GetHidGuid_t>);
static_assert(std::is_same_v<decltype(&HidD_GetAttributes), zor::HidD_GetAttributes_t>);
static_assert(std::is_same_v<decltype(&HidD_FlushQueue), zor::HidD_FlushQueue_t>);

}  // extern "C"
