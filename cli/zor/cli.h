// SPDX-License-Identifier: MIT
// The start-up and output rules every command-line tool of ours follows.
#pragma once

#include <cstdint>

namespace zor::cli {

// Call first in main. Makes sure descriptors 0 to 2 are open, so that a
// device opened later can never become standard input or output: a closed
// one is taken by the null device, opened so that using it fails (reading
// stdin gives end of input, writing stdout or stderr an error). A closed
// pipe becomes a write error (EPIPE) rather than a signal.
void StartUp();

enum class Output {
    Written,    // everything so far reached standard output
    ReaderGone, // the pipe's reader has gone (EPIPE): stop quietly
    Failed,     // any other write error: report it
};

// Flushes standard output and says whether everything written so far got
// through. Every flush of standard output goes through this one: stdio
// forgets why a flush failed once it has, so a later one could only guess.
Output Flush();

// Whether standard output leads nowhere any more: a pipe or socket whose
// reader has gone. For a program that writes only now and then, so that it
// can end quietly without waiting for its next line to fail.
bool OutputGone();

// The exit status to end with: `status` when all output got through or the
// reader has gone; otherwise says so on stderr, as "program: cannot write
// output: reason" with the system's reason, and gives 1 (the operation
// failed; 2 is for usage errors alone).
int Finish(const char* program, int status);

// Reads a duration as our tools take one: a number followed by "ms", "s" or
// "min", or a bare number of milliseconds; e.g. "250", "250ms", "1.5s",
// "2min". Digits only, with a decimal point at most: no sign, space or
// exponent. True, with `milliseconds` set, when `text` is one of at most
// `max` milliseconds that comes to a whole number of them.
bool ParseDuration(const char* text, uint64_t max, uint64_t* milliseconds);

}  // namespace zor::cli
