// Helpers shared by the board driver's test files.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board_host.h"
#include "standin/standin.h"

namespace zorwin {

// Makes the stand-ins of this process list the host's interfaces.
inline void Serve(const BoardHost &host) { ZorwinStandinConfigure(host.table().c_str()); }

inline std::string Hex(const std::vector<OutputReport> &reports)
{
    std::string s;
    for (const OutputReport &r : reports) {
        char item[16];
        std::snprintf(item, sizeof item, "%s%02X %02X %02X", s.empty() ? "" : ", ", r.reportId, r.command,
                      r.argument);
        s += item;
    }
    return s;
}

// Runs `call` on its own thread and gives up waiting after `seconds`, so a
// hang fails the test instead of stalling the run.
template <typename Result>
bool FinishesWithin(double seconds, std::function<Result()> call, Result *result)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto value = std::make_shared<Result>();
    std::thread worker([=] {
        *value = call();
        *done = true;
    });
    for (int waited = 0; !*done && waited < seconds * 1000; ++waited)
        Sleep(1);
    if (!*done) {
        worker.detach();
        return false;
    }
    worker.join();
    *result = *value;
    return true;
}

}  // namespace zorwin
