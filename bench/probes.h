// SPDX-License-Identifier: MIT
// Counting what a piece of work costs apart from time: the system calls it
// makes (ptrace), and the instructions it executes (callgrind).
#pragma once

#include <functional>
#include <map>
#include <string>

namespace bench {

struct Syscalls {
    long total = -1;                  // -1: could not be counted
    std::map<std::string, long> byName;
};

// The system calls one run of `work` makes, in a forked child traced with
// ptrace (its main thread only), after `setup`, uncounted, in the same
// child: what must run beside the work there, such as a thread of its own.
// Run `work` once beforehand, so lazy binding and first allocations are
// behind it.
Syscalls CountSyscalls(const std::function<void()>& work, const std::function<void()>& setup = {});

// Instructions per call of the non-inlined function `function` when this
// program runs `--count <workload> <calls>` under callgrind, which counts
// only inside that function and what it calls. -1 without valgrind.
double CountInstructions(const std::string& workload, const std::string& function, int calls);

}  // namespace bench
