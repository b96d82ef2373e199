// SPDX-License-Identifier: MIT
// The signals a tool of ours passes on or undoes its changes for (POSIX
// hosts): every one whose default action ends the program and that can be
// caught, real-time signals included.
#pragma once

#include <signal.h>

namespace zor::cli {

sigset_t EndingSignals();

// Ends the program by `signal`, as if it had never been caught: its default
// action back, unblocked, raised. Safe in a signal handler.
void EndBySignal(int signal);

}  // namespace zor::cli
