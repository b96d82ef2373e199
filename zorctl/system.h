// SPDX-License-Identifier: MIT
// zorctl's host-specific parts; one file per host implements them.
#pragma once

#include <string>

#include "zor/core.h"
#include "zoriolib.h"

namespace zorctl::system {

// Serialises exchanges with one board across processes: an exclusive
// advisory lock on the node (Linux), a named mutex keyed on the path
// (Windows). Two processes reading one board could otherwise take each
// other's answers.
class BoardLock {
public:
    explicit BoardLock(const ZorDevice& board);
    ~BoardLock();
    BoardLock(const BoardLock&) = delete;
    BoardLock& operator=(const BoardLock&) = delete;

    void Acquire();
    void Release();

private:
    intptr_t handle_;
};

// Holds a BoardLock for one exchange.
class Exchange {
public:
    explicit Exchange(BoardLock& lock) : lock_(lock) { lock_.Acquire(); }
    ~Exchange() { lock_.Release(); }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

private:
    BoardLock& lock_;
};

// Ctrl-C (SIGINT) sets a flag instead of ending the program.
void CatchInterrupt();
bool Interrupted();
// Sleeps, returning early once interrupted.
void Pause(unsigned milliseconds);

double MonotonicSeconds();

// The system's text for an error code from the core (errno, GetLastError).
std::string ErrorText(int error);

// Whether two device paths name the same device: Windows paths are the same
// whatever their letters' case.
bool SamePath(const std::string& a, const char* b);

// The host-specific steps of 'zorctl doctor'.
// Loads the host's HID support, saying so; false when it cannot.
bool DoctorInit();
// Where to look when no interface has the board's identity.
const char* NotFoundHint();
// Why an interface with the board's identity could not be opened, and
// the fix, as indented lines.
void ExplainRefusal(const zor::Examined& board);

}  // namespace zorctl::system
