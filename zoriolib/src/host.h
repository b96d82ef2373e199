// SPDX-License-Identifier: MIT
// The host contract: everything the core needs from the platform's HID
// support. One file per host implements it (host_linux.cpp,
// host_windows.cpp), chosen at build time; the core calls nothing else of
// the platform, so it can also run against a scripted host.
#pragma once

#include <cstdint>

#include "zor/core.h"
#include "zor/wire.h"

namespace zor::host {

// Binds the host's HID support. True once the other members may be called;
// after a failure the next call tries again, after a success it does nothing.
bool Init();

// The indexes a scan from `start` examines, in increasing order, all below
// kMaxInterfaceIndex: one bit per index. A host that cannot list its
// interfaces cheaply marks every index from `start`.
struct IndexSet {
    uint32_t bits[kMaxInterfaceIndex / 32] = {};
    void add(uint32_t i) { bits[i / 32] |= 1u << (i % 32); }
    bool has(uint32_t i) const { return i < kMaxInterfaceIndex && (bits[i / 32] >> (i % 32) & 1u); }
};
void ListInterfaces(uint32_t start, IndexSet& indexes);

// How Examine may reach an interface it cannot open for reading and writing.
enum class Purpose : uint8_t {
    Open,     // only as opening it would: a library scan
    Diagnose, // also by other means, to tell a tool its identity
};

// Examines the interface at `index` and opens it when it may carry
// `wanted`. The result is what opening it for reading and writing and then
// reading its identity would give, whatever order the host takes: an
// interface whose identity is known without opening it and is not `wanted`
// may be left unopened. Only an Opened result holds an open device; its
// path is kept whenever it was fetched.
Examined Examine(uint32_t index, const Identity& wanted, Purpose purpose);

// Sends one report in one write. True when all of it was written.
bool Write(intptr_t handle, const OutputReport& report);

enum class ReadResult : uint8_t {
    Report, // a report is in the buffer
    Failed, // no report this time
    Silent, // none came before the deadline, or within the host's own bound
    Ended,  // none will ever come: the device is gone
};

// Receives the next input report, waiting when none is pending, but not
// past `deadline`; pending reports are never skipped. Anything but Report
// leaves `report` as it was.
ReadResult Read(intptr_t handle, InputReport& report, Deadline deadline);

// Drops, without waiting, the input reports already queued for the handle.
void Drop(intptr_t handle);

// Closes a handle that Examine opened.
void Close(intptr_t handle);

// The host's monotonic clock, in milliseconds.
int64_t NowMs();

}  // namespace zor::host
