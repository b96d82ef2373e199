// SPDX-License-Identifier: MIT
// The Linux board's room on its own, without ptys or threads: room in the
// host's queue and writes on their way to it, against a fake stream and a
// fake clock.
#include <gtest/gtest.h>

#include <vector>

#include "simboard/host_queue.h"

namespace simboard {
namespace {

using namespace std::chrono_literals;

const Clock::time_point t0{};
constexpr int kLimit = 63;

// The host's end of a hidraw node faked on a pty: written bytes wait in a
// worker's buffer until they land in the host's queue, which a flush, or the
// test, makes happen.
struct FakeStream : Stream {
    int waiting = 0;  // bytes in the host's queue
    int moving = 0;   // bytes written that have not landed
    bool refuse = false;
    std::vector<Outgoing> written;

    bool write(const Outgoing& r) override
    {
        if (refuse)
            return false;
        written.push_back(r);
        moving += r.cut ? 1 : 2;
        return true;
    }
    int queued() override { return waiting; }
    int queuedAfterFlush() override
    {
        Land();
        return waiting;
    }

    void Land()
    {
        waiting += moving;
        moving = 0;
    }
    void HostReads(int bytes) { waiting -= bytes; }
};

// Writes whole reports through the queue while it has room.
int Fill(HostQueue& queue, FakeStream& stream, Clock::time_point now, bool land)
{
    int written = 0;
    while (queue.hasRoom(false, now, stream)) {
        Outgoing r = Whole(0, 0);
        stream.write(r);
        queue.wrote(r, now);
        if (land)
            stream.Land();
        ++written;
    }
    return written;
}

TEST(HostQueue, HoldsAtMostTheLimitCountingWritesOnTheirWay)
{
    for (bool land : {true, false}) {
        SCOPED_TRACE(land ? "landing at once" : "none landed");
        FakeStream stream;
        HostQueue queue(2, kLimit);
        EXPECT_EQ(Fill(queue, stream, t0, land), kLimit);
        EXPECT_EQ(stream.waiting + stream.moving, 2 * kLimit);

        // Reads can hide arrivals, which count until they expire.
        stream.Land();
        stream.HostReads(2);
        EXPECT_EQ(Fill(queue, stream, t0 + HostQueue::kLanding, land), 1) << "room for the one the host read";
    }
}

TEST(HostQueue, AWriteIsOnItsWayUntilTheQueueGrowsByIt)
{
    FakeStream stream;
    HostQueue queue(2, kLimit);
    stream.waiting = 4;
    ASSERT_TRUE(queue.hasRoom(false, t0, stream));
    stream.write(Whole(0, 0));
    queue.wrote(Whole(0, 0), t0);
    EXPECT_EQ(queue.onTheWay(), 2);
    ASSERT_TRUE(queue.hasRoom(false, t0, stream));
    EXPECT_EQ(queue.onTheWay(), 2) << "not seen yet";
    stream.Land();
    ASSERT_TRUE(queue.hasRoom(false, t0, stream));
    EXPECT_EQ(queue.onTheWay(), 0) << "the queue grew by it";
}

TEST(HostQueue, AnArrivalHiddenByAReadCountsUntilItExpires)
{
    FakeStream stream;
    HostQueue queue(2, kLimit);
    stream.waiting = 4;
    ASSERT_TRUE(queue.hasRoom(false, t0, stream));
    stream.write(Whole(0, 0));
    queue.wrote(Whole(0, 0), t0);
    // The host reads one report as the write lands: the queue looks the same.
    stream.Land();
    stream.HostReads(2);
    ASSERT_TRUE(queue.hasRoom(false, t0 + 1ms, stream));
    EXPECT_EQ(queue.onTheWay(), 2);
    ASSERT_TRUE(queue.hasRoom(false, t0 + HostQueue::kLanding, stream));
    EXPECT_EQ(queue.onTheWay(), 0);
}

TEST(HostQueue, AnEmptyQueueIsFlushedBeforeItIsBelieved)
{
    FakeStream stream;
    HostQueue queue(2, kLimit);
    for (int i = 0; i < 3; ++i) {
        stream.write(Whole(0, 0));
        queue.wrote(Whole(0, 0), t0);
    }
    // Nothing landed yet; the flush shows all three in the queue.
    ASSERT_TRUE(queue.hasRoom(false, t0, stream));
    EXPECT_EQ(stream.waiting, 6);
    EXPECT_EQ(queue.onTheWay(), 0);

    // The host read everything, the next write included: an empty queue
    // after the flush means nothing is on its way.
    stream.write(Whole(0, 0));
    queue.wrote(Whole(0, 0), t0);
    stream.Land();
    stream.HostReads(8);
    ASSERT_TRUE(queue.hasRoom(false, t0, stream));
    EXPECT_EQ(queue.onTheWay(), 0);
}

TEST(HostQueue, ACutReportAndTheReportAfterItGoOnlyIntoAnEmptyQueue)
{
    FakeStream stream;
    HostQueue queue(2, kLimit);
    stream.waiting = 2;
    EXPECT_FALSE(queue.hasRoom(true, t0, stream)) << "a report is waiting";
    stream.HostReads(2);
    stream.moving = 2;  // landing later than the write's expiry
    EXPECT_FALSE(queue.hasRoom(true, t0 + 1s, stream)) << "a report is on its way";
    stream.HostReads(2);

    ASSERT_TRUE(queue.hasRoom(true, t0 + 1s, stream));
    stream.write(Cut(0x16));
    queue.wrote(Cut(0x16), t0 + 1s);
    EXPECT_FALSE(queue.hasRoom(false, t0 + 1s, stream)) << "a whole report would run into the cut one";
    stream.HostReads(1);
    EXPECT_TRUE(queue.hasRoom(false, t0 + 1s, stream));
    stream.write(Whole(0x16, 0));
    queue.wrote(Whole(0x16, 0), t0 + 1s);
    EXPECT_TRUE(queue.hasRoom(false, t0 + 1s, stream)) << "after a whole one, whole ones queue up again";
}

// Every report waits for an empty queue with nothing on its way, so that a
// read of many bytes takes exactly one.
TEST(HostQueue, AloneEachReportWaitsForAnEmptyQueue)
{
    FakeStream stream;
    HostQueue queue(2, kLimit, true);
    ASSERT_TRUE(queue.hasRoom(false, t0, stream));
    stream.write(Whole(0, 0));
    queue.wrote(Whole(0, 0), t0);
    EXPECT_FALSE(queue.hasRoom(false, t0, stream)) << "the first is on its way";
    EXPECT_FALSE(queue.hasRoom(false, t0 + 1s, stream)) << "landed, not read: expiry proves nothing";
    stream.HostReads(2);
    EXPECT_TRUE(queue.hasRoom(false, t0 + 1s, stream));
}

TEST(ReportAssembler, JoinsReportsSplitAcrossWrites)
{
    const uint8_t bytes[] = {0x00, 0x02, 0xBF, 0x00, 0x01, 0x80, 0x00, 0x05};
    for (size_t piece : {1u, 2u, 4u, 8u}) {
        SCOPED_TRACE(::testing::Message() << "pieces of " << piece);
        ReportAssembler assembler;
        std::vector<OutputReport> reports;
        for (size_t at = 0; at < sizeof bytes; at += piece)
            assembler.feed(bytes + at, std::min(piece, sizeof bytes - at),
                           [&](const OutputReport& r) { reports.push_back(r); });
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0], (OutputReport{0x00, 0x02, 0xBF}));
        EXPECT_EQ(reports[1], (OutputReport{0x00, 0x01, 0x80}));
    }
}

}  // namespace
}  // namespace simboard
