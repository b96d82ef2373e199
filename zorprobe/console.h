// SPDX-License-Identifier: MIT
// The host-specific parts of zorprobe.
#pragma once

// Waits for one key press on the console, unechoed and without waiting for a
// line, and discards it; any key ends it, Ctrl-C included. When standard
// input is not a console, reads one byte instead; end of input ends the
// wait too.
void WaitForKey();

// After no board was found: one line on stderr for each interface with the
// board's identity that could not be opened, naming it, the reason and
// where to learn more.
void ExplainUnusableBoards();
