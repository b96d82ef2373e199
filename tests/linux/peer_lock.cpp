// SPDX-License-Identifier: MIT
// The board's lock between processes on Linux: an exclusive flock() on the node, as zor.h documents it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "../cases/peer_lock.h"

namespace cases {

HeldLock::HeldLock(const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    handle_ = fd;
    held_ = flock(fd, LOCK_EX) == 0;
}

HeldLock::~HeldLock()
{
    if (handle_ >= 0)
        close(static_cast<int>(handle_));
}

}  // namespace cases
