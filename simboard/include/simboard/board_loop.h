// SPDX-License-Identifier: MIT
// One simulated board, whatever carries its reports: the firmware model, what
// to send and when (Outbox), what the behaviour plans (Schedule), the flow of
// reports into the host's room, and the thread and lock that serve it. A
// Transport does the I/O of one host: a hidraw node faked on a pty, named
// pipes, a USB gadget's endpoint.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "simboard/firmware.h"
#include "simboard/layout.h"
#include "simboard/outbox.h"
#include "simboard/schedule.h"

namespace simboard {

// One report crossing between host and board, for tracing.
struct Traffic {
    bool toBoard;        // host -> board when true
    uint8_t bytes[3];    // as [0, command, argument] or [0, command, value]
    bool answer;         // board -> host: the answer to a read request, not a repeat
};

// The board as its transport hands it the host's output reports.
class Receiver {
public:
    virtual ~Receiver() = default;
    // One whole output report, as it arrives. Never call it with a lock the
    // transport's locked calls also take.
    virtual void receive(const OutputReport& report) = 0;
};

// The host's side of the board. Calls come from the board's thread only,
// except wake(); those marked "locked" come with the board's lock held.
class Transport {
public:
    virtual ~Transport() = default;

    // First, on the board's thread.
    virtual void started() {}
    // Locked. Whether the host can take `report` now. `waits`: a report of
    // the script, which waits for room; otherwise a repeat, dropped when
    // there is none.
    virtual bool hasRoom(const Outgoing& report, bool waits, Clock::time_point now) = 0;
    // Locked. Sends it; false when it did not go out.
    virtual bool send(const Outgoing& report, Clock::time_point now) = 0;
    // Locked. Hangs up for good: the host's reads see the end, its writes
    // and later opens fail.
    virtual void hangUp() = 0;
    // Waits until `until` (max(): no bound), wake(), or something from the
    // host: output reports, which it hands to `board`, or room.
    virtual void wait(Clock::time_point until, Receiver& board) = 0;
    // From any thread: ends the current or next wait() soon.
    virtual void wake() = 0;
    // How soon to look again while a script report waits for room that
    // wait() does not report; max(): wait() returns when room comes.
    virtual Clock::duration roomPoll() const { return Clock::duration::max(); }
    // Last, as the board stops: takes what the host left on its way.
    virtual void finish(Receiver& board) { (void)board; }
};

// Polls `done` every millisecond until it holds; false once `timeout` has
// passed first. For what no board signals, such as a handle's opens.
bool WaitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done);

// Reports sent in one turn at most, so that traffic is told as it happens
// and the board's lock is not held through a long script.
constexpr size_t kBatch = 4;

struct Turn {
    std::vector<Outgoing> wrote;
    Clock::time_point wakeAt = Clock::time_point::max();  // when to take the next turn; max(): when woken
};

// Sends what `outbox` has due while `transport` has room, at most kBatch
// reports, and says when to come back.
Turn TakeTurn(Outbox& outbox, Transport& transport, Clock::time_point now);

// The board's decisions, with the clock passed in and no lock or thread:
// what BoardLoop does at each step, tested on its own.
class BoardState {
public:
    BoardState(const Behaviour& behaviour, Clock::time_point start);
    BoardState(const BoardState&) = delete;
    BoardState& operator=(const BoardState&) = delete;

    // An output report from the host, at `now`.
    void receive(const OutputReport& report, Clock::time_point now);
    // Plays out what is due by `now`, hangs up through `transport` when the
    // time has come, and sends what is due.
    Turn step(Transport& transport, Clock::time_point now);

    Firmware& firmware() { return firmware_; }
    const Firmware& firmware() const { return firmware_; }
    Outbox& outbox() { return outbox_; }
    const Outbox& outbox() const { return outbox_; }
    bool hungUp() const { return hungUp_; }

private:
    void hangUpIfDue(Transport& transport);

    Firmware firmware_;  // ahead of the outbox, which holds it
    Outbox outbox_;
    Schedule schedule_;
    bool hungUp_ = false;
};

// A board served on a thread of its own until destroyed. Safe from any
// thread.
class BoardLoop : private Receiver {
public:
    using TrafficCallback = std::function<void(const Traffic&)>;

    // Serves `transport`, which must outlive it. The behaviour's times
    // count from `start`; `traffic`, when given, sees every report from the
    // first on (see onTraffic).
    BoardLoop(Transport& transport, const Behaviour& behaviour, Clock::time_point start = Clock::now(),
              TrafficCallback traffic = {});
    ~BoardLoop() override;
    BoardLoop(const BoardLoop&) = delete;
    BoardLoop& operator=(const BoardLoop&) = delete;

    // Drives a pin's level from outside.
    void drive(int port, int bit, bool level);
    // Sends these next, ahead of any repeat.
    void inject(const std::vector<Outgoing>& reports);

    // The latest output reports (Firmware::kKeptReports at most), and a
    // wait until at least `count` have arrived in all.
    std::vector<OutputReport> received() const;
    bool waitForReceived(size_t count, std::chrono::milliseconds timeout) const;

    // Hangs up. Returns once done, except when called on the board's thread
    // (from onTraffic's callback).
    void unplug();
    bool hungUp() const;

    // Reports sent, and repeats dropped for want of room.
    uint64_t sent() const;
    uint64_t dropped() const;
    // Nothing is left to send and nothing will be unless the host writes.
    bool idle() const;

    // Called on the board's thread for every report crossing, without the
    // lock: it holds the board up for as long as it takes.
    void onTraffic(TrafficCallback callback);

private:
    using Callback = std::shared_ptr<const TrafficCallback>;

    void receive(const OutputReport& report) override;
    void Run();
    static void Tell(const std::vector<Traffic>& events, const Callback& callback);

    Transport& transport_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;  // output reports arrived, or hung up
    BoardState state_;
    Callback traffic_;
    bool stop_ = false;
    std::thread thread_;  // last: starts once everything else is in place
};

}  // namespace simboard
