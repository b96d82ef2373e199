// SPDX-License-Identifier: MIT
// The layouts a discovery scan is tried on, and what it must find in each;
// and the hook through which a host's own test folder adds what only that
// host can observe of the same scans.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "simboard/layout.h"
#include "simboard/simulated_host.h"

namespace cases {

struct ScanCase {
    const char* name;               // a test name: letters and digits only
    simboard::Layout layout;
    // The boards that OpenFirstZorDevice, then OpenNextZorDevice from each
    // record found, open in turn; the next scan finds nothing.
    std::vector<uint32_t> found;
};

const std::vector<ScanCase>& ScanCases();

inline void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

// What only one host can observe of a case's scans. Each host's test folder
// defines it (tests/linux, tests/windows); the shared scan test calls it at
// each step, with GoogleTest's assertions.
class ScanWatch {
public:
    // Before the first scan.
    ScanWatch(const ScanCase& c, const simboard::SimulatedHost& host);
    ~ScanWatch();
    void firstScanned();  // OpenFirstZorDevice has returned
    void allScanned();    // the last scan found nothing; the boards found are open
    void allClosed();     // every record is closed again

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace cases
