// SPDX-License-Identifier: MIT
// The simulated board served on a gadget's /dev/hidgN by the shared board
// loop, so that the guest kernel's usbhid and hidraw carry its reports. Like
// the board's interrupt IN endpoint it has one report in flight at most, and
// it always takes the host's output reports at once, whatever its behaviour:
// a board that stops taking them holds every host write for seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simboard/board_loop.h"

namespace zorkernel {

using zor::InputReport;
using zor::OutputReport;

class GadgetBoard {
public:
    explicit GadgetBoard(const std::string& hidg, const simboard::Behaviour& behaviour = {});
    ~GadgetBoard();
    GadgetBoard(const GadgetBoard&) = delete;
    GadgetBoard& operator=(const GadgetBoard&) = delete;

    void drive(int port, int bit, bool level);

    // Every output report, as [command, argument]: hidraw takes the report
    // id off.
    std::vector<std::vector<uint8_t>> received() const;
    bool waitForReceived(size_t count, std::chrono::milliseconds timeout) const;

    // Sent next, ahead of any repeat.
    void inject(std::vector<InputReport> reports);
    // Called on the board's thread when a read request has arrived.
    void onRequest(std::function<void()> callback);

    // Reports the host's controller has taken from the endpoint.
    uint64_t taken() const;
    // Waits until nothing is left to send and nothing will be until the
    // host writes; and also until the last report was taken, which a host
    // with the node closed never does.
    bool waitUntilIdle(std::chrono::milliseconds timeout) const;
    bool waitUntilAllTaken(std::chrono::milliseconds timeout) const;

private:
    struct Endpoint;
    std::unique_ptr<Endpoint> endpoint_;
    std::unique_ptr<simboard::BoardLoop> loop_;  // after the endpoint it serves
};

}  // namespace zorkernel
