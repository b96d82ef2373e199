// SPDX-License-Identifier: MIT
// What only the Linux host shows of discovery, beyond the shared scans
// (scan_watch.cpp): descriptors, standard input, many cycles.
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "../cases/cases.h"
#include "descriptors.h"

namespace {

using linuxtest::IsOpenFd;
using linuxtest::OpenFdCount;
using simboard::Board;
using simboard::Interface;
using simboard::SimulatedHost;
using simboard::Stranger;

using cases::Record;

class Linux : public cases::LibraryTest {};

TEST_F(Linux, CloseClosesTheDescriptor)
{
    SimulatedHost host({Board()});
    Record d;
    ASSERT_NE(OpenFirstZorDevice(&d), -1);
    intptr_t fd = d.handle;
    int fds = OpenFdCount();
    CloseZorDevice(&d);
    EXPECT_FALSE(IsOpenFd(fd));
    EXPECT_EQ(OpenFdCount(), fds - 1);
    CloseZorDevice(&d);
    EXPECT_EQ(OpenFdCount(), fds - 1);
}

TEST_F(Linux, CloseAfterUnplugStillReleasesTheDescriptor)
{
    SimulatedHost host({Board()});
    Record d;
    ASSERT_NE(OpenFirstZorDevice(&d), -1);
    int fds = OpenFdCount();
    host.unplug(0);
    EXPECT_EQ(host.openCount(0), 1) << "the node is gone, the library's handle not yet";
    CloseZorDevice(&d);
    EXPECT_EQ(host.openCount(0), 0);
    EXPECT_EQ(OpenFdCount(), fds - 1);
}

// A zero-filled record has handle 0, which is standard input here: neither a
// command nor a close may touch it.
TEST_F(Linux, ZeroFilledRecordHoldsNoDevice)
{
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    int savedStdin = dup(0);
    ASSERT_NE(-1, savedStdin);
    ASSERT_EQ(0, dup2(pipeFds[1], 0));

    ZorDevice d{};
    int32_t written = SetDataBit(&d, 0, 0, 1);
    CloseZorDevice(&d);
    bool stdinOpen = IsOpenFd(0);

    dup2(savedStdin, 0);
    close(savedStdin);
    close(pipeFds[1]);
    EXPECT_EQ(0, written);
    EXPECT_TRUE(stdinOpen);
    pollfd arrived{pipeFds[0], POLLIN, 0};
    poll(&arrived, 1, 0);
    EXPECT_FALSE(arrived.revents & POLLIN) << "something was written to standard input";
    close(pipeFds[0]);
}

TEST_F(Linux, ManyOpenCloseCyclesLeaveNoDescriptorBehind)
{
    // No unopenable node here: umockdev's preload keeps a slot for every
    // failed open and aborts after 50.
    Interface nonUsb = Board();
    nonUsb.onLinux.usb = false;
    SimulatedHost host({Stranger({0xFF00, 0xFF00, 0x0601}), Stranger({0x1234, 0x5678, 0x0001}), nonUsb, Board(),
                        Stranger({0xFF00, 0xFF00, 0x0002}), Board(), simboard::Unreadable()});
    int fds = OpenFdCount();

    for (int i = 0; i < 100; ++i) {
        Record a, b, c;
        ASSERT_NE(-1, OpenFirstZorDevice(&a));
        ASSERT_NE(-1, OpenNextZorDevice(&a, &b));
        ASSERT_EQ(5u, b.interfaceIndex);
        ASSERT_EQ(-1, OpenNextZorDevice(&b, &c));  // ends at the unidentified node
        CloseZorDevice(&a);
        CloseZorDevice(&b);
    }
    EXPECT_EQ(fds, OpenFdCount());
    EXPECT_EQ(host.opens(6), 100) << "the unidentified node, opened once by each last scan";
}

}  // namespace
