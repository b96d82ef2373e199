// SPDX-License-Identifier: MIT
// What only the Linux host shows of the shared scans: the library identifies
// nodes through sysfs before opening any, so a scan opens only a board it
// keeps, or a node whose identity sysfs cannot give (which ends the scan);
// and every descriptor it opens is accounted for.
#include <gtest/gtest.h>

#include <algorithm>

#include "../cases/scan_table.h"
#include "descriptors.h"

namespace cases {

struct ScanWatch::Impl {
    const ScanCase& c;
    const simboard::SimulatedHost& host;
    int fds;
};

ScanWatch::ScanWatch(const ScanCase& c, const simboard::SimulatedHost& host)
    : impl_(new Impl{c, host, linuxtest::OpenFdCount()})
{
}

ScanWatch::~ScanWatch() = default;

void ScanWatch::firstScanned() {}

void ScanWatch::allScanned()
{
    const ScanCase& c = impl_->c;
    EXPECT_EQ(linuxtest::OpenFdCount(), impl_->fds + static_cast<int>(c.found.size()));
    bool ended = false;
    for (size_t i = 0; i < c.layout.size(); ++i) {
        const simboard::Interface& node = c.layout[i];
        bool found = std::count(c.found.begin(), c.found.end(), i) > 0;
        bool unidentified = !ended && node.onLinux.present && node.opens && !node.identityReadable;
        ended = ended || unidentified;
        EXPECT_EQ(impl_->host.opens(i), found || unidentified ? 1 : 0) << "the node at " << i;
    }
}

void ScanWatch::allClosed() { EXPECT_EQ(linuxtest::OpenFdCount(), impl_->fds); }

}  // namespace cases
