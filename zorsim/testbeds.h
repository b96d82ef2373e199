// SPDX-License-Identifier: MIT
// The testbed folders zorsim leaves in the temporary folder, and those of
// runs that died before they could remove theirs (SIGKILL).
#pragma once

#include <string>

namespace zorsim {

// Marks the testbed at `root` as this process's for as long as it lives: a
// lock file that a later zorsim finds free once its owner is gone,
// however it ended. Returns the descriptor that holds the lock; throws
// std::runtime_error when it cannot.
int ClaimTestbed(const std::string& root);

// Removes the testbeds beside `root` that this user's zorsim runs claimed
// and no longer hold. Testbeds of other programs and users stay.
void RemoveAbandonedTestbeds(const std::string& root);

}  // namespace zorsim
