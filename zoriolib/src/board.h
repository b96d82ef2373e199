// SPDX-License-Identifier: MIT
// What a zor_board holds: one open handle with its locks, path and
// location, in one malloc'd block.
#pragma once

#include "host.h"
#include "zor/core.h"

struct zor_board {
    zor::Channel channel;        // the handle, and what its latest report echoed
    intptr_t lock;               // the board's lock between processes
    zor::host::ThreadLock turns; // one exchange at a time between threads
    const char* path;
    const char* location;        // nullptr where the host has none
};

namespace zor {

// Records `error` (ZOR_ERROR_*) with `system` as the thread's system error,
// and returns it.
inline int Fail(int error, int system = 0)
{
    SetSystemError(system);
    return error;
}

}  // namespace zor
