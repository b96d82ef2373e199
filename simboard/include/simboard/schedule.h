// SPDX-License-Identifier: MIT
// What a Behaviour plans for the board itself as time passes, whoever its
// host is: pins that change and a hang-up, at times after the board's
// start. Pure logic over the firmware, with the clock passed in.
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

    // When the next change or the hang-up falls due, or
    // Clock::time_point::max() when nothing is left.
    Clock::time_point next() const;

private:
    std::vector<PinChange> changes_;  // sorted by time
    size_t done_ = 0;
    Clock::time_point start_;
    Clock::time_point unplugAt_;
};

}  // namespace simboard
