// SPDX-License-Identifier: MIT
#pragma once

// Waits for one key press on the console, unechoed and without waiting for a
// line, and discards it. When standard input is not a console, reads one byte
// instead; end of input ends the wait too.
void WaitForKey();
