// SPDX-License-Identifier: MIT
#include "simboard/host_queue.h"

namespace simboard {

int HostQueue::look(Clock::time_point now, Stream& stream)
{
    int bytes = stream.queued();
    if (bytes == 0 && !onTheWay_.empty()) {
        // Flushing first moves what is on its way, so an empty queue after
        // it means everything written was read.
        bytes = stream.queuedAfterFlush();
        if (bytes == 0)
            onTheWay_.clear();
    }
    // Only arrivals make the queue grow; reads can hide some, which then
    // count until they expire.
    for (int grown = bytes - lastQueued_; !onTheWay_.empty() && grown >= onTheWay_.front().bytes;) {
        grown -= onTheWay_.front().bytes;
        onTheWay_.pop_front();
    }
    lastQueued_ = bytes;
    while (!onTheWay_.empty() && now - onTheWay_.front().when >= kLanding)
        onTheWay_.pop_front();
    return bytes;
}

bool HostQueue::hasRoom(bool cut, Clock::time_point now, Stream& stream)
{
    int bytes = look(now, stream);
    if (alone_ || cut || afterCut_) {
        // Expiry may have given up on a write still on its way: only the
        // flush proves the queue empty.
        if (bytes != 0 || stream.queuedAfterFlush() != 0)
            return false;
        onTheWay_.clear();
        afterCut_ = false;
        return true;
    }
    int waiting = bytes + onTheWay();
    return (waiting + reportBytes_ - 1) / reportBytes_ < limit_;
}

void HostQueue::wrote(const Outgoing& report, Clock::time_point now)
{
    onTheWay_.push_back(Write{now, report.cut ? reportBytes_ - 1 : reportBytes_});
    if (report.cut)
        afterCut_ = true;
}

int HostQueue::onTheWay() const
{
    int bytes = 0;
    for (const Write& w : onTheWay_)
        bytes += w.bytes;
    return bytes;
}

}  // namespace simboard
