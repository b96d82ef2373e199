// SPDX-License-Identifier: MIT
// The output commands: the bytes each writes, and what they do without a
// board.
#include "cases.h"

namespace cases {
namespace {

using simboard::Board;
using Commands = LibraryTest;

// The host's log for board 0 is cumulative, so count tracks every report so far: each case must
// add exactly one report, and that newest one must match its bytes.
TEST_F(Commands, EachWritesOneReportWithTheseBytes)
{
    struct Case {
        const char* call;
        int32_t (*send)(ZorDevice*);
        OutputReport bytes;
    };
    const Case cases[] = {
        {"SetDataBit(0,6,1)", [](ZorDevice* d) { return SetDataBit(d, 0, 6, 1); }, {0x00, 0x02, 0xBF}},
        {"SetDataBit(0,7,0)", [](ZorDevice* d) { return SetDataBit(d, 0, 7, 0); }, {0x00, 0x01, 0x80}},
        {"SetPullupBit(1,0,1)", [](ZorDevice* d) { return SetPullupBit(d, 1, 0, 1); }, {0x00, 0x14, 0xFE}},
        {"SetPullupBit(1,0,0)", [](ZorDevice* d) { return SetPullupBit(d, 1, 0, 0); }, {0x00, 0x13, 0x01}},
        {"SetISink(0,6,15)", [](ZorDevice* d) { return SetISink(d, 0, 6, 15); }, {0x00, 0x05, 0xF6}},
        {"SetDataBit(2,8,0)", [](ZorDevice* d) { return SetDataBit(d, 2, 8, 0); }, {0x00, 0x21, 0x00}},
        {"SetDataBit(2,8,1)", [](ZorDevice* d) { return SetDataBit(d, 2, 8, 1); }, {0x00, 0x22, 0xFF}},
        // Bits 8 to 31 select no pin; larger ones count modulo 32.
        {"SetPullupBit(3,31,1)", [](ZorDevice* d) { return SetPullupBit(d, 3, 31, 1); }, {0x00, 0x34, 0xFF}},
        {"SetDataBit(0,32,0)", [](ZorDevice* d) { return SetDataBit(d, 0, 32, 0); }, {0x00, 0x01, 0x01}},
        {"SetDataBit(0,33,1)", [](ZorDevice* d) { return SetDataBit(d, 0, 33, 1); }, {0x00, 0x02, 0xFD}},
        {"SetPullupBit(0,39,0)", [](ZorDevice* d) { return SetPullupBit(d, 0, 39, 0); }, {0x00, 0x03, 0x80}},
        // Ports lose their high bits.
        {"SetDataBit(16,0,0)", [](ZorDevice* d) { return SetDataBit(d, 16, 0, 0); }, {0x00, 0x01, 0x01}},
        {"SetDataBit(0x1F,1,0)", [](ZorDevice* d) { return SetDataBit(d, 0x1F, 1, 0); }, {0x00, 0xF1, 0x02}},
        {"SetISink(0xFF,7,0)", [](ZorDevice* d) { return SetISink(d, 0xFF, 7, 0); }, {0x00, 0xF5, 0x07}},
        // The pin is not cut to 4 bits, the intensity is cut to 8 with it.
        {"SetISink(0,0x16,1)", [](ZorDevice* d) { return SetISink(d, 0, 0x16, 1); }, {0x00, 0x05, 0x16}},
        {"SetISink(2,3,0x1F)", [](ZorDevice* d) { return SetISink(d, 2, 3, 0x1F); }, {0x00, 0x25, 0xF3}},
        // Any nonzero value sets.
        {"SetDataBit(1,2,2)", [](ZorDevice* d) { return SetDataBit(d, 1, 2, 2); }, {0x00, 0x12, 0xFB}},
        {"SetPullupBit(1,2,0xFF)", [](ZorDevice* d) { return SetPullupBit(d, 1, 2, 0xFF); }, {0x00, 0x14, 0xFB}},
    };
    SimulatedHost host({Board()});
    Record d;
    ASSERT_NE(OpenFirstZorDevice(&d), -1);
    size_t count = 0;
    for (const Case& c : cases) {
        EXPECT_NE(c.send(&d), 0) << c.call;
        // Asserted so that one report that goes missing does not shift the comparison for every
        // later case.
        ASSERT_TRUE(host.waitReceived(0, ++count)) << c.call << " reached no board";
        std::vector<OutputReport> received = host.received(0);
        // The exact size catches a call that wrote two reports, or one that wrote an earlier
        // case's report twice.
        ASSERT_EQ(received.size(), count) << c.call << ": " << Hex(received);
        EXPECT_EQ(received.back(), c.bytes) << c.call << " wrote " << Hex({received.back()});
    }
}

// Two records with no device behind them: one never opened with handle -1, and one opened and then
// closed; every call must return 0 and leave the handle at -1.
TEST_F(Commands, OnARecordWithoutADeviceFailAndWriteNothing)
{
    SimulatedHost host({Board()});
    host.drive(0, 1, 0, true);  // a read that got through would give 1
    Record d;
    ASSERT_NE(OpenFirstZorDevice(&d), -1);
    // A plain ZorDevice, not a Record, so no destructor tries to close it.
    ZorDevice never{};
    never.handle = -1;
    Record closed;
    // Opened while d is still open, so a board with two open handles is closed down to one before
    // the loop.
    ASSERT_NE(OpenFirstZorDevice(&closed), -1);
    CloseZorDevice(&closed);

    for (ZorDevice* record : {&never, static_cast<ZorDevice*>(&closed)}) {
        SCOPED_TRACE(record == &never ? "handle -1" : "closed");
        EXPECT_EQ(SetDataBit(record, 0, 6, 1), 0);
        EXPECT_EQ(SetPullupBit(record, 0, 6, 1), 0);
        EXPECT_EQ(SetISink(record, 0, 6, 15), 0);
        EXPECT_EQ(ReadDataBit(record, 1, 0), 0);
        EXPECT_EQ(record->handle, -1);
    }

    // Whatever came before this marker would have been written by the above.
    ASSERT_NE(SetDataBit(&d, 5, 5, 0), 0);
    ASSERT_TRUE(host.waitReceived(0, 1));
    // The log holds only the marker, so none of the failed calls wrote anything.
    EXPECT_EQ(host.received(0), (std::vector<OutputReport>{{0x00, 0x51, 0x20}})) << Hex(host.received(0));
}

// The record is shared with the lambda so it outlives a read left hanging when FinishesWithin
// gives up on its worker.
TEST_F(Commands, OnAnUnpluggedBoardFail)
{
    SimulatedHost host({Board()});
    host.drive(0, 1, 0, true);
    auto d = std::make_shared<Record>();
    ASSERT_NE(OpenFirstZorDevice(d.get()), -1);
    host.unplug(0);
    EXPECT_EQ(SetDataBit(d.get(), 0, 6, 1), 0);
    EXPECT_EQ(SetPullupBit(d.get(), 0, 6, 1), 0);
    EXPECT_EQ(SetISink(d.get(), 0, 6, 15), 0);
    // 99 is a value the read cannot give, so 0 afterwards shows the result was stored.
    uint8_t value = 99;
    ASSERT_TRUE(FinishesWithin<uint8_t>(20s, [d] { return ReadDataBit(d.get(), 1, 0); }, &value)) << "the read hangs";
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(host.received(0).empty()) << Hex(host.received(0));
    // Once gone, it stays gone.
    Record again;
    // After an unplug the board can no longer be opened.
    EXPECT_EQ(OpenFirstZorDevice(&again), -1);
}

}  // namespace
}  // namespace cases
