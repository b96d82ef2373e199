// SPDX-License-Identifier: MIT
// Stand-in setupapi.dll: lists the simulated HID interfaces of the table and
// keeps the platform's documented rules where a client could get them wrong
// (record sizes, the size query, the end of the list).
#define _SETUPAPI_
#define SIMBOARD_STANDIN_BUILD
#include <windows.h>
#include <setupapi.h>

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "simboard/standin.h"

namespace {

// One row of the simulated interface list, built by Parse from "path,vendor,product,version" plus
// optional flags: "noattr" makes SimboardStandinIdentityFor report no identity, "nopath" makes the
// detail fetch fail after the size query, and "size=N" changes only what that size query reports.
struct Interface {
    std::string path;
    uint16_t vendor = 0, product = 0, version = 0;
    bool attributes = true;
    bool pathFetch = true;
    long reportedSize = -1;  // what the size query reports; -1: the true size
};

// What an HDEVINFO handle points at: a heap Set, recognised only by finding its pointer in
// gLiveSets, so a stale or foreign handle is never dereferenced; serial tags the events logged for
// it.
struct Set {
    int serial;
    bool listsHid;  // built for the HID interface class
};

// Guards every global below; created at process attach in DllMain, and each exported function but
// DllMain holds it through Guard, directly or through SimboardStandinIdentityFor.
CRITICAL_SECTION gLock;
// Set by Parse, so an explicit SimboardStandinConfigure, even with an empty table, keeps
// EnsureConfigured from reading the environment.
bool gConfigured;
std::vector<Interface> gTable;
std::vector<SimboardEvent> gEvents;
std::vector<SimboardIdentityRead> gIdentityReads;
// Owns each Set until SetupDiDestroyDeviceInfoList deletes it; its size is what
// SimboardStandinLiveSets reports.
std::vector<Set *> gLiveSets;
// Pre-incremented, so the first set gets serial 1; Parse never resets it, so serials stay distinct
// across reconfigurations.
int gSerial;

struct Guard {
    Guard() { EnterCriticalSection(&gLock); }
    ~Guard() { LeaveCriticalSection(&gLock); }
};

// Keeps empty parts: "a;;b" gives three parts, "" gives one empty part, and a trailing separator
// gives a last empty part.
std::vector<std::string> Split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// Replaces the table and clears both logs, but leaves live sets and the serial counter alone; a
// set built earlier lists whatever table is current when it is enumerated.
void Parse(const char *table)
{
    gTable.clear();
    gEvents.clear();
    gIdentityReads.clear();
    gConfigured = true;
    if (table == nullptr || *table == '\0')
        return;
    for (const std::string &entry : Split(table, ';')) {
        std::vector<std::string> fields = Split(entry, ',');
        // An entry with fewer than four fields, such as "p,1,2", is dropped, so table indexes
        // count only kept entries.
        if (fields.size() < 4)
            continue;
        Interface i;
        i.path = fields[0];
        // Fields are hex and cut to 16 bits: "12345" gives 0x2345, and text strtoul cannot read
        // gives 0.
        i.vendor = (uint16_t)strtoul(fields[1].c_str(), nullptr, 16);
        i.product = (uint16_t)strtoul(fields[2].c_str(), nullptr, 16);
        i.version = (uint16_t)strtoul(fields[3].c_str(), nullptr, 16);
        for (size_t f = 4; f < fields.size(); ++f) {
            if (fields[f] == "noattr")
                i.attributes = false;
            else if (fields[f] == "nopath")
                i.pathFetch = false;
            else if (fields[f].compare(0, 5, "size=") == 0)
                i.reportedSize = strtol(fields[f].c_str() + 5, nullptr, 10);
        }
        gTable.push_back(i);
    }
}

// A process that never configured the stand-in takes the table from its
// environment, once.
void EnsureConfigured()
{
    if (gConfigured)
        return;
    char small[1];
    // A zero-sized buffer makes the call return the length including the terminator, or 0 when the
    // variable is missing; the second call returns the length without it, so "ab" gives 3 then 2.
    // A missing variable still configures, with an empty table.
    DWORD size = GetEnvironmentVariableA(SIMBOARD_TABLE_VARIABLE, small, 0);
    std::string table;
    if (size > 0) {
        table.resize(size);
        DWORD got = GetEnvironmentVariableA(SIMBOARD_TABLE_VARIABLE, &table[0], size);
        table.resize(got);
    }
    Parse(table.c_str());
}

Set *FindSet(HDEVINFO handle)
{
    for (Set *s : gLiveSets)
        if (s == handle)
            return s;
    return nullptr;
}

// The interface data's Reserved field carries index + 1, so a record that did
// not come from SetupDiEnumDeviceInterfaces is told apart.
const Interface *InterfaceOf(const SP_DEVICE_INTERFACE_DATA *data)
{
    // Reserved 0 marks a zeroed or never-enumerated record; the upper bound rejects a record
    // enumerated before the table shrank. Reserved 1 maps to gTable[0].
    if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || data->Reserved == 0 ||
        data->Reserved > gTable.size())
        return nullptr;
    return &gTable[data->Reserved - 1];
}

