// SPDX-License-Identifier: MIT
// Windows host: SetupAPI lists the HID interfaces, "hid.dll" (loaded at run
// time) names their class and reads their identity, and file I/O moves the
// reports: synchronous for the classic functions, overlapped for zor.h's.
#include <windows.h>
#include <setupapi.h>

#include <cstring>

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

HANDLE OpenPath(const char* path, DWORD access, DWORD flags = 0)
{
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
}

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// A wait's length in WaitForSingleObject's terms.
DWORD WaitMs(Deadline deadline)
{
    if (deadline == kNoDeadline)
        return INFINITE;
    const int64_t left = deadline - static_cast<int64_t>(GetTickCount64());
    return left <= 0 ? 0 : left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
}

// The errors after which nothing more will come from a device, on a handle
// that is open: access was granted when it opened, so a refusal now means
// the device is being removed (STATUS_DELETE_PENDING, as Wine's stack gives
// a read pending when the board is unplugged).
bool Gone(DWORD error)
{
    switch (error) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_ACCESS_DENIED:
    case ERROR_BROKEN_PIPE:        // a device served over a pipe, closed at its end
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_NO_DATA:
    case ERROR_INVALID_HANDLE:
        return true;
    default:
        return false;
    }
}

// One overlapped operation's record and event, released on every path.
struct Overlapped {
    OVERLAPPED o{};
    Overlapped() { o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped()
    {
        if (o.hEvent != nullptr)
            CloseHandle(o.hEvent);
    }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;

    // Waits for the operation started on `handle` until `deadline`, then
    // cancels it; true with its byte count when it completed after all.
    bool Finish(HANDLE handle, bool started, Deadline deadline, DWORD& count)
    {
        if (!started) {
            if (GetLastError() != ERROR_IO_PENDING)
                return false;
            if (WaitForSingleObject(o.hEvent, WaitMs(deadline)) != WAIT_OBJECT_0)
                CancelIoEx(handle, &o);
        }
        return GetOverlappedResult(handle, &o, &count, TRUE) != 0;
    }
};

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

Examined Examine(uint32_t index, const Identity& wanted)
{
    Examined e;
    e.index = index;
    OpenDeviceByIndex(index, e);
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

void Close(intptr_t handle) { CloseHandle(AsHandle(handle)); }

// One device-information set for the whole listing, and a query-only open
// of each interface to read its identity: nothing of anyone else's is
// opened for reading and writing.
bool Enumerate(void (*visit)(void*, const Listed&), void* context)
{
    GUID guid;
    pHidD_GetHidGuid(&guid);
    DeviceInfoSet set(SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set) {
        SetSystemError(static_cast<int>(GetLastError()));
        return false;
    }
    for (uint32_t index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &guid, index, &data))
            return true;  // ERROR_NO_MORE_ITEMS, or nothing more to be had
        Listed l{index, "", nullptr, false, {}, 0};
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailA(set.get(), &data, nullptr, 0, &size, nullptr);
        Detail detail = Detail::Allocate(size, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
        auto* fetched = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detail.get());
        if (!detail || !SetupDiGetDeviceInterfaceDetailA(set.get(), &data, fetched, size, &size, nullptr)) {
            l.error = detail ? static_cast<int>(GetLastError()) : ERROR_NOT_ENOUGH_MEMORY;
        } else {
            l.path = fetched->DevicePath;
            HANDLE query = OpenPath(l.path, 0);
            if (query == INVALID_HANDLE_VALUE) {
                l.error = static_cast<int>(GetLastError());
            } else {
                l.identityKnown = ReadAttributes(query, l.identity);
                if (!l.identityKnown)
                    l.error = static_cast<int>(GetLastError());
                CloseHandle(query);
            }
        }
        visit(context, l);
    }
}

int Open(const char* path, Io io, intptr_t& handle)
{
    HANDLE h = OpenPath(path, GENERIC_READ | GENERIC_WRITE, io == Io::Exchange ? FILE_FLAG_OVERLAPPED : 0);
    if (h == INVALID_HANDLE_VALUE) {
        const int error = static_cast<int>(GetLastError());
        SetSystemError(error);
        return error;
    }
    handle = reinterpret_cast<intptr_t>(h);
    return 0;
}

