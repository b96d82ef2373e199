// SPDX-License-Identifier: MIT
#include "zor/cli.h"

namespace zor::cli {

// A Windows program without a standard handle has no descriptor that a
// device open could take over, and no SIGPIPE to turn off.
void StartUp() {}

}  // namespace zor::cli
