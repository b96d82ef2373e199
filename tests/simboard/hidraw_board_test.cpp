// SPDX-License-Identifier: MIT
// The Linux board on a real pty, where the wire cases rely on it: the host's
// queue never holds more than the kernel's 63 reports, script reports wait
// for room instead of being lost, output reports split across writes still
// arrive whole, and the switch that gives each read one report. Runs under
// umockdev-wrapper.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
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
    void Start(Behaviour behaviour, LinuxSwitches node = {})
    {
        board = std::make_unique<HidrawBoard>(testbed.addUsbHid(0), std::move(behaviour), Clock::now(),
                                              HidrawBoard::TrafficCallback{}, node);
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

// A reader asking for many bytes gets whatever the queue holds, reports run
// together, unless the board writes each one into an empty queue.
TEST_F(OnANode, OneReportPerReadGivesAReadOfManyBytesOneReport)
{
    for (bool alone : {false, true}) {
        SCOPED_TRACE(alone ? "one report per read" : "as hidraw queues them");
        Behaviour b;
        b.first.clear();
        for (int i = 0; i < 50; ++i)
            b.first.push_back(Whole(0x30, static_cast<uint8_t>(i)));
        LinuxSwitches node;
        node.oneReportPerRead = alone;
        Testbed bed;
        HidrawBoard served(bed.addUsbHid(0), b, Clock::now(), HidrawBoard::TrafficCallback{}, node);
        int fd = open("/dev/hidraw0", O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Nothing is read until the board could have run reports together.
        ASSERT_TRUE(WaitFor([&] { return served.pending() >= (alone ? 1 : 2); }));
        std::vector<int> values;
        bool runTogether = false;
        while (values.size() < 50) {
            pollfd ready = {fd, POLLIN, 0};
            ASSERT_EQ(poll(&ready, 1, 10000), 1) << "after " << values.size() << " reports";
            uint8_t bytes[64];
            ssize_t n = read(fd, bytes, sizeof bytes);
            ASSERT_GT(n, 0);
            ASSERT_EQ(n % 2, 0);
            runTogether = runTogether || n > 2;
            for (ssize_t k = 0; k < n; k += 2)
                values.push_back(bytes[k + 1]);
        }
        close(fd);
        EXPECT_EQ(runTogether, !alone);
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(values[i], i) << "nothing is lost or reordered";
    }
}

}  // namespace
}  // namespace simboard
