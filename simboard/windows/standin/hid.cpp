// Stand-in hid.dll: the HID class GUID, and each simulated interface's
// identity, found from the pipe the handle was opened on. Built twice: as
// the whole DLL, and without HidD_GetAttributes (hid-noattributes.def).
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
    // same only in message read mode.
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(device, &mode, NULL, NULL))
        return FALSE;
    attributes->Size = sizeof *attributes;
    attributes->VendorID = vendor;
    attributes->ProductID = product;
    attributes->VersionNumber = version;
    return TRUE;
}

// Both entry points are checked against the library's own pointer types.
static_assert(std::is_same_v<decltype(&HidD_GetHidGuid), zor::HidD_GetHidGuid_t>);
static_assert(std::is_same_v<decltype(&HidD_GetAttributes), zor::HidD_GetAttributes_t>);

}  // extern "C"