bool SameGuid(const GUID *a, const GUID *b) { return memcmp(a, b, sizeof *a) == 0; }

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    // The lock is only ever initialised here, never deleted.
    if (reason == DLL_PROCESS_ATTACH)
        InitializeCriticalSection(&gLock);
    return TRUE;
}

void SimboardStandinConfigure(const char *table)
{
    Guard guard;
    Parse(table);
}

// Returns the full count even when it exceeds capacity, so a call with capacity 0 sizes the
// buffer; the log is not cleared.
int SimboardStandinEvents(SimboardEvent *out, int capacity)
{
    Guard guard;
    int count = (int)gEvents.size();
    for (int i = 0; i < count && i < capacity; ++i)
        out[i] = gEvents[i];
    return count;
}

void SimboardStandinClearEvents(void)
{
    Guard guard;
    gEvents.clear();
    gIdentityReads.clear();
}

int SimboardStandinIdentityReads(SimboardIdentityRead *out, int capacity)
{
    Guard guard;
    int count = (int)gIdentityReads.size();
    for (int i = 0; i < count && i < capacity; ++i)
        out[i] = gIdentityReads[i];
    return count;
}

int SimboardStandinLiveSets(void)
{
    Guard guard;
    return (int)gLiveSets.size();
}

int SimboardStandinIdentity(const wchar_t *fileName, uint16_t *vendor, uint16_t *product, uint16_t *version)
{
    // UINT32_MAX means no access mask, and such lookups are not logged.
    return SimboardStandinIdentityFor(fileName, UINT32_MAX, vendor, product, version);
}

// Matches fileName against the end of each path, case-insensitively; the first match wins. Path
// "abcd" matches "CD"; a name longer than the path is skipped. A "noattr" match is still logged,
// then returns 0 without writing the outputs.
int SimboardStandinIdentityFor(const wchar_t *fileName, uint32_t access, uint16_t *vendor, uint16_t *product,
                               uint16_t *version)
{
    Guard guard;
    EnsureConfigured();
    size_t nameLength = wcslen(fileName);
    for (const Interface &i : gTable) {
        // The file system names a pipe without the "\\.\pipe" prefix.
        if (i.path.size() < nameLength)
            continue;
        const char *tail = i.path.c_str() + i.path.size() - nameLength;
        bool same = true;
        for (size_t k = 0; k < nameLength && same; ++k)
            same = towlower((wchar_t)(unsigned char)tail[k]) == towlower(fileName[k]);
        if (!same)
            continue;
        if (access != UINT32_MAX)
            gIdentityReads.push_back(SimboardIdentityRead{(uint32_t)(&i - gTable.data()), access});
        if (!i.attributes)
            return 0;
        *vendor = i.vendor;
        *product = i.product;
        *version = i.version;
        return 1;
    }
    return 0;
}

