// SPDX-License-Identifier: MIT
// Running COMMAND: the signals zorsim passes on, the descriptors COMMAND
// inherits, and starting it so that it never outlives zorsim.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <vector>

namespace zorsim {

enum ExitStatus { kSetupError = 125, kCannotRun = 126, kNotFound = 127 };

// What COMMAND starts with: the descriptors, signal mask and SIGPIPE action
// zorsim itself was started with. Taken before zorsim opens anything.
struct Inheritance {
    std::vector<int> descriptors;  // sorted
    sigset_t mask;
    struct sigaction pipeAction;

    static Inheritance Take(const struct sigaction& pipeAction);
};

// Starts COMMAND (searched for on PATH) as a child that nothing of zorsim's
// leaks into and that is killed when zorsim dies. Returns 0 with `child`
// set, or, having said why on stderr, kNotFound or kCannotRun.
int Start(char* const* command, const Inheritance& inheritance, pid_t* child);

}  // namespace zorsim
