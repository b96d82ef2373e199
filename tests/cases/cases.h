// SPDX-License-Identifier: MIT
// What the shared cases need besides GoogleTest: the library, a simulated
// host of this platform, and small helpers. The same cases run on Linux
// (under umockdev) and on Windows (under Wine); a case whose layout the
// platform's host cannot build is skipped there, saying so.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "simboard/simulated_host.h"
#include "zoriolib.h"

namespace cases {

using namespace std::chrono_literals;
using simboard::Behaviour;
using simboard::Interface;
using simboard::Layout;
using simboard::SimulatedHost;
using zor::OutputReport;

#define SKIP_UNLESS_OFFERED(layout)                                                     \
    do {                                                                                \
        if (!::simboard::SimulatedHost::Offers(layout))                                 \
            GTEST_SKIP() << "this platform's simulated host cannot lay this case out"; \
    } while (0)

// Polls a condition; the bound only matters when something is wrong.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs `call` on its own thread and stops waiting for it after `timeout`,
// so that a hang fails the case instead of stalling the run. What the call
// uses must outlive a call left hanging.
template <typename Result>
bool FinishesWithin(std::chrono::milliseconds timeout, std::function<Result()> call, Result* result)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto value = std::make_shared<Result>();
    std::thread worker([=] {
        *value = call();
        *done = true;
    });
    if (!WaitFor([&] { return done->load(); }, timeout)) {
        worker.detach();
        return false;
    }
    worker.join();
    *result = *value;
    return true;
}

inline std::string Hex(const std::vector<OutputReport>& reports)
{
    std::string s;
    for (const OutputReport& r : reports) {
        char item[16];
        std::snprintf(item, sizeof item, "%s%02X %02X %02X", s.empty() ? "" : ", ", r.reportId, r.command,
                      r.argument);
        s += item;
    }
    return "[" + s + "]";
}

// The path in a record's interface-detail buffer, after its size word.
inline std::string DetailPath(const ZorDevice& d)
{
    return d.interfaceDetail != nullptr ? std::string(static_cast<const char*>(d.interfaceDetail) + 4) : "(none)";
}

// A record that closes what it still holds, so that a failed assertion
// leaks nothing into the next case.
struct Record : ZorDevice {
    Record() : ZorDevice{} {}
    ~Record()
    {
        if (interfaceDetail != nullptr)
            CloseZorDevice(this);
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
};

// Starts the library once for the whole program.
class LibraryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitZorLibraries(); }
};

}  // namespace cases
