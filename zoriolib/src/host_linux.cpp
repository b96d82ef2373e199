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

constexpr char kClassDir[] = "/sys/class/hidraw/";
constexpr char kNodeName[] = "hidraw";

// "hidrawN" names a node when N is a plain decimal below 256.
bool ParseNodeName(const char* name, uint32_t& index)
{
    if (std::strncmp(name, kNodeName, sizeof kNodeName - 1) != 0)
        return false;
    const char* digits = name + sizeof kNodeName - 1;
    uint32_t value = 0;
    size_t count = 0;
    for (; digits[count] != '\0'; ++count) {
        if (digits[count] < '0' || digits[count] > '9' || count == 3)
            return false;
        value = value * 10 + static_cast<uint32_t>(digits[count] - '0');
    }
    if (count == 0 || (count > 1 && digits[0] == '0') || value >= kMaxInterfaceIndex)
        return false;
    index = value;
    return true;
}

// A small text buffer for paths built without snprintf.
struct Path {
    char text[96];
    size_t length = 0;

    Path& operator<<(const char* s)
    {
        size_t n = std::strlen(s);
        if (length + n < sizeof text) {
            std::memcpy(text + length, s, n);
            length += n;
        }
        text[length] = '\0';
        return *this;
    }
    Path& operator<<(uint32_t value)
    {
        char digits[11];
        size_t n = 0;
        do
            digits[n++] = static_cast<char>('0' + value % 10);
        while ((value /= 10) != 0);
        while (n > 0 && length + 1 < sizeof text)
            text[length++] = digits[--n];
        text[length] = '\0';
        return *this;
    }
};

// A sysfs attribute, whole, in one read. Returns its length, or -1.
ssize_t ReadAttribute(const char* path, char* text, size_t size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n;
    do
        n = read(fd, text, size);
    while (n < 0 && errno == EINTR);
    close(fd);
    return n;
}

// The identity sysfs gives the node, without opening it. A device that is
// not on USB, or has no USB device above it (uhid), has no release: 0.
bool ReadIdentity(uint32_t index, Identity& identity)
{
    char text[4096];
    Path uevent;
    uevent << kClassDir << kNodeName << index << "/device/uevent";
    ssize_t n = ReadAttribute(uevent.text, text, sizeof text);
    sysfs::HidId id;
    if (n <= 0 || !sysfs::ParseHidId(text, static_cast<size_t>(n), id))
        return false;
    identity = Identity{static_cast<uint16_t>(id.vendor), static_cast<uint16_t>(id.product), 0};
    // The release is read only where it could make the board: a Bluetooth
    // device behind a USB dongle must not get the dongle's.
    if (id.bus == sysfs::kBusUsb && identity.vendor == kBoardIdentity.vendor &&
        identity.product == kBoardIdentity.product) {
        // The hid device's parent is the USB interface, and its parent the
        // USB device.
        Path release;
        release << kClassDir << kNodeName << index << "/device/../../bcdDevice";
        n = ReadAttribute(release.text, text, sizeof text);
        uint16_t bcd;
        if (n > 0 && sysfs::ParseHex16(text, static_cast<size_t>(n), bcd))
            identity.release = bcd;
    }
    return true;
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
        if (ParseNodeName(entry->d_name, index) && index >= start)
            indexes.add(index);
    }
    closedir(dir);
}

Examined Examine(uint32_t index, const Identity& wanted, Purpose)
{
    Examined e;
    e.index = index;
    Path node;
    node << "/dev/" << kNodeName << index;
    Detail detail = Detail::ForPath(node.text, static_cast<uint32_t>(node.length));
    if (!detail) {
        e.outcome = Outcome::NoPath;
        return e;
    }
    e.identityKnown = ReadIdentity(index, e.identity);
    if (e.identityKnown && e.identity != wanted) {
        e.outcome = Outcome::Other;
        e.device = Device(Device::kNoHandle, std::move(detail));
        return e;
    }
    int fd = open(node.text, O_RDWR | O_CLOEXEC);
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
