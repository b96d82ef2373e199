// SPDX-License-Identifier: MIT
// The Linux board on a real pty, where the wire cases rely on it: the host's
// queue never holds more than the kernel's 63 reports, script reports wait
// for room instead of being lost, and output reports split across writes
// still arrive whole. Runs under umockdev-wrapper.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "../cases/cases.h"
#include "simboard/hidraw_board.h"
#include "simboard/testbed.h"
#include "zoriolib.h"

namespace simboard {
namespace {

using namespace std::chrono_literals;

using cases::WaitFor;

class OnANode : public ::testing::Test {
protected:
    void Start(Behaviour behaviour)
    {
        board = std::make_unique<HidrawBoard>(testbed.addUsbHid(0), std::move(behaviour));
        InitZorLibraries();
        ASSERT_NE(OpenFirstZorDevice(&device), -1);
    }

    void TearDown() override
    {
        CloseZorDevice(&device);
        board.reset();
    }

    // One report past the library, as [command, value].
    std::array<uint8_t, 2> RawRead()
    {
        std::array<uint8_t, 2> bytes{};
        EXPECT_EQ(read(static_cast<int>(device.handle), bytes.data(), 2), 2);
        return bytes;
    }

    Testbed testbed;
    std::unique_ptr<HidrawBoard> board;  // after the testbed: goes first
    ZorDevice device{};
};

TEST_F(OnANode, KeepsItsOldestReportsWhenTheHostDoesNotRead)
{
    Behaviour b;
    b.first.clear();
    for (int i = 0; i < 100; ++i)
        b.first.push_back(Whole(0x30, static_cast<uint8_t>(i)));
    Start(b);

    // The script waits for room rather than being dropped.
    ASSERT_TRUE(WaitFor([&] { return board->pending() == HidrawBoard::kQueueLimit; }));
    EXPECT_EQ(board->sent(), uint64_t(HidrawBoard::kQueueLimit));
    for (int i = 0; i < 100; ++i) {
        ASSERT_LE(board->pending(), HidrawBoard::kQueueLimit);
        ASSERT_EQ(RawRead(), (std::array<uint8_t, 2>{0x30, static_cast<uint8_t>(i)})) << "script report " << i;
    }

    // Repeats fill the queue again, and then are dropped. (Reads can hide
    // arrivals from the board for a while, so it may drop a few early.)
    ASSERT_TRUE(WaitFor([&] { return board->pending() == HidrawBoard::kQueueLimit && board->dropped() >= 3; }))
        << "pending " << board->pending() << ", dropped " << board->dropped();
    EXPECT_EQ(board->sent(), uint64_t(100 + HidrawBoard::kQueueLimit));

    // A read after a full backlog still finds its answer.
    board->drive(1, 0, true);
    EXPECT_EQ(ReadDataBit(&device, 1, 0), 1);
}

TEST_F(OnANode, JoinsReportsSplitAcrossWrites)
{
    Start(Behaviour{});
    const uint8_t bytes[] = {0x00, 0x02, 0xBF, 0x00, 0x01, 0x80};
    int fd = static_cast<int>(device.handle);
    for (uint8_t b : bytes) {
        ASSERT_EQ(write(fd, &b, 1), 1);
        std::this_thread::sleep_for(2ms);  // lets the board read most bytes alone
    }
    ASSERT_NE(SetISink(&device, 0, 6, 15), 0);
    ASSERT_TRUE(board->waitForReceived(3, 10s));
    std::vector<OutputReport> received = board->received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], (OutputReport{0x00, 0x02, 0xBF}));
    EXPECT_EQ(received[1], (OutputReport{0x00, 0x01, 0x80}));
    EXPECT_EQ(received[2], (OutputReport{0x00, 0x05, 0xF6}));
}

TEST_F(OnANode, CutReportsArriveAloneAndFailTheHostsRead)
{
    Behaviour b;
    b.cadence = 0us;
    b.first = {Cut(0x16), Cut(0x17), Whole(0x20, 0x01)};
    Start(b);
    int fd = static_cast<int>(device.handle);
    for (uint8_t expected : {0x16, 0x17}) {
        ASSERT_TRUE(WaitFor([&] { return board->pending() == 1; }));
        uint8_t bytes[2] = {};
        EXPECT_EQ(read(fd, bytes, 2), 1) << "a cut report ran into another";
        EXPECT_EQ(bytes[0], expected);
    }
    EXPECT_EQ(RawRead(), (std::array<uint8_t, 2>{0x20, 0x01}));
}

}  // namespace
}  // namespace simboard
