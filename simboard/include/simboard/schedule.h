// SPDX-License-Identifier: MIT
// What a Behaviour plans for the board itself, whoever its host is: pins
// that change and a hang-up, at times after the board's start or as read
// requests arrive. Pure logic over the firmware, with the clock passed in.
#pragma once

#include <cstddef>
#include <vector>

#include "simboard/firmware.h"
#include "simboard/layout.h"
#include "simboard/outbox.h"

namespace simboard {

class Schedule {
public:
    Schedule(const Behaviour& behaviour, Clock::time_point start);

    // Drives every pin change due by `now` in the order of their times (in
    // the order given for equal times). True once the hang-up is due.
    bool advance(Firmware& firmware, Clock::time_point now);

    // A read request has arrived, ahead of the firmware taking it: drives
    // the pin changes planned for it (in the order given). True when the
    // board is to hang up as it arrives.
    bool request(Firmware& firmware);

    // When the next change or the hang-up falls due, or
    // Clock::time_point::max() when nothing is left to come by time.
    Clock::time_point next() const;

private:
    std::vector<PinChange> changes_;  // sorted by time
    size_t done_ = 0;
    Clock::time_point start_;
    Clock::time_point unplugAt_;
    std::vector<PinChangeAtRequest> atRequest_;
    int unplugAtRequest_;
    int requests_ = 0;
};

}  // namespace simboard
