// SPDX-License-Identifier: MIT
// Finding the board among the host's HID interfaces.
#include "host.h"
#include "zor/core.h"

namespace zor {
namespace {

// Until the host's HID support is bound, nothing may be enumerated.
bool gReady;

}  // namespace

bool Init()
{
    gReady = host::Init();
    return gReady;
}

intptr_t FindZorDevice(uint32_t start, ZorDevice& record)
{
    if (start >= kMaxInterfaceIndex)
        return Device::kNoHandle;
    record.handle = Device::kNoHandle;
    record.interfaceDetail = nullptr;
    if (!gReady)
        return Device::kNoHandle;
    host::IndexSet indexes;
    host::ListInterfaces(start, indexes);
    for (uint32_t index = start; index < kMaxInterfaceIndex; ++index) {
        if (!indexes.has(index))
            continue;
        Examined candidate = host::Examine(index, kBoardIdentity);
        if (candidate.outcome == Outcome::Opened) {
            record.interfaceIndex = index;
            candidate.device.MoveInto(record);
            return record.handle;
        }
        // An interface that opens but cannot say what it is ends the scan.
        // Hosts number their interfaces without gaps, so the first index
        // with none is the end.
        if (candidate.outcome == Outcome::Unidentified || candidate.outcome == Outcome::Absent)
            break;
    }
    return Device::kNoHandle;
}

}  // namespace zor
