// SPDX-License-Identifier: MIT
#include "zor/cli.h"

namespace zor::cli {

// A Windows program without a standard handle has no descriptor that a
// device open could take over, and no SIGPIPE to turn off.
void StartUp() {}

// Not told on Windows: a closed pipe shows at the next write.
bool OutputGone() { return false; }

}  // namespace zor::cli
