// SPDX-License-Identifier: MIT
#include "run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zorsim {
namespace {

// The child runs between fork and exec in a copy of a process with threads,
// whose locks may have been held at the fork; umockdev's preload wraps
// close() and write() with locks of its own, so these go straight to the
// kernel.

// Closes [first, last].
void CloseRange(unsigned first, unsigned last)
{
    if (first > last)
        return;
#ifdef SYS_close_range
    if (syscall(SYS_close_range, first, last, 0) == 0)
        return;
#endif
    // Kernels before 5.9: one at a time, up to the limit on descriptors.
    rlimit limit;
    unsigned end = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                       ? static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, 1u << 20))
                       : 1u << 16;
    for (unsigned fd = first; fd <= last && fd < end; ++fd)
        syscall(SYS_close, fd);
}

[[noreturn]] void ExecChild(char* const* command, const Inheritance& inheritance, pid_t parent, int report)
{
    // zorsim may already be gone, before the death signal was asked for.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        _exit(kSetupError);
    sigaction(SIGPIPE, &inheritance.pipeAction, nullptr);
    sigprocmask(SIG_SETMASK, &inheritance.mask, nullptr);
    // Everything of zorsim's goes: pty masters, sockets, the lock, the
    // board's spare descriptors. What zorsim inherited is passed on.
    unsigned next = 3;
    auto keep = [&](int fd) {
        if (fd < static_cast<int>(next))
            return;
        CloseRange(next, static_cast<unsigned>(fd) - 1);
        next = static_cast<unsigned>(fd) + 1;
    };
    for (int fd : inheritance.descriptors) {
        if (fd > report && report >= static_cast<int>(next))
            keep(report);
        keep(fd);
    }
    keep(report);
    CloseRange(next, UINT_MAX);

    execvp(command[0], command);
    int error = errno;
    syscall(SYS_write, report, &error, sizeof error);
    _exit(kNotFound);
}

}  // namespace

Inheritance Inheritance::Take(const struct sigaction& pipeAction)
{
    Inheritance taken;
    taken.pipeAction = pipeAction;
    sigprocmask(SIG_SETMASK, nullptr, &taken.mask);
    // The listing's own descriptor is among those listed, and closed by
    // the time COMMAND starts: it is left out by being shut.
    if (DIR* dir = opendir("/proc/self/fd")) {
        int own = dirfd(dir);
        while (const dirent* entry = readdir(dir)) {
            char* end;
            long fd = std::strtol(entry->d_name, &end, 10);
            if (*end == '\0' && end != entry->d_name && fd > 2 && fd != own)
                taken.descriptors.push_back(static_cast<int>(fd));
        }
        closedir(dir);
    }
    std::sort(taken.descriptors.begin(), taken.descriptors.end());
    return taken;
}

int Start(char* const* command, const Inheritance& inheritance, pid_t* child)
{
    // The child's exec either succeeds, closing this pipe, or writes errno.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "zorsim: cannot run '%s': %s\n", command[0], std::strerror(errno));
        return kSetupError;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0)
        ExecChild(command, inheritance, parent, report[1]);
    int forkError = errno;
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        std::fprintf(stderr, "zorsim: cannot run '%s': %s\n", command[0], std::strerror(forkError));
        return kSetupError;
    }
    int error = 0;
    ssize_t n;
    do
        n = read(report[0], &error, sizeof error);
    while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n <= 0) {
        *child = pid;
        return 0;
    }
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    std::fprintf(stderr, "zorsim: cannot run '%s': %s\n", command[0], std::strerror(error));
    return error == ENOENT || error == ENOTDIR ? kNotFound : kCannotRun;
}

}  // namespace zorsim
