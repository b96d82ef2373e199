// SPDX-License-Identifier: MIT
// What only the Windows host shows of the shared scans: the library examines
// each enumeration index in a device-information set built and destroyed
// around it, from the scan's start up to the board it opens (or to the end),
// and opens every interface it can reach on the way, closing all but the
// board.
#include <gtest/gtest.h>

#include <algorithm>

#include "../cases/scan_table.h"
#include "standin_log.h"

namespace cases {
namespace {

bool Reachable(const simboard::Interface& i) { return i.opens && i.onWindows.pathFetchable && i.onWindows.detailSize < 0; }

}  // namespace

struct ScanWatch::Impl {
    const ScanCase& c;
    const simboard::SimulatedHost& host;
};

ScanWatch::ScanWatch(const ScanCase& c, const simboard::SimulatedHost& host) : impl_(new Impl{c, host})
{
    zorwin::TakeScan();
}

ScanWatch::~ScanWatch() = default;

void ScanWatch::firstScanned()
{
    const ScanCase& c = impl_->c;
    zorwin::Scan scan = zorwin::TakeScan();
    // The first scan ends at its board, at an interface that cannot say
    // what it is, or, finding nothing, at the first index with no interface
    // or at 255.
    uint32_t end = static_cast<uint32_t>(c.layout.size());
    for (uint32_t i = 0; i < c.layout.size(); ++i) {
        bool found = !c.found.empty() && c.found[0] == i;
        if (found || (Reachable(c.layout[i]) && !c.layout[i].identityReadable)) {
            end = i;
            break;
        }
    }
    bool ended = end < c.layout.size();
    EXPECT_TRUE(scan.ownSets) << zorwin::Describe(scan);
    EXPECT_TRUE(scan.indexes == zorwin::Range(0, end + 1) || (!ended && scan.indexes == zorwin::Range(0, 256)))
        << zorwin::Describe(scan);
    // What it could reach it opened once; what it could not, never.
    for (uint32_t i = 0; i <= end && i < c.layout.size(); ++i)
        EXPECT_TRUE(impl_->host.waitOpens(i, Reachable(c.layout[i]) ? 1 : 0))
            << "index " << i << " was opened " << impl_->host.opens(i) << " times";
}

void ScanWatch::allScanned()
{
    zorwin::Scan scan = zorwin::TakeScan();
    EXPECT_TRUE(scan.ownSets) << zorwin::Describe(scan);
}

void ScanWatch::allClosed() {}

}  // namespace cases
