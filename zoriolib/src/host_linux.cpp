// SPDX-License-Identifier: MIT
// Linux host: the interfaces are the hidraw nodes, listed and identified
// through sysfs before any is opened, so that a scan never opens other
// people's devices.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "host.h"
#include "sysfs.h"

namespace zor::host {
namespace {

// The longest a classic read waits for one report: a silent board must not
// hang the caller.
constexpr int64_t kReadBoundMs = 1000;

// How often a wait for another process's lock looks again.
constexpr uint32_t kLockPollMs = 2;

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
    int error = errno;
    close(fd);
    errno = error;
    return n;
}

// hidraw hands over one report per read, without the report id byte, since
// the board uses no numbered reports. Asking for exactly one report's
// length also keeps reports apart where the node is a stream.
constexpr size_t kReportBytes = 2;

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

Examined Examine(uint32_t index, const Identity& wanted)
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

bool Enumerate(void (*visit)(void*, const Listed&), void* context)
{
    DIR* dir = opendir(kClassDir);
    if (dir == nullptr) {
        // No hidraw driver loaded: no interfaces, which is not a failure.
        if (errno == ENOENT)
            return true;
        SetSystemError(errno);
        return false;
    }
    closedir(dir);
    IndexSet indexes;
    ListInterfaces(0, indexes);
    for (uint32_t index = 0; index < kMaxInterfaceIndex; ++index) {
        if (!indexes.has(index))
            continue;
        char node[sysfs::kNodePathSize];
        sysfs::NodePath(index, node);
        char location[sysfs::kLocationSize];
        Listed l{index, node, nullptr, false, {}, 0};
        errno = 0;
        l.identityKnown = sysfs::ReadIdentity(ReadAttribute, index, l.identity);
        if (!l.identityKnown)
            l.error = errno != 0 ? errno : EINVAL;
        // Only what a listing may show needs its place: a board, or what
        // cannot say whether it is one.
        const bool candidate = !l.identityKnown || l.identity.sameDevice(kBoardIdentity);
        if (candidate && sysfs::ReadLocation(ReadAttribute, index, location))
            l.location = location;
        visit(context, l);
    }
    return true;
}

int Open(const char* path, Io, intptr_t& handle)
{
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        SetSystemError(errno);
        return errno;
    }
    handle = fd;
    return 0;
}

void Close(intptr_t handle) { close(static_cast<int>(handle)); }

int OpenError(int error)
{
    return error == EACCES || error == EPERM ? ZOR_ERROR_ACCESS : ZOR_ERROR_IO;
}

// realpath() asks the kernel, which knows nothing of a path that only a
// preload (a test's faked /dev) gives meaning to; this walk uses lstat and
// readlink, which such a preload answers.
bool CanonicalPath(const char* path, char* out, size_t size)
{
    char rest[PATH_MAX];   // what is left to walk
    char done[PATH_MAX];   // walked, without a trailing '/'
    size_t length = 0;
    if (path[0] == '\0' || std::strlen(path) >= sizeof rest)
        return false;
    if (path[0] != '/') {
        if (getcwd(done, sizeof done) == nullptr)
            return false;
        length = std::strlen(done);
        if (length == 1)
            length = 0;  // "/"
    }
    std::strcpy(rest, path);
    int links = 0;
    size_t at = 0;
    while (rest[at] != '\0') {
        while (rest[at] == '/')
            ++at;
        size_t end = at;
        while (rest[end] != '\0' && rest[end] != '/')
            ++end;
        const size_t n = end - at;
        if (n == 0)
            break;
        if (n == 1 && rest[at] == '.') {
            at = end;
            continue;
        }
        if (n == 2 && rest[at] == '.' && rest[at + 1] == '.') {
            while (length > 0 && done[--length] != '/') {
            }
            at = end;
            continue;
        }
        if (length + 1 + n >= sizeof done)
            return false;
        const size_t before = length;
        done[length++] = '/';
        std::memcpy(done + length, rest + at, n);
        length += n;
        done[length] = '\0';
        at = end;
        struct stat st;
        if (lstat(done, &st) != 0 || !S_ISLNK(st.st_mode))
            continue;
        if (++links > 40)
            return false;
        char target[PATH_MAX];
        ssize_t t = readlink(done, target, sizeof target - 1);
        if (t <= 0)
            return false;
        target[t] = '\0';
        // The link's target, then what was left after the link.
        const size_t tail = std::strlen(rest + at);
        if (static_cast<size_t>(t) + 1 + tail >= sizeof rest)
            return false;
        std::memmove(rest + t + 1, rest + at, tail + 1);
        std::memcpy(rest, target, static_cast<size_t>(t));
        rest[t] = '/';
        at = 0;
        length = target[0] == '/' ? 0 : before;
    }
    if (length == 0)
        done[length++] = '/';
    done[length] = '\0';
    if (length + 1 > size)
        return false;
    std::memcpy(out, done, length + 1);
    return true;
}

bool SamePath(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

int Write(Io, intptr_t handle, const OutputReport& report, Deadline)
{
    ssize_t n;
    do
        n = write(static_cast<int>(handle), &report, sizeof report);
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof report))
        return 0;
    if (n >= 0) {
        SetSystemError(EIO);
        return ZOR_ERROR_IO;
    }
    SetSystemError(errno);
    return errno == ENODEV || errno == EIO || errno == EBADF || errno == EPIPE ? ZOR_ERROR_GONE : ZOR_ERROR_IO;
}

