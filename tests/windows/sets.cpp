// SPDX-License-Identifier: MIT
// What only the Windows host shows of discovery beyond the shared scans
// (scan_watch.cpp): which indexes a scan from a record's index examines, each
// in a set of its own.
#include <gtest/gtest.h>

#include "simboard/simulated_host.h"
#include "standin_log.h"
#include "zoriolib.h"

using namespace zorwin;
using simboard::Board;
using simboard::SimulatedHost;
using simboard::Stranger;

namespace {

class Sets : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitZorLibraries(); }
};

TEST_F(Sets, NextFromTheLastIndexesBuildsNoneAndFrom254ExaminesOnly255)
{
    SimulatedHost host({Board()});
    TakeScan();
    int marker;
    // From 255, and from anything above it, the call must build no set at all: an empty trace
    // means nothing was built, enumerated or destroyed.
    for (uint32_t previousIndex : {255u, 256u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(::testing::Message() << "from " << previousIndex);
        ZorDevice previous = {};
        previous.interfaceIndex = previousIndex;
        ZorDevice next = {1234, &marker, 42};
        EXPECT_EQ(OpenNextZorDevice(&previous, &next), -1);
        Scan scan = TakeScan();
        EXPECT_TRUE(scan.indexes.empty() && scan.trace.empty()) << Describe(scan);
    }
    ZorDevice previous = {};
    previous.interfaceIndex = 254;
    ZorDevice next = {};
    EXPECT_EQ(OpenNextZorDevice(&previous, &next), -1);
    Scan scan = TakeScan();
    // From 254 the scan examines 255 alone, in a set of its own, and stops; the board at index 0
    // is never opened.
    EXPECT_TRUE(scan.ownSets && scan.indexes == Indexes{255}) << Describe(scan);
    EXPECT_EQ(host.opens(0), 0);
}

TEST_F(Sets, NextIntoTheSameClosedRecordExaminesFromTheIndexAfterIt)
{
    SimulatedHost host({Stranger({0x1234, 0x5678, 0x0001}), Board(), Board()});
    ZorDevice d = {};
    ASSERT_NE(OpenFirstZorDevice(&d), -1);
    CloseZorDevice(&d);
    TakeScan();

    // The closed record still holds index 1, the first board past the stranger, so the scan starts
    // at 2 and stops on the board there.
    ASSERT_NE(OpenNextZorDevice(&d, &d), -1);
    Scan scan = TakeScan();
    EXPECT_TRUE(scan.ownSets && scan.indexes == Indexes{2}) << Describe(scan);
    CloseZorDevice(&d);

    // From 2 the scan begins at 3, past the last interface, and finds nothing.
    EXPECT_EQ(OpenNextZorDevice(&d, &d), -1);
    scan = TakeScan();
    EXPECT_TRUE(scan.ownSets && !scan.indexes.empty() && scan.indexes[0] == 3) << Describe(scan);
    EXPECT_TRUE(host.waitOpens(1, 1) && host.waitOpens(2, 1));
}

}  // namespace
