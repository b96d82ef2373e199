// SPDX-License-Identifier: MIT
// Linux host: the interfaces are the hidraw nodes, listed and identified
// through sysfs before any is opened, so that a scan never opens other
// people's devices.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host.h"
#include "sysfs.h"

namespace zor::host {
namespace {

// The longest wait for one report: a silent board must not hang the caller.
constexpr int64_t kReadBoundMs = 1000;

constexpr char kClassDir[] = "/sys/class/hidraw";

ssize_t ReadAttribute(const char* path, char* text, size_t size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // sysfs hands over a whole attribute in one read.
    ssize_t n;
    do
        n = read(fd, text, size);
    while (n < 0 && errno == EINTR);
    close(fd);
    return n;
}

}  // namespace

bool Init() { return true; }

void ListInterfaces(uint32_t start, IndexSet& indexes)
{
    DIR* dir = opendir(kClassDir);
    if (dir == nullptr)
        return;
    while (const dirent* entry = readdir(dir)) {
        uint32_t index;
        if (sysfs::ParseNodeName(entry->d_name, index) && index >= start)
            indexes.add(index);
    }
    closedir(dir);
}

Examined Examine(uint32_t index, const Identity& wanted, Purpose)
{
    Examined e;
    e.index = index;
    char node[sysfs::kNodePathSize];
    Detail detail = Detail::ForPath(node, sysfs::NodePath(index, node));
    if (!detail) {
        e.outcome = Outcome::NoPath;
        return e;
    }
    e.identityKnown = sysfs::ReadIdentity(ReadAttribute, index, e.identity);
    if (e.identityKnown && e.identity != wanted) {
        e.outcome = Outcome::Other;
        e.device = Device(Device::kNoHandle, std::move(detail));
        return e;
    }
    int fd = open(node, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        e.error = errno;
        e.outcome = Outcome::CannotOpen;
        e.device = Device(Device::kNoHandle, std::move(detail));
        return e;
    }
    e.device = Device(fd, std::move(detail));
    if (!e.identityKnown) {
        e.device.Close();
        e.outcome = Outcome::Unidentified;
        return e;
    }
    e.outcome = Outcome::Opened;
    return e;
}

void Close(intptr_t handle) { close(static_cast<int>(handle)); }

void Drop(intptr_t handle)
{
    const int fd = static_cast<int>(handle);
    // hidraw never queues more than 63; the bound only keeps a board that
    // sends faster than this reads from holding it here.
    for (int i = 0; i < 4 * kReadPollLimit; ++i) {
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, 0) != 1 || !(ready.revents & POLLIN))
            return;
        uint8_t bytes[2];
        if (read(fd, bytes, sizeof bytes) <= 0 && errno != EINTR)
            return;
    }
}

bool Write(intptr_t handle, const OutputReport& report)
{
    ssize_t n;
    do
        n = write(static_cast<int>(handle), &report, sizeof report);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof report);
}

int64_t NowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// hidraw hands over one report per read, without the report id byte, since
// the board uses no numbered reports. Asking for exactly one report's
// length also keeps reports apart where the node is a stream.
ReadResult Read(intptr_t handle, InputReport& report, Deadline deadline)
{
    const int fd = static_cast<int>(handle);
    const int64_t now = NowMs();
    const int64_t end = deadline - now < kReadBoundMs ? deadline : now + kReadBoundMs;
    for (;;) {
        const int64_t left = end - NowMs();
        pollfd wait = {fd, POLLIN, 0};
        int ready = poll(&wait, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0) {
            if (errno == EINTR && left > 0)
                continue;
            return errno == EINTR ? ReadResult::Silent : ReadResult::Failed;
        }
        if (ready == 0)
            return ReadResult::Silent;
        if (!(wait.revents & POLLIN))
            return ReadResult::Ended;  // hung up, or not an open descriptor

        uint8_t bytes[2];
        ssize_t n = read(fd, bytes, sizeof bytes);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            // Ready but nothing to take: the bound holds here too.
            if (left > 0)
                continue;
            return ReadResult::Silent;
        }
        if (n == 0 || (n < 0 && (errno == EIO || errno == ENODEV || errno == EBADF)))
            return ReadResult::Ended;
        if (n != static_cast<ssize_t>(sizeof bytes))
            return ReadResult::Failed;
        report = InputReport{0, bytes[0], bytes[1]};
        return ReadResult::Report;
    }
}

}  // namespace zor::host
