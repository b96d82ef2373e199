// SPDX-License-Identifier: MIT
// What a simulated board sends and when, decided without any I/O or clock of
// its own: the board loop passes the time in, asks what is due, and says
// whether it went out.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "simboard/firmware.h"
#include "simboard/layout.h"

namespace simboard {

using Clock = std::chrono::steady_clock;

class Outbox {
public:
    // Sends for `firmware`, which must outlive it, from `start` on.
    Outbox(Firmware& firmware, Behaviour behaviour, Clock::time_point start);

    // An output report from the host, at `now`. The firmware takes it; a
    // read request's answer is queued behind the behaviour's reports before
    // it; a quiet board wakes.
    void receive(const OutputReport& report, Clock::time_point now);
    // Reports to send next, behind what is queued and ahead of any repeat.
    void inject(const std::vector<Outgoing>& reports);

    // The report to send now: the script's next (`first`, the reports before
    // an answer, answers), else a repeat of the latest report when a tick is
    // due. Nothing once unplugging.
    std::optional<Outgoing> due(Clock::time_point now) const;
    // The report due went out.
    void sent(Clock::time_point now);
    // The report due found no room: a script report waits for room, a
    // repeat is dropped.
    void refused(Clock::time_point now);

    // When a repeat next falls due, or Clock::time_point::max().
    Clock::time_point nextTick() const;
    bool scriptWaiting() const { return !script_.empty(); }
    // Nothing will be due unless the host writes.
    bool idle() const { return script_.empty() && nextTick() == Clock::time_point::max(); }

    // Hangs up now, or asks whether the behaviour's point has come.
    void unplug() { unplugDue_ = true; }
    bool unplugDue() const { return unplugDue_; }

    uint64_t sentCount() const { return sent_; }
    uint64_t dropped() const { return dropped_; }

private:
    bool ticking() const;
    void advanceTick(Clock::time_point now);

    Firmware& firmware_;
    const Behaviour behaviour_;
    const Clock::duration cadence_;
    std::deque<Outgoing> script_;
    InputReport latest_;
    Clock::time_point tick_;
    Clock::time_point awakeUntil_;  // ticks fall before this only
    int untilUnplug_ = -1;  // reports left before the behaviour's hang-up, once armed
    bool unplugDue_ = false;
    uint64_t sent_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace simboard
