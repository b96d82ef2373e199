// SPDX-License-Identifier: MIT
// The simulated board's firmware model served on a gadget's /dev/hidgN, on a
// thread of its own, so that the guest kernel's usbhid and hidraw carry its
// reports. Like the board's interrupt IN endpoint it keeps sending its latest
// report for as long as the host takes them, and it always takes the host's
// output reports at once, whatever else it is told to do: a board that stops
// taking them holds every host write for seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simboard/firmware.h"

namespace zorkernel {

using zor::InputReport;
using zor::OutputReport;

class GadgetBoard {
public:
    // `repeating`: as setRepeating, from the start, before anything is sent.
    explicit GadgetBoard(const std::string& hidg, bool repeating = true);
    ~GadgetBoard();
    GadgetBoard(const GadgetBoard&) = delete;
    GadgetBoard& operator=(const GadgetBoard&) = delete;

    void drive(int port, int bit, bool level);

    // Every output report as one read of the node gave it.
    std::vector<std::vector<uint8_t>> received() const;
    bool waitForReceived(size_t count, std::chrono::milliseconds timeout) const;

    // Off: only injected reports and answers are sent, no repeats.
    void setRepeating(bool repeating);
    // Off: requests are taken but not answered, and the report the board
    // repeats stays what it was.
    void setAnswering(bool answering);
    // Sent next, ahead of any repeat.
    void inject(std::vector<InputReport> reports);
    // Called on the board's thread when a read request has arrived.
    void onRequest(std::function<void()> callback);

    // Reports the host's controller has taken from the endpoint.
    uint64_t taken() const;
    // Waits until nothing is left to send and the last report was taken.
    bool waitUntilAllTaken(std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorkernel
