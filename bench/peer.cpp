// SPDX-License-Identifier: MIT
#include "peer.h"

#ifdef ZOR_BENCH_HIDAPI

#include <hidapi/hidapi.h>
#include <linux/hidraw.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>

#include "replica.h"

// On a real machine the kernel gives hidapi two answers that the replica
// cannot: libudev takes a device directory only when it is on sysfs (the
// replica's is tmpfs), and hidapi's open asks the node for its report
// descriptor's size (the replica's node is a file). The benchmark defines
// fstatfs64 and ioctl, which the dynamic linker binds ahead of libc's for
// every library in the process. Each still makes its real system call, so
// the peer pays what the kernel would charge; only those two answers change.

namespace {
unsigned long gStandInCalls;
}

extern "C" int fstatfs64(int fd, struct statfs64* buf) noexcept
{
    ++gStandInCalls;
    long result = syscall(SYS_fstatfs, fd, buf);
    if (result == 0 && buf->f_type == TMPFS_MAGIC)
        buf->f_type = SYSFS_MAGIC;
    return static_cast<int>(result);
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    ++gStandInCalls;
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (request == HIDIOCGRDESCSIZE) {
        int queued;
        if (syscall(SYS_ioctl, fd, FIONREAD, &queued) != 0)
            return -1;
        *static_cast<int*>(arg) = static_cast<int>(bench::kReportDescriptor.size());
        return 0;
    }
    return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}

namespace bench {

int PeerOpenBoard()
{
    hid_device_info* list = hid_enumerate(0xFF00, 0xFF00);
    hid_device* device = list != nullptr ? hid_open_path(list->path) : nullptr;
    hid_free_enumeration(list);
    if (device == nullptr)
        return 0;
    hid_close(device);
    return 1;
}

int PeerListBoards()
{
    hid_device_info* list = hid_enumerate(0xFF00, 0xFF00);
    const int found = list != nullptr;
    hid_free_enumeration(list);
    return found;
}

bool PeerAvailable() { return true; }
unsigned long PeerStandInCalls() { return gStandInCalls; }
}  // namespace bench

#else

namespace bench {
int PeerOpenBoard() { return 0; }
int PeerListBoards() { return 0; }
bool PeerAvailable() { return false; }
unsigned long PeerStandInCalls() { return 0; }
}  // namespace bench

#endif

extern "C" __attribute__((noinline)) int zor_bench_hidapi() { return bench::PeerOpenBoard(); }
extern "C" __attribute__((noinline)) int zor_bench_hidapi_list() { return bench::PeerListBoards(); }
