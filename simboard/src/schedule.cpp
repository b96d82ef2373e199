// SPDX-License-Identifier: MIT
#include "simboard/schedule.h"

#include <algorithm>

namespace simboard {

// A negative `unplugAt` means never.
Schedule::Schedule(const Behaviour& behaviour, Clock::time_point start)
    : changes_(behaviour.changes),
      start_(start),
      unplugAt_(behaviour.unplugAt.count() < 0 ? Clock::time_point::max() : start + behaviour.unplugAt),
      atRequest_(behaviour.changesAtRequest),
      unplugAtRequest_(behaviour.unplugAtRequest)
{
    // A stable sort keeps changes with the same time in the order given.
    std::stable_sort(changes_.begin(), changes_.end(),
                     [](const PinChange& a, const PinChange& b) { return a.at < b.at; });
}

bool Schedule::advance(Firmware& firmware, Clock::time_point now)
{
    // Applies, in time order, every change due by now. `done_` marks how far it has got, so each
    // change applies only once.
    for (; done_ < changes_.size() && start_ + changes_[done_].at <= now; ++done_) {
        const PinLevel& p = changes_[done_].pin;
        firmware.drive(p.port, p.bit, p.level);
    }
    // Once the unplug time has passed, every later call returns true.
    return now >= unplugAt_;
}

bool Schedule::request(Firmware& firmware)
{
    // Requests count from 1, so a change for request 1 applies on the first read.
    ++requests_;
    for (const PinChangeAtRequest& c : atRequest_)
        if (c.request == requests_)
            firmware.drive(c.pin.port, c.pin.bit, c.pin.level);
    // An `unplugAtRequest` of 0 or less never unplugs.
    return unplugAtRequest_ > 0 && requests_ >= unplugAtRequest_;
}

Clock::time_point Schedule::next() const
{
    Clock::time_point change = done_ < changes_.size() ? start_ + changes_[done_].at : Clock::time_point::max();
    return std::min(change, unplugAt_);
}

}  // namespace simboard
