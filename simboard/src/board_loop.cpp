// SPDX-License-Identifier: MIT
#include "simboard/board_loop.h"

#include <algorithm>

namespace simboard {

// Polls `done` about once a millisecond and checks it before each deadline check, so a condition
// that turns true during the last sleep still returns true even when the timeout has passed. It
// returns false only once the clock is past the deadline and `done` is still false.
bool WaitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done)
{
    auto end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Writes due reports until none is due, the batch is full, or the transport refuses one. A refused
// tick repeat is lost and the turn ends. A refused scripted report stays queued and is retried at
// the next tick or after the transport's room poll, whichever comes first.
Turn TakeTurn(Outbox& outbox, Transport& transport, Clock::time_point now)
{
    Turn turn;
    while (std::optional<Outgoing> report = outbox.due(now)) {
        // This is checked only after another report has come due, so a full batch asks for an
        // immediate return only when work is really left.
        if (turn.wrote.size() == kBatch) {
            turn.wakeAt = now;  // more is due: come straight back
            return turn;
        }
        // This is read before sending because `sent()` pops the script. `hasRoom` is told whether
        // the report is scripted.
        bool scripted = outbox.scriptWaiting();
        if (!transport.hasRoom(*report, scripted, now) || !transport.send(*report, now)) {
            outbox.refused(now);
            if (scripted) {
                Clock::duration poll = transport.roomPoll();
                // A poll of duration::max means the transport cannot say when room will come;
                // adding it to `now` would overflow, so only the tick can wake the loop.
                Clock::time_point again =
                    poll == Clock::duration::max() ? Clock::time_point::max() : now + poll;
                turn.wakeAt = std::min(outbox.nextTick(), again);
                return turn;
            }
            break;  // the repeat was dropped
        }
        outbox.sent(now);
        turn.wrote.push_back(*report);
    }
    turn.wakeAt = outbox.nextTick();
    return turn;
}

// These pins only show in answers to later read requests; the repeated report is the copy of
// `latest()` the outbox took when it was built.
BoardState::BoardState(const Behaviour& behaviour, Clock::time_point start)
    : outbox_(firmware_, behaviour, start), schedule_(behaviour, start)
{
    for (const PinLevel& p : behaviour.pins)
        firmware_.drive(p.port, p.bit, p.level);
}

// This short-circuits: once the unplug time has passed, `request()` is not called, so that read
// does not count toward request-numbered changes. Only read requests are counted.
void BoardState::receive(const OutputReport& report, Clock::time_point now)
{
    // What is due by now, or planned for this request, applies before it is
    // answered.
    if (schedule_.advance(firmware_, now) || (zor::IsReadRequest(report.command) && schedule_.request(firmware_)))
        outbox_.unplug();
    outbox_.receive(report, now);
}

// `hungUp_` latches, so the transport is hung up at most once.
void BoardState::hangUpIfDue(Transport& transport)
{
    if (hungUp_ || !outbox_.unplugDue())
        return;
    transport.hangUp();
    hungUp_ = true;
}

// It checks before and after the turn, because `sent()` can make the unplug due as the last
// counted report goes out. After hang-up the loop sleeps until woken.
Turn BoardState::step(Transport& transport, Clock::time_point now)
{
    if (schedule_.advance(firmware_, now))
        outbox_.unplug();
    hangUpIfDue(transport);
    if (hungUp_)
        return Turn{};
    Turn turn = TakeTurn(outbox_, transport, now);
    hangUpIfDue(transport);
    if (hungUp_)
        turn.wakeAt = Clock::time_point::max();
    else
        turn.wakeAt = std::min(turn.wakeAt, schedule_.next());
    return turn;
}

// Run starts as soon as `thread_` is built and uses `transport_`, `state_` and `traffic_`, so
// those must be declared before it. The callback is held through a shared pointer to const, so a
// copy taken under the lock keeps it alive while it runs unlocked.
BoardLoop::BoardLoop(Transport& transport, const Behaviour& behaviour, Clock::time_point start,
                     TrafficCallback traffic)
    : transport_(transport),
      state_(behaviour, start),
      traffic_(traffic ? std::make_shared<const TrafficCallback>(std::move(traffic)) : nullptr),
      thread_([this] { Run(); })
{
}

BoardLoop::~BoardLoop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    // Waking is what lets a sleeping `wait()` return, so that Run sees `stop_` and leaves through
    // `finish`.
    transport_.wake();
    thread_.join();
}

