// SPDX-License-Identifier: MIT
// zorctl's host-specific parts; one file per host implements them.
#pragma once

#include <string>

#include "zor.h"

namespace zorctl::system {

// Ctrl-C (SIGINT) sets a flag instead of ending the program.
void CatchInterrupt();
bool Interrupted();
// Sleeps, returning early once interrupted.
void Pause(unsigned milliseconds);

double MonotonicSeconds();

// The system's text for an error code from the core (errno, GetLastError).
std::string ErrorText(int error);

// The host-specific steps of 'zorctl doctor'.
// What the host's HID support is, said before the listing.
void DoctorIntroduce();
// What to do when the host's HID support cannot be loaded.
const char* UnavailableHint();
// Where to look when no interface has the board's identity.
const char* NotFoundHint();
// Why a board could not be opened, and the fix, as indented lines.
void ExplainRefusal(const zor_board_info& board);

}  // namespace zorctl::system
