// SPDX-License-Identifier: MIT
// A simulated board served on one hidraw node of a Testbed, on a thread of
// its own (a BoardLoop), as the board's interrupt IN endpoint: it sends what
// its Behaviour says, and never has more than kQueueLimit reports waiting for
// the host (newer repeats are dropped, as the kernel's hidraw queue drops the
// newest). Reports reach the host as hidraw delivers them: 2 bytes each,
// [command, value], without the report id. This class does only the I/O on
// the node's pty; HostQueue tells the room in it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "simboard/board_loop.h"
#include "simboard/layout.h"

namespace simboard {

class HidrawBoard {
public:
    // Unread reports the kernel's hidraw queue holds.
    static constexpr int kQueueLimit = 63;

    using TrafficCallback = BoardLoop::TrafficCallback;

    // Serves the pty master `fd` (from Testbed) until destroyed. The
    // behaviour's times count from `start`; `traffic`, when given, sees
    // every report from the first on (see onTraffic); `node` holds the
    // Linux host's own switches.
    explicit HidrawBoard(int fd, const Behaviour& behaviour = {}, Clock::time_point start = Clock::now(),
                         TrafficCallback traffic = {}, LinuxSwitches node = {});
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
    // Hung up, by unplug() or as its behaviour says.
    bool hungUp() const;

    // Reports sent to the host, and how many of them it has not read yet.
    uint64_t sent() const;
    int pending() const;
    // Repeats not sent because kQueueLimit reports were waiting.
    uint64_t dropped() const;

    // Called on the board's thread for every report crossing the node: it
    // holds the board up for as long as it takes.
    void onTraffic(TrafficCallback callback);

private:
    struct Node;
    std::unique_ptr<Node> node_;
    std::unique_ptr<BoardLoop> loop_;  // after the node it serves
};

}  // namespace simboard