// Each successful call allocates a Set that only SetupDiDestroyDeviceInfoList frees; flags other
// than DIGCF_ALLCLASSES and DIGCF_DEVICEINTERFACE are not checked, and parent is ignored.
HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID *classGuid, PCSTR enumerator, HWND parent, DWORD flags)
{
    (void)parent;
    Guard guard;
    EnsureConfigured();
    if (enumerator != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);  // the stand-in knows no enumerators
        return INVALID_HANDLE_VALUE;
    }
    if (classGuid == nullptr && !(flags & DIGCF_ALLCLASSES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Without DIGCF_DEVICEINTERFACE the GUID names a setup class, under which
    // no HID interface is listed.
    Set *set = new Set{++gSerial, (flags & DIGCF_DEVICEINTERFACE) && classGuid != nullptr &&
                                      SameGuid(classGuid, &kSimboardHidGuid)};
    gLiveSets.push_back(set);
    gEvents.push_back(SimboardEvent{SimboardSetBuilt, set->serial, 0});
    return set;
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA device, const GUID *interfaceGuid,
                                        DWORD index, PSP_DEVICE_INTERFACE_DATA data)
{
    Guard guard;
    Set *set = FindSet(handle);
    if (set == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Logged before the argument checks, so calls that fail on their arguments still show up with
    // the index they asked for.
    gEvents.push_back(SimboardEvent{SimboardSetEnumerated, set->serial, index});
    if (device != nullptr || interfaceGuid == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // The end of the list: with three entries, indexes 0 to 2 succeed and 3 gives
    // ERROR_NO_MORE_ITEMS, as does every index on a set not built for HID interfaces.
    if (!set->listsHid || !SameGuid(interfaceGuid, &kSimboardHidGuid) || index >= gTable.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->InterfaceClassGuid = kSimboardHidGuid;
    data->Flags = SPINT_ACTIVE;
    // Read back by InterfaceOf; index 0 is stored as 1 so that 0 can mean "not enumerated".
    data->Reserved = index + 1;
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                             PDWORD requiredSize, PSP_DEVINFO_DATA device)
{
    Guard guard;
    if (FindSet(handle) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const Interface *i = InterfaceOf(data);
    if (i == nullptr || device != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // DevicePath follows the four-byte cbSize, so a 10-character path needs 4 + 10 + 1 = 15 bytes.
    DWORD required = (DWORD)(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + i->path.size() + 1);
    // An overridden size reaches only the size query; the fetch below checks against, and reports,
    // the true size.
    DWORD reported = i->reportedSize < 0 ? required : (DWORD)i->reportedSize;
    // The size query: with no buffer the size must be 0, and it fails with
    // ERROR_INSUFFICIENT_BUFFER even when it succeeds.
    if (detail == nullptr) {
        if (detailSize != 0) {
            SetLastError(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
        if (requiredSize != nullptr)
            *requiredSize = reported;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // "nopath" fails only the fetch, after a size query that worked, and before cbSize is checked.
    if (!i->pathFetch) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    // cbSize must be the size of the fixed struct, not of the whole buffer the client allocated.
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // The true size is written before the buffer check, so a client misled by the size query
    // learns the real size from this failure.
    if (requiredSize != nullptr)
        *requiredSize = required;
    if (detailSize < required) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Copies the terminator too, which required counted.
    memcpy(detail->DevicePath, i->path.c_str(), i->path.size() + 1);
    return TRUE;
}

// An unknown or already destroyed handle logs no event and fails, so a double destroy shows in
// both the result and the log.
BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO handle)
{
    Guard guard;
    for (size_t k = 0; k < gLiveSets.size(); ++k) {
        if (gLiveSets[k] == handle) {
            gEvents.push_back(SimboardEvent{SimboardSetDestroyed, gLiveSets[k]->serial, 0});
            delete gLiveSets[k];
            gLiveSets.erase(gLiveSets.begin() + (ptrdiff_t)k);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

}  // extern "C"
