// SPDX-License-Identifier: MIT
// The room a board has when it writes its reports into a byte stream whose
// far end is the host's report queue, as a hidraw node faked on a pty is:
// whether the host's queue has room, and which writes have reached it. No
// I/O of its own: a Stream does it, so it is tested with a fake stream and a
// fake clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "simboard/outbox.h"

namespace simboard {

// The host's end of the stream, as the board reaches it.
class Stream {
public:
    virtual ~Stream() = default;
    // Writes one report; false when it was not written whole.
    virtual bool write(const Outgoing& report) = 0;
    // Bytes waiting for the host now.
    virtual int queued() = 0;
    // The same once everything on its way has arrived.
    virtual int queuedAfterFlush() = 0;
};

// What the board can tell of the host's queue. Written bytes reach the
// queue a moment later, when a kernel worker moves them, which on a loaded
// machine takes milliseconds. A write counts as on its way until the queue
// is seen to grow by it, is seen empty with nothing left to move, or
// kLanding has passed.
class HostQueue {
public:
    static constexpr auto kLanding = std::chrono::milliseconds(20);

    // `reportBytes`: a whole report's length on the stream; `limit`: how
    // many reports the host's queue holds; `alone`: every report goes only
    // into a queue proven empty, so that any read takes exactly one.
    HostQueue(int reportBytes, int limit, bool alone = false)
        : reportBytes_(reportBytes), limit_(limit), alone_(alone)
    {
    }

    // Whether a report may be written now. A cut report, and the report
    // after one, goes only into a queue proven empty, so that no two reports
    // run together into something else.
    bool hasRoom(bool cut, Clock::time_point now, Stream& stream);
    void wrote(const Outgoing& report, Clock::time_point now);

    // Bytes written and not yet seen to arrive.
    int onTheWay() const;

private:
    struct Write {
        Clock::time_point when;
        int bytes;
    };
    int look(Clock::time_point now, Stream& stream);

    const int reportBytes_;
    const int limit_;
    const bool alone_;
    std::deque<Write> onTheWay_;
    int lastQueued_ = 0;
    bool afterCut_ = false;
};

// Output reports as the stream delivers them: a write may arrive in pieces.
class ReportAssembler {
public:
    // Takes bytes; calls `whole` with each report they complete.
    template <typename Whole>
    void feed(const uint8_t* bytes, size_t count, Whole&& whole)
    {
        for (size_t i = 0; i < count; ++i) {
            partial_[count_++] = bytes[i];
            if (count_ == zor::kReportSize) {
                count_ = 0;
                whole(OutputReport{partial_[0], partial_[1], partial_[2]});
            }
        }
    }

private:
    uint8_t partial_[zor::kReportSize] = {};
    size_t count_ = 0;
};

}  // namespace simboard
