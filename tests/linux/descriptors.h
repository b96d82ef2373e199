// SPDX-License-Identifier: MIT
// Counting this process's descriptors, to see what the library leaves open.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace linuxtest {

// Only files and devices, which is all the library opens: umockdev's preload
// and its in-process server open and close sockets, pipes and event
// descriptors of their own on their own schedule, and a simulated host
// watches its nodes with inotify.
inline int OpenFdCount()
{
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        char target[64];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target);
        std::string name(target, n > 0 ? static_cast<size_t>(n) : 0);
        if (n > 0 && name[0] == '/')
            ++count;
    }
    closedir(dir);
    return count;
}

inline bool IsOpenFd(intptr_t fd) { return fcntl(static_cast<int>(fd), F_GETFD) != -1; }

}  // namespace linuxtest
