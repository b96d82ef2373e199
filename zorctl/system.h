// SPDX-License-Identifier: MIT
// zorctl's host-specific parts; one file per host implements them.
#pragma once

#include <string>

#include "zor.h"

namespace zorctl::system {

// What ends a run early without ending the program at once: a flag is set
// instead, and Pause returns. Interrupt: Ctrl-C (SIGINT; on Windows Ctrl-C
// and Ctrl-Break). Ending: also SIGTERM and SIGHUP, for a command that must
// undo what it did before it ends.
enum class Catch { Interrupt, Ending };
void CatchSignals(Catch which);
bool Interrupted();
// Ends the program as the caught signal would have ended it (Windows: as a
// console's Ctrl-C does). Returns only when none was caught.
void EndAsInterrupted();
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
