// SPDX-License-Identifier: MIT
#include "testbeds.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace zorsim {
namespace {

const char kLock[] = "zorsim.lock";
// umockdev's name for its testbed folders.
const char kPrefix[] = "umockdev.";

int RemoveOne(const char* path, const struct stat*, int, FTW*)
{
    ::remove(path);
    return 0;  // whatever cannot go, the rest still does
}

}  // namespace

int ClaimTestbed(const std::string& root)
{
    // Locked before it takes its name, so that a sweeper never finds the
    // lock free while its owner lives.
    std::string fresh = root + "/" + kLock + ".new";
    int fd = open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || rename(fresh.c_str(), (root + "/" + kLock).c_str()) != 0) {
        std::string reason = std::strerror(errno);
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("cannot claim the testbed " + root + ": " + reason);
    }
    return fd;
}

void RemoveAbandonedTestbeds(const std::string& root)
{
    size_t slash = root.rfind('/');
    if (slash == std::string::npos)
        return;
    std::string parent = root.substr(0, slash == 0 ? 1 : slash);
    DIR* dir = opendir(parent.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, kPrefix, sizeof kPrefix - 1) != 0)
            continue;
        std::string path = parent + "/" + entry->d_name;
        struct stat st;
        if (path == root || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            continue;
        int fd = open((path + "/" + kLock).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;  // not zorsim's, or not claimed yet
        // A live owner holds the lock; the kernel lets go of a dead one's.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
        close(fd);
    }
    closedir(dir);
}

}  // namespace zorsim
