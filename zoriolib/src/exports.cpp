// SPDX-License-Identifier: MIT
// The eight exported functions: thin over the core, with the results the
// C interface has always given.
#include "host.h"
#include "zor/core.h"
#include "zoriolib.h"

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(ZorDevice) == 12, "existing 32-bit clients rely on the record's layout");
#endif

using namespace zor;

namespace {

constexpr uint32_t kClassicLockMs = 1000;

}  // namespace

extern "C" {

void ZOR_CALL InitZorLibraries(void) { Init(); }

intptr_t ZOR_CALL OpenFirstZorDevice(ZorDevice* device) { return FindZorDevice(0, *device); }

intptr_t ZOR_CALL OpenNextZorDevice(const ZorDevice* previous, ZorDevice* next)
{
    const uint32_t index = previous->interfaceIndex;
    // index + 1 would wrap to 0 for the largest index and rescan everything.
    if (index >= kMaxInterfaceIndex - 1)
        return Device::kNoHandle;
    return FindZorDevice(index + 1, *next);
}

void ZOR_CALL CloseZorDevice(ZorDevice* device) { Device::TakeFrom(*device); }

int32_t ZOR_CALL SetDataBit(ZorDevice* device, uint8_t port, uint8_t bit, uint8_t value)
{
    return Send(*device, DataBitReport(port, bit, value));
}

int32_t ZOR_CALL SetPullupBit(ZorDevice* device, uint8_t port, uint8_t bit, uint8_t value)
{
    return Send(*device, PullupBitReport(port, bit, value));
}

int32_t ZOR_CALL SetISink(ZorDevice* device, uint8_t port, uint8_t pin, uint8_t intensity)
{
    return Send(*device, ISinkReport(port, pin, intensity));
}

// Two programs reading one board take each other's answers, so the read
// holds the lock that zor.h's exchanges hold. It waits for it at most a
// second and then reads as it always has: existing clients never waited
// for anyone.
uint8_t ZOR_CALL ReadDataBit(ZorDevice* device, uint8_t port, uint8_t bit)
{
    intptr_t lock = host::kNoLock;
    bool held = false;
    if (IsOpen(*device)) {
        lock = host::OpenLock(device->handle, static_cast<const char*>(device->interfaceDetail) + 4);
        held = lock != host::kNoLock && host::TakeLock(lock, DeadlineIn(kClassicLockMs)) == 0;
    }
    const ReadOutcome outcome = ReadPin(*device, port, bit);
    if (held)
        host::ReleaseLock(lock);
    if (lock != host::kNoLock)
        host::CloseLock(lock);
    return outcome == ReadOutcome::High ? 1 : 0;
}

}  // extern "C"