int OpenError(int error)
{
    // Held open without sharing by another program counts as refused too.
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? ZOR_ERROR_ACCESS : ZOR_ERROR_IO;
}

bool CanonicalPath(const char* path, char* out, size_t size)
{
    const size_t n = std::strlen(path) + 1;
    if (n > size)
        return false;
    std::memcpy(out, path, n);
    return true;
}

namespace {

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool SamePath(const char* a, const char* b)
{
    for (; *a != '\0' && Fold(*a) == Fold(*b); ++a, ++b) {
    }
    return Fold(*a) == Fold(*b);
}

int Write(Io io, intptr_t handle, const OutputReport& report, Deadline deadline)
{
    DWORD written = 0;
    BOOL ok;
    if (io == Io::Classic) {
        ok = WriteFile(AsHandle(handle), &report, sizeof report, &written, nullptr);
    } else {
        Overlapped pending;
        if (pending.o.hEvent == nullptr) {
            SetSystemError(static_cast<int>(GetLastError()));
            return ZOR_ERROR_IO;
        }
        const bool started = WriteFile(AsHandle(handle), &report, sizeof report, nullptr, &pending.o) != 0;
        ok = pending.Finish(AsHandle(handle), started, deadline, written);
    }
    if (ok && written == sizeof report)
        return 0;
    const DWORD error = ok ? ERROR_WRITE_FAULT : GetLastError();
    SetSystemError(static_cast<int>(error));
    return Gone(error) ? ZOR_ERROR_GONE : ZOR_ERROR_IO;
}

int64_t NowMs() { return static_cast<int64_t>(GetTickCount64()); }

void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

namespace {

ReadResult Classify(DWORD error)
{
    SetSystemError(static_cast<int>(error));
    if (Gone(error))
        return ReadResult::Ended;  // no report will ever come
    if (error == ERROR_OPERATION_ABORTED)
        return ReadResult::Silent; // cancelled at the deadline
    return ReadResult::Failed;
}

ReadResult ReadOnce(HANDLE handle, InputReport& report)
{
    InputReport received;
    DWORD count = 0;
    if (!ReadFile(handle, &received, sizeof received, &count, nullptr))
        return Classify(GetLastError());
    if (count != sizeof received)
        return ReadResult::Failed;
    report = received;
    return ReadResult::Report;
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

// The classic read: synchronous, at most kReadBoundMs.
ReadResult ReadClassic(HANDLE handle, InputReport& report, Deadline deadline)
{
    const int64_t now = NowMs();
    const int64_t left = deadline - now < kReadBoundMs ? deadline - now : kReadBoundMs;
    if (left <= 0)
        return ReadResult::Silent;
    Watch watch(static_cast<DWORD>(left));
    if (!watch.armed())
        return ReadResult::Failed;  // no way to keep the bound: do not wait without one
    return ReadOnce(handle, report);
}

// zor.h's read: overlapped, so the wait ends at the deadline by itself, and
// a report already pending is taken even when the deadline has passed.
ReadResult ReadOverlapped(HANDLE handle, InputReport& report, Deadline deadline)
{
    Overlapped pending;
    if (pending.o.hEvent == nullptr)
        return Classify(GetLastError());
    InputReport received;
    DWORD count = 0;
    const bool started = ReadFile(handle, &received, sizeof received, nullptr, &pending.o) != 0;
    if (!pending.Finish(handle, started, deadline, count))
        return Classify(GetLastError());
    if (count != sizeof received)
        return ReadResult::Failed;
    report = received;
    return ReadResult::Report;
}

}  // namespace

ReadResult Read(Io io, intptr_t handle, InputReport& report, Deadline deadline)
{
    return io == Io::Classic ? ReadClassic(AsHandle(handle), report, deadline)
                             : ReadOverlapped(AsHandle(handle), report, deadline);
}

// Reads what is queued until a read would have to wait: HidD_FlushQueue is
// not everywhere (Wine's stack refuses it), and the last report dropped
// tells the exchange what the board repeats.
void Drop(Io, intptr_t handle, Dropped& dropped)
{
    Overlapped pending;
    if (pending.o.hEvent == nullptr)
        return;
    for (int i = 0; i < 4 * kReadPollLimit; ++i) {
        InputReport received;
        DWORD count = 0;
        ResetEvent(pending.o.hEvent);
        const bool started = ReadFile(AsHandle(handle), &received, sizeof received, nullptr, &pending.o) != 0;
        // A deadline already past: whatever did not complete at once is cancelled.
        if (!pending.Finish(AsHandle(handle), started, 0, count)) {
            const DWORD error = GetLastError();
            dropped.ended = Gone(error);
            if (dropped.ended)
                SetSystemError(static_cast<int>(error));
            break;
        }
        if (count == sizeof received)
            dropped.took(received);
    }
}

// ---- Locks

namespace {

HANDLE& MutexOf(unsigned char* storage) { return *reinterpret_cast<HANDLE*>(storage); }

// The mutex's name: the path, case-folded (Windows paths are), with the
// backslashes a kernel object name may not hold made '/'.
constexpr char kLockPrefix[] = "Local\\zoriolib:";

}  // namespace

void ThreadLock::Init() { MutexOf(storage_) = CreateMutexA(nullptr, FALSE, nullptr); }

void ThreadLock::Destroy()
{
    if (MutexOf(storage_) != nullptr)
        CloseHandle(MutexOf(storage_));
}

bool ThreadLock::Lock(Deadline deadline)
{
    HANDLE mutex = MutexOf(storage_);
    if (mutex == nullptr)
        return false;
    const DWORD result = WaitForSingleObject(mutex, WaitMs(deadline));
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

void ThreadLock::Unlock() { ReleaseMutex(MutexOf(storage_)); }

intptr_t OpenLock(intptr_t, const char* path)
{
    char name[MAX_PATH];
    size_t n = sizeof kLockPrefix - 1;
    std::memcpy(name, kLockPrefix, n);
    for (const char* p = path; *p != '\0'; ++p) {
        if (n + 1 >= sizeof name)
            return kNoLock;
        name[n++] = Fold(*p == '\\' ? '/' : *p);
    }
    name[n] = '\0';
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    return mutex != nullptr ? reinterpret_cast<intptr_t>(mutex) : kNoLock;
}

// A mutex left by a process that died is handed over (WAIT_ABANDONED):
// still ours to hold.
int TakeLock(intptr_t lock, Deadline deadline)
{
    switch (WaitForSingleObject(AsHandle(lock), WaitMs(deadline))) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
        return 0;
    case WAIT_TIMEOUT:
        SetSystemError(0);
        return ZOR_ERROR_BUSY;
    default:
        SetSystemError(static_cast<int>(GetLastError()));
        return ZOR_ERROR_IO;
    }
}

void ReleaseLock(intptr_t lock) { ReleaseMutex(AsHandle(lock)); }
void CloseLock(intptr_t lock) { CloseHandle(AsHandle(lock)); }

int LastSystemError() { return static_cast<int>(GetLastError()); }

}  // namespace zor::host

namespace zor {
namespace {

// The thread's system error lives in a TLS slot of the system's own:
// MinGW's thread_local would bring in a threads DLL.
volatile LONG gErrorSlot = static_cast<LONG>(TLS_OUT_OF_INDEXES);

DWORD ErrorSlot()
{
    const LONG slot = InterlockedCompareExchange(&gErrorSlot, 0, 0);
    if (slot != static_cast<LONG>(TLS_OUT_OF_INDEXES))
        return static_cast<DWORD>(slot);
    const DWORD fresh = TlsAlloc();
    const LONG before = InterlockedCompareExchange(&gErrorSlot, static_cast<LONG>(fresh),
                                                   static_cast<LONG>(TLS_OUT_OF_INDEXES));
    if (before == static_cast<LONG>(TLS_OUT_OF_INDEXES))
        return fresh;
    TlsFree(fresh);  // another thread was first
    return static_cast<DWORD>(before);
}

}  // namespace

void SetSystemError(int error)
{
    const DWORD slot = ErrorSlot();
    if (slot != TLS_OUT_OF_INDEXES)
        TlsSetValue(slot, reinterpret_cast<void*>(static_cast<intptr_t>(error)));
}

int SystemError()
{
    const DWORD slot = ErrorSlot();
    return slot != TLS_OUT_OF_INDEXES ? static_cast<int>(reinterpret_cast<intptr_t>(TlsGetValue(slot))) : 0;
}

}  // namespace zor
