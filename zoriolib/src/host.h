// SPDX-License-Identifier: MIT
// The host contract: everything the core needs from the platform's HID
// support. One file per host implements it (host_linux.cpp,
// host_windows.cpp), chosen at build time; the core calls nothing else of
// the platform, so it can also run against a scripted host.
//
// Failures set the calling thread's system error (SetSystemError), which
// zor_system_error reports; the results themselves are the core's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zor/core.h"
#include "zor/wire.h"

namespace zor::host {

// Binds the host's HID support. True once the other members may be called;
// after a failure the next call tries again, after a success it does nothing.
bool Init();

// ---- The classic scan

// The indexes a scan from `start` examines, in increasing order, all below
// kMaxInterfaceIndex: one bit per index. A host that cannot list its
// interfaces cheaply marks every index from `start`.
struct IndexSet {
    uint32_t bits[kMaxInterfaceIndex / 32] = {};
    void add(uint32_t i) { bits[i / 32] |= 1u << (i % 32); }
    bool has(uint32_t i) const { return i < kMaxInterfaceIndex && (bits[i / 32] >> (i % 32) & 1u); }
};
void ListInterfaces(uint32_t start, IndexSet& indexes);

// Examines the interface at `index` and opens it (Io::Classic) when it may
// carry `wanted`. The result is what opening it for reading and writing and
// then reading its identity would give, whatever order the host takes: an
// interface whose identity is known without opening it and is not `wanted`
// may be left unopened. Only an Opened result holds an open device; its
// path is kept whenever it was fetched.
Examined Examine(uint32_t index, const Identity& wanted);

// ---- The listing of zor_list, and opening by path

// One interface as a listing finds it. The pointers are valid during the
// visit only.
struct Listed {
    uint32_t index;
    const char* path;
    const char* location;  // the host's name for where it is plugged in, or nullptr
    bool identityKnown;
    Identity identity;
    int error;             // the system's reason when the identity is unknown
};

// Visits every HID interface once, in enumeration order, reading each
// identity without opening the interface for reading and writing. False
// when the interfaces cannot be listed at all (the system error says why).
bool Enumerate(void (*visit)(void* context, const Listed& found), void* context);

// Opens `path` for reading and writing with `io`. Returns 0 with `handle`
// set, or the system's error (then also the thread's system error).
int Open(const char* path, Io io, intptr_t& handle);

// Closes a handle that Examine or Open opened.
void Close(intptr_t handle);

// The ZOR_ERROR_* an open that failed with the system error `error` gives.
int OpenError(int error);

// Writes `path` as the listing would name the same interface into `out`
// (Linux: symlinks, "." and ".." resolved; Windows: as it is). False when
// it cannot be resolved or does not fit.
bool CanonicalPath(const char* path, char* out, size_t size);

// Whether two paths in the listing's form name the same interface (Windows
// paths: whatever the letters' case).
bool SamePath(const char* a, const char* b);

// ---- Reports

// Sends one report in one write. 0 when all of it was written, else
// ZOR_ERROR_GONE or ZOR_ERROR_IO; Io::Exchange gives up at `deadline`.
int Write(Io io, intptr_t handle, const OutputReport& report, Deadline deadline = kNoDeadline);

enum class ReadResult : uint8_t {
    Report, // a report is in the buffer
    Failed, // no report this time
    Silent, // none came before the deadline, or within Io::Classic's own bound
    Ended,  // none will ever come: the device is gone
};

// Receives the next input report, waiting when none is pending, but not
// past `deadline` (Io::Classic: nor past its own one-second bound); a report
// already pending is taken even at a deadline that has passed, and pending
// reports are never skipped. Anything but Report leaves `report` as it was.
ReadResult Read(Io io, intptr_t handle, InputReport& report, Deadline deadline);

// What dropping a handle's queue took from it.
struct Dropped {
    uint32_t count = 0;     // reports taken
    InputReport first{};    // the first of them, when count > 0
    InputReport latest{};   // the last of them, when count > 0
    bool mixed = false;     // they do not all echo the same command
    bool ended = false;     // the device is gone

    void took(const InputReport& report)
    {
        if (count == 0)
            first = report;
        else if (report.command != latest.command)
            mixed = true;
        latest = report;
        ++count;
    }
};

// Drops, without waiting, the input reports already queued for the handle,
// adding them to `dropped`.
void Drop(Io io, intptr_t handle, Dropped& dropped);

// The host's monotonic clock, in milliseconds.
int64_t NowMs();
void SleepMs(uint32_t milliseconds);

// ---- Locks

// Serialises the exchanges of one board between threads. Plain storage, so
// that it lives in malloc'd memory: Init before use, Destroy after.
class ThreadLock {
public:
    void Init();
    void Destroy();
    // False when `deadline` passed first.
    bool Lock(Deadline deadline);
    void Unlock();

private:
    [[maybe_unused]] alignas(8) unsigned char storage_[64];
};

// The board's lock between processes, held for one exchange. Opened on an
// open handle and its path: Linux locks the handle's open file (flock),
// Windows a named mutex keyed on the path. `lock` is kNoLock when it cannot
// be opened.
constexpr intptr_t kNoLock = -1;
intptr_t OpenLock(intptr_t handle, const char* path);
// 0 once held, ZOR_ERROR_BUSY at `deadline`, ZOR_ERROR_IO.
int TakeLock(intptr_t lock, Deadline deadline);
void ReleaseLock(intptr_t lock);
void CloseLock(intptr_t lock);

// The system's error number behind the latest failure on this thread.
int LastSystemError();

}  // namespace zor::host
