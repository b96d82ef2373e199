// Runs a program as a child process, with standard input at end of input and
// standard output captured, and a time limit.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zorwin {

struct ChildRun {
    bool started = false;
    bool finished = false;  // false: killed at the time limit
    unsigned long exitCode = 0;
    std::string output;
};

// The directory of the running program, with a trailing backslash.
std::string ProgramDirectory();

// Variables added to a child's environment, as name and value.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs `program` (a path) without arguments, with `environment` added to its
// environment.
ChildRun RunChild(const std::string &program, double seconds, const Environment &environment = {});

// True when `output` is `expected`, or is `expected` with every "\n" written
// as "\r\n" (the C runtime's text mode on a pipe does that).
bool SameLines(const std::string &output, const std::string &expected);

}  // namespace zorwin
