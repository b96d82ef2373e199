// SPDX-License-Identifier: MIT
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "system.h"

namespace zorctl::system {
namespace {

volatile sig_atomic_t gInterrupted;

void OnInterrupt(int) { gInterrupted = 1; }

}  // namespace

void CatchInterrupt()
{
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;  // no SA_RESTART: a pause ends at once
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() { return gInterrupted != 0; }

void Pause(unsigned milliseconds)
{
    timespec left = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    while (!gInterrupted && nanosleep(&left, &left) != 0 && errno == EINTR) {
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
