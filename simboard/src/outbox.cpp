// SPDX-License-Identifier: MIT
#include "simboard/outbox.h"

namespace simboard {

// Streaming is awake forever; other timings stay asleep until a report arrives.
Outbox::Outbox(Firmware& firmware, Behaviour behaviour, Clock::time_point start)
    : firmware_(firmware),
      behaviour_(std::move(behaviour)),
      cadence_(behaviour_.cadence),
      latest_(firmware.latest()),
      awakeUntil_(behaviour_.timing == Timing::Streaming ? Clock::time_point::max() : Clock::time_point::min())
{
    // When the streaming script is not empty, the first tick moves one cadence later, so the
    // script goes out first.
    if (behaviour_.timing == Timing::Streaming)
        script_.assign(behaviour_.first.begin(), behaviour_.first.end());
    // Reports of its own come first, in place of the first tick.
    tick_ = script_.empty() ? start : start + cadence_;
}

// Ticking needs a positive cadence, a board that is not silent, a timing other than AnswersOnly,
// and a tick before `awakeUntil_`.
bool Outbox::ticking() const
{
    return cadence_.count() > 0 && !behaviour_.silent && behaviour_.timing != Timing::AnswersOnly &&
           tick_ < awakeUntil_;
}

void Outbox::receive(const OutputReport& report, Clock::time_point now)
{
    std::optional<InputReport> answer = firmware_.receive(report);
    // The countdown is armed only by the first read request; later requests leave it running. A
    // value of 0 unplugs at once, before the answer goes out.
    if (zor::IsReadRequest(report.command) && behaviour_.unplugAfterRequest >= 0 && untilUnplug_ < 0) {
        untilUnplug_ = behaviour_.unplugAfterRequest;
        if (untilUnplug_ == 0)
            unplugDue_ = true;
    }
    // Each received report keeps a quiet board ticking for `quietAfter`, restarting the cadence
    // from now if it had stopped.
    if (behaviour_.timing == Timing::Quiet) {
        if (!ticking())
            tick_ = now + cadence_;
        awakeUntil_ = now + behaviour_.quietAfter;
    }
    if (!answer || !behaviour_.answering || behaviour_.silent)
        return;
    latest_ = *answer;
    // The answer goes out after any `beforeAnswer` reports and behind whatever is already
    // scripted.
    script_.insert(script_.end(), behaviour_.beforeAnswer.begin(), behaviour_.beforeAnswer.end());
    script_.push_back(Outgoing{latest_, false, true});
    // Without a cadence nothing would follow the answer; a repeat leaves a
    // report waiting for the host's next read.
    if (behaviour_.timing == Timing::Streaming && cadence_.count() == 0)
        script_.push_back(Outgoing{latest_});
}

void Outbox::inject(const std::vector<Outgoing>& reports) { script_.insert(script_.end(), reports.begin(), reports.end()); }

std::optional<Outgoing> Outbox::due(Clock::time_point now) const
{
    if (unplugDue_)
        return std::nullopt;
    Outgoing next;
    if (!script_.empty())
        next = script_.front();
    else if (ticking() && now >= tick_)
        next = Outgoing{latest_};
    else
        return std::nullopt;
    // `cutReports` forces every report, scripted or not, to be cut.
    next.cut = next.cut || behaviour_.cutReports;
    return next;
}

void Outbox::sent(Clock::time_point now)
{
    ++sent_;
    if (!script_.empty())
        script_.pop_front();
    // A tick that falls while the script is sending is the script's turn.
    if (ticking() && now >= tick_)
        advanceTick(now);
    // With `unplugAfterRequest` 2, the unplug is due after two sends that follow the arming
    // request.
    if (untilUnplug_ > 0 && --untilUnplug_ == 0)
        unplugDue_ = true;
}

void Outbox::refused(Clock::time_point now)
{
    // A refused report whose tick is not yet due changes nothing.
    if (!ticking() || now < tick_)
        return;
    // A refusal while the script is waiting is not counted as a drop, though the tick it displaced
    // is skipped.
    if (script_.empty())
        ++dropped_;
    advanceTick(now);
}

Clock::time_point Outbox::nextTick() const
{
    return ticking() && !unplugDue_ ? tick_ : Clock::time_point::max();
}

// It keeps the phase unless it has fallen behind. With cadence 10 ms, tick 100 and now 125, the
// tick becomes 110; since that is not after 125, the phase restarts at 135.
void Outbox::advanceTick(Clock::time_point now)
{
    tick_ += cadence_;
    if (tick_ <= now)
        tick_ = now + cadence_;
}

}  // namespace simboard
