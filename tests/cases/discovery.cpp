// SPDX-License-Identifier: MIT
// Finding and opening boards among a host's HID interfaces.
#include <algorithm>

#include "cases.h"
#include "scan_table.h"

namespace cases {
namespace {

using simboard::Board;
using simboard::Stranger;

// The identity used for interfaces that are not boards.
const simboard::Identity kStranger{0x1234, 0x5678, 0x0001};

// The record's handle reaches the board at `index`: a command lands there.
void ExpectReaches(SimulatedHost& host, size_t index, ZorDevice* record, uint8_t bit)
{
    // Counts reports before the command so that only the report it adds is checked, whatever
    // earlier steps sent.
    size_t before = host.received(index).size();
    ASSERT_NE(SetDataBit(record, 0, bit, 1), 0);
    ASSERT_TRUE(host.waitReceived(index, before + 1)) << "nothing reached the board at " << index;
    std::vector<OutputReport> received = host.received(index);
    EXPECT_EQ(received.back(), zor::DataBitReport(0, bit, 1)) << "at " << index << ": " << Hex(received);
}

// A record that holds no device keeps its interface index, which OpenNextZorDevice resumes from.
void ExpectEmpty(const ZorDevice& d, uint32_t index)
{
    EXPECT_EQ(d.handle, -1);
    EXPECT_EQ(d.interfaceDetail, nullptr);
    EXPECT_EQ(d.interfaceIndex, index);
}

class Scan : public LibraryTest, public ::testing::WithParamInterface<ScanCase> {};

// Chains OpenNextZorDevice from each found record into a fresh one and expects the boards at
// c.found, in order, then a failure. Each fresh record is preset to index 77 to show whether a
// failing scan touches it; ScanWatch checks the host between the stages.
TEST_P(Scan, FindsTheBoardsInTurnAndLeavesNothingElseOpen)
{
    const ScanCase& c = GetParam();
    SKIP_UNLESS_OFFERED(c.layout);
    SimulatedHost host(c.layout);
    ScanWatch watch(c, host);

    std::vector<std::unique_ptr<Record>> records;
    records.push_back(std::make_unique<Record>());
    records.back()->interfaceIndex = 77;
    intptr_t handle = OpenFirstZorDevice(records.back().get());
    watch.firstScanned();
    for (uint32_t index : c.found) {
        Record& found = *records.back();
        ASSERT_NE(handle, -1) << "the board at " << index << " was not found";
        EXPECT_EQ(found.handle, handle);
        EXPECT_EQ(found.interfaceIndex, index);
        EXPECT_EQ(DetailPath(found), host.path(index));
        records.push_back(std::make_unique<Record>());
        records.back()->interfaceIndex = 77;
        handle = OpenNextZorDevice(&found, records.back().get());
    }
    // After the last board, one more scan must fail.
    EXPECT_EQ(handle, -1) << "found one more, at " << records.back()->interfaceIndex;
    watch.allScanned();
    // Past the last index there is nothing to scan, and the record is left
    // as it was.
    if (!c.found.empty() && c.found.back() == 255)
        EXPECT_EQ(records.back()->handle, 0);
    else
        ExpectEmpty(*records.back(), 77);

    // Each record reaches its own board; the earlier ones stayed open.
    for (size_t k = 0; k < c.found.size(); ++k)
        ExpectReaches(host, c.found[k], records[k].get(), static_cast<uint8_t>(k % 8));
    // What the scans passed over, they left closed.
    for (size_t i = 0; i < host.size(); ++i) {
        // An index that was found must be open exactly once, through its own record; every other
        // index must be closed.
        int open = std::count(c.found.begin(), c.found.end(), i) ? 1 : 0;
        EXPECT_TRUE(host.waitOpenCount(i, open)) << "index " << i << " is open " << host.openCount(i) << " times";
    }
    // Destroying the Records closes each one, so every open count must fall to zero.
    records.clear();
    for (size_t i = 0; i < host.size(); ++i)
        EXPECT_TRUE(host.waitOpenCount(i, 0)) << "index " << i << " is still open after closing";
    watch.allClosed();
}

INSTANTIATE_TEST_SUITE_P(Discovery, Scan, ::testing::ValuesIn(ScanCases()),
                         [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

using Discovery = LibraryTest;

// From the last index on there is nothing to examine: a scan that wrapped
// around to 0 would find this board.
TEST_F(Discovery, NextFromTheLastIndexesFindsNothingAndLeavesNextAlone)
{
    SimulatedHost host({Board()});
    int sentinel = 0;
    // From 255 up, nothing is scanned: the failure leaves next untouched, handle and detail
    // included, and the board at 0 is never opened.
    for (uint32_t index : {255u, 256u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(::testing::Message() << "from " << index);
        ZorDevice previous{};
        previous.interfaceIndex = index;
        // Non-empty values for handle, detail and index, so a write to any of them shows.
        ZorDevice next{1234, &sentinel, 77};
        EXPECT_EQ(OpenNextZorDevice(&previous, &next), -1);
        EXPECT_EQ(next.handle, 1234);
        EXPECT_EQ(next.interfaceDetail, &sentinel);
        EXPECT_EQ(next.interfaceIndex, 77u);
    }
    // From 254 only 255 is left, and nothing is there.
    ZorDevice previous{};
    // From 254 the scan does look at 255 and finds nothing there; that failure empties next but
    // keeps its index of 77.
    previous.interfaceIndex = 254;
    ZorDevice next{1234, &sentinel, 77};
    EXPECT_EQ(OpenNextZorDevice(&previous, &next), -1);
    ExpectEmpty(next, 77);
    EXPECT_EQ(host.openCount(0), 0);
}

TEST_F(Discovery, CloseThenNextIntoTheSameRecordResumesAfterIt)
{
    SimulatedHost host({Stranger(kStranger), Board(), Board()});
    Record d;
    ASSERT_NE(OpenFirstZorDevice(&d), -1);
    // The stranger at 0 is passed over.
    ASSERT_EQ(d.interfaceIndex, 1u);
    CloseZorDevice(&d);
    ExpectEmpty(d, 1);
    EXPECT_TRUE(host.waitOpenCount(1, 0));

    // The same record serves as both previous and next: the index kept after the close makes the
    // scan resume at 2.
    ASSERT_NE(OpenNextZorDevice(&d, &d), -1);
    EXPECT_EQ(d.interfaceIndex, 2u);
    EXPECT_EQ(DetailPath(d), host.path(2));
    ExpectReaches(host, 2, &d, 0);
    CloseZorDevice(&d);

    // From 2 nothing is left; the record stays empty, with index 2.
    EXPECT_EQ(OpenNextZorDevice(&d, &d), -1);
    ExpectEmpty(d, 2);
    EXPECT_TRUE(host.received(1).empty());
}

TEST_F(Discovery, CloseEmptiesTheRecordOnceAndCommandsThenFail)
{
    SimulatedHost host({Stranger(kStranger), Stranger(kStranger), Stranger(kStranger), Board()});
    Record d;
    ASSERT_NE(OpenFirstZorDevice(&d), -1);
    CloseZorDevice(&d);
    // Index 3, after the three strangers, survives the close.
    ExpectEmpty(d, 3);
    CloseZorDevice(&d);  // twice: nothing left to close
    ExpectEmpty(d, 3);
    EXPECT_TRUE(host.waitOpenCount(3, 0));

    EXPECT_EQ(SetDataBit(&d, 0, 0, 1), 0);
    EXPECT_EQ(SetPullupBit(&d, 0, 0, 1), 0);
    EXPECT_EQ(SetISink(&d, 0, 0, 15), 0);
    EXPECT_EQ(ReadDataBit(&d, 0, 0), 0);
    EXPECT_TRUE(host.received(3).empty()) << Hex(host.received(3));
}

TEST_F(Discovery, SecondInitChangesNothing)
{
    SimulatedHost host({Stranger(kStranger), Board()});
    Record a;
    ASSERT_NE(OpenFirstZorDevice(&a), -1);
    // A second init leaves an open record working and opening again finds the same board.
    InitZorLibraries();
    ExpectReaches(host, 1, &a, 0);
    CloseZorDevice(&a);

    ASSERT_NE(OpenFirstZorDevice(&a), -1);
    EXPECT_EQ(a.interfaceIndex, 1u);
    ExpectReaches(host, 1, &a, 1);
}

}  // namespace
}  // namespace cases
