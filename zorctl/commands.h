// SPDX-License-Identifier: MIT
// zorctl's commands. Each returns the exit status (see Status).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "args.h"

namespace zorctl {

// zorctl's exit statuses, as zorctl(1) states them.
enum Status {
    kDone = 0,
    kFailed = 1,    // the operation failed, output that cannot be written included
    kUsage = 2,     // a usage error, and nothing else
    kTimedOut = 3,  // wait: the pins did not reach their values in time
};

enum class Edge { Both, Rising, Falling };

struct Options {
    bool json = false;
    std::string board;      // as the user gave it, for zor_open; empty: the first board
    unsigned intervalMs = 10;
    unsigned long count = 0;  // watch: 0 for no limit
    std::optional<unsigned> timeoutMs;      // wait, watch: none for no limit
    std::optional<unsigned> idleTimeoutMs;  // watch
    Edge edge = Edge::Both;
    std::optional<unsigned> holdMs;  // pulse
};

enum class Command { Set, Pullup, Isink };

// One output command: a pin and the value or level it gets.
struct Setting {
    Pin pin;
    Command command;
    unsigned value;
};

// Parses every operand before anything is sent. Returns a usage error, or
// an empty string.
std::string ParsePins(const std::vector<std::string>& operands, std::vector<Pin>& pins);
std::string ParseSettings(const std::string& command, const std::vector<std::string>& operands,
                          std::vector<Setting>& settings);

int List(const Options& options);
int Get(const Options& options, const std::vector<Pin>& pins);
int Apply(const Options& options, const std::vector<Setting>& settings);
int Pulse(const Options& options, const std::vector<Setting>& settings);
int Wait(const Options& options, const std::vector<Setting>& targets);
int Watch(const Options& options, const std::vector<Pin>& pins);
int Doctor();

// A string as a JSON string literal.
std::string JsonString(const std::string& text);

}  // namespace zorctl