// Callers call this after releasing the mutex, so a callback may call back into BoardLoop without
// deadlocking. A null callback means no listener.
void BoardLoop::Tell(const std::vector<Traffic>& events, const Callback& callback)
{
    if (callback)
        for (const Traffic& t : events)
            (*callback)(t);
}

void BoardLoop::receive(const OutputReport& report)
{
    // The leading true marks a report from the host; Run uses false for the board's own reports.
    std::vector<Traffic> events{Traffic{true, {report.reportId, report.command, report.argument}, false}};
    Callback callback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_.receive(report, Clock::now());
        // Wakes `waitForReceived`, whose count this call has just raised.
        changed_.notify_all();
        callback = traffic_;
    }
    Tell(events, callback);
}

void BoardLoop::Run()
{
    transport_.started();
    for (;;) {
        std::vector<Traffic> events;
        Callback callback;
        Clock::time_point until;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_)
                break;
            // Unplug waits on `changed_`, so it is notified only on the step where hang-up
            // actually happens.
            bool wasUp = !state_.hungUp();
            Turn turn = state_.step(transport_, Clock::now());
            if (wasUp && state_.hungUp())
                changed_.notify_all();
            for (const Outgoing& r : turn.wrote)
                events.push_back(Traffic{false, {r.report.reportId, r.report.command, r.report.value}, r.answer});
            until = turn.wakeAt;
            callback = traffic_;
        }
        Tell(events, callback);
        // Waiting outside the lock leaves `receive`, `inject` and the queries free to run while
        // the loop sleeps until `until`.
        transport_.wait(until, *this);
    }
    transport_.finish(*this);
}

void BoardLoop::drive(int port, int bit, bool level)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_.firmware().drive(port, bit, level);
}

void BoardLoop::inject(const std::vector<Outgoing>& reports)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_.outbox().inject(reports);
    }
    // Without the wake, injected reports would wait for the loop's earlier `wakeAt`, which may be
    // a long way off.
    transport_.wake();
}

std::vector<OutputReport> BoardLoop::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.firmware().received();
}

bool BoardLoop::waitForReceived(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // This counts every report ever received, not the size of the kept history, so it stays right
    // after old reports are discarded.
    return changed_.wait_for(lock, timeout, [&] { return state_.firmware().receivedCount() >= count; });
}

// Only marks the unplug as due; the board's thread hangs up on its next step. The wait gives up
// after 10 seconds without saying so.
void BoardLoop::unplug()
{
    std::unique_lock<std::mutex> lock(mutex_);
    state_.outbox().unplug();
    transport_.wake();
    // The board's thread hangs up; waiting for it there would deadlock.
    if (std::this_thread::get_id() != thread_.get_id())
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return state_.hungUp(); });
}

bool BoardLoop::hungUp() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.hungUp();
}

uint64_t BoardLoop::sent() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.outbox().sentCount();
}

uint64_t BoardLoop::dropped() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.outbox().dropped();
}

bool BoardLoop::idle() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A hung-up board counts as idle even with reports still queued.
    return state_.outbox().idle() || state_.hungUp();
}

void BoardLoop::onTraffic(TrafficCallback callback)
{
    // The new callback is built outside the lock. A Tell already running keeps the old one alive
    // through its own copy.
    auto shared = callback ? std::make_shared<const TrafficCallback>(std::move(callback)) : nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    traffic_ = std::move(shared);
}

}  // namespace simboard
