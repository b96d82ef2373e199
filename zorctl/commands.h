// SPDX-License-Identifier: MIT
// zorctl's commands. Each returns the exit status: 0 done, 1 failed.
#pragma once

#include <string>
#include <vector>

#include "args.h"

namespace zorctl {

struct Options {
    bool json = false;
    std::string board;          // an index as list prints it, or a path; empty: the first board
    unsigned intervalMs = 10;
    unsigned long count = 0;    // 0: no limit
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
int Watch(const Options& options, const std::vector<Pin>& pins);
int Doctor();

// A string as a JSON string literal.
std::string JsonString(const std::string& text);

}  // namespace zorctl
