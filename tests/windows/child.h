// SPDX-License-Identifier: MIT
// Runs a program as a child process, with standard input at end of input,
// standard output and standard error captured, and a time limit.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zorwin {

struct ChildRun {
    bool started = false;
    unsigned long startError = 0;  // GetLastError() when it could not start
    bool finished = false;  // false: killed at the time limit
    unsigned long exitCode = 0;
    std::string output;
    std::string errors;
};

// The directory of the running program, with a trailing backslash.
std::string ProgramDirectory();

// Variables added to a child's environment, as name and value.
using Environment = std::vector<std::pair<std::string, std::string>>;

// A child that runs while the caller goes on, so that several can run at
// once; its output is collected as it comes, so a full pipe never stalls it.
class Child {
public:
    // Starts `program` (a path) with `arguments`, with `environment` added
    // to this process's.
    Child(const std::string &program, const std::vector<std::string> &arguments,
          const Environment &environment = {});
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Waits for it to end, killing it at `seconds`, and gives what it did.
    ChildRun Finish(double seconds);

private:
    ChildRun run_;
    HANDLE process_ = nullptr;
    std::thread readers_[2];
};

// Runs `program` to its end or the time limit.
ChildRun RunChild(const std::string &program, double seconds, const Environment &environment = {},
                  const std::vector<std::string> &arguments = {});

// True when `output` is `expected`, or is `expected` with every "\n" written
// as "\r\n" (the C runtime's text mode on a pipe does that).
bool SameLines(const std::string &output, const std::string &expected);

}  // namespace zorwin
