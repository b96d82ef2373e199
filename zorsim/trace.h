// SPDX-License-Identifier: MIT
// --trace: one line per report on standard error, written by a thread of its
// own so that a slow reader of standard error never holds a board up.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "options.h"
#include "simboard/hidraw_board.h"

namespace zorsim {

// "host -> board 00 02 BF  data bit set, port 0, bit 6", without a newline.
std::string DescribeTraffic(const simboard::Traffic& traffic);

class Tracer {
public:
    // Reports waiting to be written; past that, new ones are dropped.
    static constexpr size_t kQueued = 4096;

    // Writes to `fd`; `named`: lines start with the board's node, as
    // there are several.
    Tracer(Trace mode, bool named, int fd = 2);
    // Leaves a writer that is still held up by standard error behind.
    ~Tracer();
    Tracer(const Tracer&) = delete;
    Tracer& operator=(const Tracer&) = delete;

    // From a board's thread, for the board at /dev/hidraw`node`: queues the
    // report's line when the mode wants it, or counts it as dropped. Never
    // waits for standard error.
    void post(unsigned node, const simboard::Traffic& traffic);

    // Queues the count of lines dropped in all, if any, and waits up to
    // `wait` for everything queued to be written. True once it was, or
    // once standard error cannot take more.
    bool drain(std::chrono::milliseconds wait);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread writer_;
};

}  // namespace zorsim
