// SPDX-License-Identifier: MIT
// A simulated board served on one hidraw node of a Testbed, on a thread of
// its own, as the board's interrupt IN endpoint: it sends what its Behaviour
// says, and never has more than kQueueLimit reports waiting for the host
// (newer repeats are dropped, as the kernel's hidraw queue drops the
// newest). Reports reach the host as hidraw delivers them: 2 bytes each,
// [command, value], without the report id. What to send and when is decided
// by Outbox, TakeTurn and HostQueue (simboard/host_queue.h); this class only
// does the I/O around them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "simboard/firmware.h"
#include "simboard/layout.h"
#include "simboard/outbox.h"

namespace simboard {

// One report crossing the node, for tracing.
struct Traffic {
    bool toBoard;        // host -> board when true
    uint8_t bytes[3];    // as [0, command, argument] or [0, command, value]
    bool answer;         // board -> host: the answer to a read request, not a repeat
};

class HidrawBoard {
public:
    // Unread reports the kernel's hidraw queue holds.
    static constexpr int kQueueLimit = 63;

    using TrafficCallback = std::function<void(const Traffic&)>;

    // Serves the pty master `fd` (from Testbed) until destroyed. The
    // behaviour's times count from `start`; `traffic`, when given, sees
    // every report from the first on (see onTraffic). `queueLimit`: the
    // reports the host's queue may hold; 1 gives one report per read to a
    // host that reads with a larger buffer (Wine's HID stack).
    explicit HidrawBoard(int fd, Behaviour behaviour = {}, Clock::time_point start = Clock::now(),
                         TrafficCallback traffic = {}, int queueLimit = kQueueLimit);
    ~HidrawBoard();
    HidrawBoard(const HidrawBoard&) = delete;
    HidrawBoard& operator=(const HidrawBoard&) = delete;

    // Firmware access, safe from any thread.
    void drive(int port, int bit, bool level);
    // The latest output reports (Firmware::kKeptReports at most).
    std::vector<OutputReport> received() const;
    // Waits until at least `count` output reports have arrived.
    bool waitForReceived(size_t count, std::chrono::milliseconds timeout) const;

    // Hangs up the node: the host's reads then see the end, its writes fail.
    // Returns once done, except when called from onTraffic's callback.
    void unplug();

    // Reports sent to the host, and how many of them it has not read yet.
    uint64_t sent() const;
    int pending() const;
    // Repeats not sent because kQueueLimit reports were waiting.
    uint64_t dropped() const;

    // Called on the board's thread for every report crossing the node: it
    // holds the board up for as long as it takes.
    void onTraffic(TrafficCallback callback);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace simboard