int64_t NowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SleepMs(uint32_t milliseconds)
{
    timespec left = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

namespace {

// poll's timeout for a wait that ends at `end`.
int WaitMs(int64_t end)
{
    if (end == kNoDeadline)
        return -1;
    const int64_t left = end - NowMs();
    return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace

ReadResult Read(Io io, intptr_t handle, InputReport& report, Deadline deadline)
{
    const int fd = static_cast<int>(handle);
    const int64_t now = NowMs();
    const int64_t end = io == Io::Classic && deadline - now >= kReadBoundMs ? now + kReadBoundMs : deadline;
    for (;;) {
        pollfd wait = {fd, POLLIN, 0};
        const int ready = poll(&wait, 1, WaitMs(end));
        // Interrupted, or woken before the end: the bound holds either way.
        const bool more = WaitMs(end) != 0;
        if (ready < 0) {
            if (errno == EINTR && more)
                continue;
            SetSystemError(errno);
            return errno == EINTR ? ReadResult::Silent : ReadResult::Failed;
        }
        if (ready == 0) {
            if (more)
                continue;
            return ReadResult::Silent;
        }
        if (!(wait.revents & POLLIN)) {
            SetSystemError(ENODEV);
            return ReadResult::Ended;  // hung up, or not an open descriptor
        }
        uint8_t bytes[kReportBytes];
        ssize_t n = read(fd, bytes, sizeof bytes);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            // Ready but nothing to take: the bound holds here too.
            if (more)
                continue;
            return ReadResult::Silent;
        }
        if (n == 0 || (n < 0 && (errno == EIO || errno == ENODEV || errno == EBADF))) {
            SetSystemError(n == 0 ? ENODEV : errno);
            return ReadResult::Ended;
        }
        if (n != static_cast<ssize_t>(sizeof bytes)) {
            SetSystemError(n < 0 ? errno : EIO);
            return ReadResult::Failed;
        }
        report = InputReport{0, bytes[0], bytes[1]};
        return ReadResult::Report;
    }
}

void Drop(Io, intptr_t handle, Dropped& dropped)
{
    const int fd = static_cast<int>(handle);
    // hidraw never queues more than 63; the bound only keeps a board that
    // sends faster than this reads from holding it here.
    for (int i = 0; i < 4 * kReadPollLimit; ++i) {
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, 0) != 1)
            break;
        if (!(ready.revents & POLLIN)) {
            dropped.ended = true;
            break;
        }
        uint8_t bytes[kReportBytes];
        ssize_t n = read(fd, bytes, sizeof bytes);
        if (n == static_cast<ssize_t>(sizeof bytes)) {
            dropped.took(InputReport{0, bytes[0], bytes[1]});
        } else if (n == 0 || (n < 0 && (errno == EIO || errno == ENODEV || errno == EBADF))) {
            dropped.ended = true;
            break;
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            break;
        }
    }
    if (dropped.ended)
        SetSystemError(ENODEV);
}

// ---- Locks

namespace {

pthread_mutex_t& Mutex(unsigned char* storage) { return *reinterpret_cast<pthread_mutex_t*>(storage); }

timespec ToTimespec(Deadline deadline)
{
    return timespec{static_cast<time_t>(deadline / 1000), static_cast<long>(deadline % 1000) * 1000000};
}

}  // namespace

static_assert(sizeof(pthread_mutex_t) <= sizeof(ThreadLock), "a mutex fits the lock's storage");

void ThreadLock::Init() { pthread_mutex_init(&Mutex(storage_), nullptr); }
void ThreadLock::Destroy() { pthread_mutex_destroy(&Mutex(storage_)); }

bool ThreadLock::Lock(Deadline deadline)
{
    if (deadline == kNoDeadline)
        return pthread_mutex_lock(&Mutex(storage_)) == 0;
    const timespec until = ToTimespec(deadline);
    return pthread_mutex_clocklock(&Mutex(storage_), CLOCK_MONOTONIC, &until) == 0;
}

void ThreadLock::Unlock() { pthread_mutex_unlock(&Mutex(storage_)); }

// flock locks belong to the open file description, so every process (and
// every handle) that opened the node contends for the same lock, and it goes
// with the descriptor if the process dies.
intptr_t OpenLock(intptr_t handle, const char*) { return handle; }

int TakeLock(intptr_t lock, Deadline deadline)
{
    for (;;) {
        if (flock(static_cast<int>(lock), LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            SetSystemError(errno);
            return ZOR_ERROR_IO;
        }
        const int64_t left = deadline == kNoDeadline ? kLockPollMs : deadline - NowMs();
        if (left <= 0) {
            SetSystemError(0);
            return ZOR_ERROR_BUSY;
        }
        SleepMs(left < kLockPollMs ? static_cast<uint32_t>(left) : kLockPollMs);
    }
}

void ReleaseLock(intptr_t lock) { flock(static_cast<int>(lock), LOCK_UN); }
void CloseLock(intptr_t) {}

int LastSystemError() { return errno; }

}  // namespace zor::host

namespace zor {
namespace {

// Initial-exec: the one word sits in the thread's static block, reached
// without the dynamic loader's help, so the library needs nothing but libc.
__attribute__((tls_model("initial-exec"))) thread_local int tSystemError;

}  // namespace

void SetSystemError(int error) { tSystemError = error; }
int SystemError() { return tSystemError; }

}  // namespace zor
