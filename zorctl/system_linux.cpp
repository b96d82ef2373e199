// SPDX-License-Identifier: MIT
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "system.h"
#include "zor/signals.h"

namespace zorctl::system {
namespace {

// The first signal caught, 0 until then; volatile sig_atomic_t so the handler's write is seen by
// Pause's loop.
volatile sig_atomic_t gCaught;  // the signal caught, or 0

void OnSignal(int signal)
{
    // Only the first signal is kept: a SIGTERM after Ctrl-C still ends the program as SIGINT
    // would.
    if (gCaught == 0)
        gCaught = signal;
}

}  // namespace

void CatchSignals(Catch which)
{
    struct sigaction action = {};
    action.sa_handler = OnSignal;  // no SA_RESTART: a pause ends at once
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    if (which == Catch::Ending) {
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGHUP, &action, nullptr);
    }
}

bool Interrupted() { return gCaught != 0; }

void EndAsInterrupted()
{
    const int caught = gCaught;
    if (caught == 0)
        return;
    zor::cli::EndBySignal(caught);
    // Status 128 plus the signal, e.g. 130 for SIGINT (2), as a shell reports it.
    _exit(128 + caught);  // only if the signal did not end it
}

void Pause(unsigned milliseconds)
{
    // 1500 ms becomes 1 s and 500,000,000 ns.
    timespec left = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    // nanosleep leaves the time still to sleep in left, so another signal's interruption sleeps on
    // for the rest; one of ours ends the loop.
    while (!gCaught && nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

double MonotonicSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace zorctl::system
