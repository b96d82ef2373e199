// SPDX-License-Identifier: MIT
// Windows host: SetupAPI lists the HID interfaces, "hid.dll" (loaded at run
// time) names their class and reads their identity, and synchronous file
// I/O moves the reports.
#include <windows.h>
#include <setupapi.h>

#include "host.h"
#include "zor/hid.h"

#if !defined(_WIN64)
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28, "interface data size on 32-bit Windows");
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 5, "detail fixed part on 32-bit Windows");
#endif
static_assert(sizeof(zor::HidAttributes) == 12, "the HID library's attributes record");

// Written only by InitZorLibraries, and never released: the HID library
// stays loaded until the process ends. Plain data, so nothing runs under the
// loader lock.
static HMODULE hidLibrary;
static zor::HidD_GetHidGuid_t pHidD_GetHidGuid;
static zor::HidD_GetAttributes_t pHidD_GetAttributes;

// The load hook accepts every attach and detach; all set-up is in
// InitZorLibraries.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

namespace zor::host {
namespace {

// The longest wait for one report: a silent board must not hang the caller.
constexpr int64_t kReadBoundMs = 1000;

template <typename Entry>
bool Bind(HMODULE module, const char* name, Entry& entry)
{
    entry = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    return entry != nullptr;
}

// A device-information set, destroyed on every path.
class DeviceInfoSet {
public:
    explicit DeviceInfoSet(HDEVINFO set) : set_(set) {}
    ~DeviceInfoSet()
    {
        if (set_ != INVALID_HANDLE_VALUE)
            SetupDiDestroyDeviceInfoList(set_);
    }
    DeviceInfoSet(const DeviceInfoSet&) = delete;
    DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;
    explicit operator bool() const { return set_ != INVALID_HANDLE_VALUE; }
    HDEVINFO get() const { return set_; }

private:
    HDEVINFO set_;
};

HANDLE OpenPath(const char* path, DWORD access)
{
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool ReadAttributes(HANDLE handle, Identity& identity)
{
    HidAttributes attributes{};
    attributes.Size = sizeof attributes;
    // Only the low 8 bits of the BOOLEAN result count.
    if (static_cast<uint8_t>(pHidD_GetAttributes(handle, &attributes)) == 0)
        return false;
    identity = Identity{attributes.VendorID, attributes.ProductID, attributes.VersionNumber};
    return true;
}

// Opens the HID interface at `index` in a set of its own, built and
// destroyed around it, and keeps its path.
void OpenDeviceByIndex(uint32_t index, Examined& e)
{
    GUID guid;
    pHidD_GetHidGuid(&guid);
    DeviceInfoSet set(SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!set || !SetupDiEnumDeviceInterfaces(set.get(), nullptr, &guid, index, &data)) {
        e.outcome = Outcome::Absent;
        return;
    }
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(set.get(), &data, nullptr, 0, &size, nullptr);
    Detail detail = Detail::Allocate(size, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
    auto* fetched = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detail.get());
    if (!detail || !SetupDiGetDeviceInterfaceDetailA(set.get(), &data, fetched, size, &size, nullptr)) {
        e.outcome = Outcome::NoPath;
        return;
    }
    HANDLE handle = OpenPath(fetched->DevicePath, GENERIC_READ | GENERIC_WRITE);
    if (handle == INVALID_HANDLE_VALUE) {
        e.error = static_cast<int>(GetLastError());
        e.outcome = Outcome::CannotOpen;
        e.device = Device(Device::kNoHandle, std::move(detail));
        return;
    }
    e.device = Device(reinterpret_cast<intptr_t>(handle), std::move(detail));
    e.outcome = Outcome::Opened;
}

}  // namespace

bool Init()
{
    if (hidLibrary == nullptr) {
        hidLibrary = LoadLibraryA("hid.dll");
        // GetProcAddress(NULL, ...) would look in the executable instead.
        if (hidLibrary != nullptr) {
            Bind(hidLibrary, "HidD_GetHidGuid", pHidD_GetHidGuid);
            Bind(hidLibrary, "HidD_GetAttributes", pHidD_GetAttributes);
        }
    }
    return pHidD_GetHidGuid != nullptr && pHidD_GetAttributes != nullptr;
}

// Enumeration indexes say nothing until a set is built for each, as the
// scan does: every index from `start` is examined.
void ListInterfaces(uint32_t start, IndexSet& indexes)
{
    for (uint32_t i = start; i < kMaxInterfaceIndex; ++i)
        indexes.add(i);
}

Examined Examine(uint32_t index, const Identity& wanted, Purpose purpose)
{
    Examined e;
    e.index = index;
    OpenDeviceByIndex(index, e);
    if (e.outcome == Outcome::CannotOpen && purpose == Purpose::Diagnose) {
        // An interface refused for reading and writing still answers a
        // query-only open with its identity.
        HANDLE query = OpenPath(e.device.path(), 0);
        if (query != INVALID_HANDLE_VALUE) {
            e.identityKnown = ReadAttributes(query, e.identity);
            CloseHandle(query);
        }
    }
    if (e.outcome != Outcome::Opened)
        return e;
    e.identityKnown = ReadAttributes(reinterpret_cast<HANDLE>(e.device.handle()), e.identity);
    if (!e.identityKnown) {
        e.device.Close();
        e.outcome = Outcome::Unidentified;
    } else if (e.identity != wanted) {
        e.device.Close();
        e.outcome = Outcome::Other;
    }
    return e;
}

void Close(intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

// Bound here, not in InitZorLibraries, whose two entry points existing
// clients know; without it the queue is left as it is.
void Drop(intptr_t handle)
{
    zor::HidD_FlushQueue_t flush = nullptr;
    if (hidLibrary != nullptr)
        Bind(hidLibrary, "HidD_FlushQueue", flush);
    if (flush != nullptr)
        flush(reinterpret_cast<HANDLE>(handle));
}

bool Write(intptr_t handle, const OutputReport& report)
{
    DWORD written = 0;
    BOOL ok = WriteFile(reinterpret_cast<HANDLE>(handle), &report, sizeof report, &written, nullptr);
    return ok && written == sizeof report;
}

int64_t NowMs() { return static_cast<int64_t>(GetTickCount64()); }

namespace {

ReadResult ReadOnce(HANDLE handle, InputReport& report)
{
    InputReport received;
    DWORD count = 0;
    if (ReadFile(handle, &received, sizeof received, &count, nullptr)) {
        if (count != sizeof received)
            return ReadResult::Failed;
        report = received;
        return ReadResult::Report;
    }
    switch (GetLastError()) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_BROKEN_PIPE:
    case ERROR_INVALID_HANDLE:
        return ReadResult::Ended;  // no report will ever come
    case ERROR_OPERATION_ABORTED:
        return ReadResult::Silent; // cancelled at the deadline
    default:
        return ReadResult::Failed;
    }
}

// A synchronous read of a silent device never returns by itself: at its
// bound a timer thread cancels it, and keeps cancelling until the reader
// says it is done, since the read may not have started when it fires.
class Watch {
public:
    explicit Watch(DWORD milliseconds) : reader_(OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId()))
    {
        if (reader_ != nullptr &&
            !CreateTimerQueueTimer(&timer_, nullptr, Expire, this, milliseconds, 0, WT_EXECUTEONLYONCE))
            timer_ = nullptr;
    }
    ~Watch()
    {
        InterlockedExchange(&done_, 1);
        if (timer_ != nullptr)
            DeleteTimerQueueTimer(nullptr, timer_, INVALID_HANDLE_VALUE);  // waits for a running Expire
        if (reader_ != nullptr)
            CloseHandle(reader_);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    bool armed() const { return timer_ != nullptr; }

private:
    static VOID CALLBACK Expire(PVOID context, BOOLEAN)
    {
        auto* watch = static_cast<Watch*>(context);
        while (InterlockedCompareExchange(&watch->done_, 0, 0) == 0) {
            CancelSynchronousIo(watch->reader_);
            Sleep(1);
        }
    }

    HANDLE reader_;
    HANDLE timer_ = nullptr;
    volatile LONG done_ = 0;
};

}  // namespace

ReadResult Read(intptr_t handle, InputReport& report, Deadline deadline)
{
    const int64_t now = NowMs();
    const int64_t left = deadline - now < kReadBoundMs ? deadline - now : kReadBoundMs;
    if (left <= 0)
        return ReadResult::Silent;
    Watch watch(static_cast<DWORD>(left));
    if (!watch.armed())
        return ReadResult::Failed;  // no way to keep the bound: do not wait without one
    return ReadOnce(reinterpret_cast<HANDLE>(handle), report);
}

}  // namespace zor::host
