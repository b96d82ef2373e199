// SPDX-License-Identifier: MIT
// zorsim's command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simboard/layout.h"

namespace zorsim {

// What one simulated board does.
struct BoardOptions {
    std::vector<simboard::PinLevel> pins;      // held from the start
    std::vector<simboard::PinChange> changes;  // and then changed at times
    std::vector<simboard::PinChangeAtRequest> changesAtRequest;  // or at read requests
    simboard::Timing timing = simboard::Timing::Streaming;
    std::optional<std::chrono::milliseconds> quietAfter;
    std::optional<unsigned> cadenceMs;
    uint16_t release = 0x0001;
    bool silent = false;
    bool denied = false;
    std::optional<std::chrono::milliseconds> unplugAt;
    int unplugAtRequest = 0;  // 0: not at a request
};

enum class Trace { Off, Answers, All };

struct Options {
    std::vector<BoardOptions> boards = std::vector<BoardOptions>(1);
    unsigned decoys = 0;
    Trace trace = Trace::Off;
    bool help = false;
    bool version = false;
    std::vector<char*> command;  // null-terminated, ready for exec
};

constexpr unsigned kMaxDecoys = 200;
// With the most decoys, every node stays below the scan's 256 indexes.
constexpr unsigned kMaxBoards = 56;
constexpr unsigned kMaxCadenceMs = 60000;
constexpr std::chrono::milliseconds kMaxTime = std::chrono::hours(24);
constexpr int kMaxRequest = 1000000;

extern const char kUsage[];

// Fills `options` from argv. Returns a one-line error, or "" when the line
// is good or asks for help or the version.
std::string ParseOptions(int argc, char** argv, Options* options);

}  // namespace zorsim
