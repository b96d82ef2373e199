// SPDX-License-Identifier: MIT
// The Linux simulated host: a testbed with one hidraw node per interface,
// each served by a HidrawBoard.
#include "simboard/simulated_host.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>

#include "simboard/hidraw_board.h"
#include "simboard/testbed.h"

namespace simboard {

struct SimulatedHost::Impl {
    Testbed testbed;
    struct Node {
        std::string pty;  // the host side of the node
        dev_t device = 0; // and its device number, which outlives its name
        std::unique_ptr<HidrawBoard> board;
        int watch = -1;   // an inotify descriptor that sees each open of the pty
        mutable int opens = 0;
    };
    std::vector<Node> nodes;  // after the testbed: the boards go first

    ~Impl()
    {
        for (const Node& node : nodes)
            if (node.watch >= 0)
                close(node.watch);
    }

    HidrawBoard& board(size_t index) const
    {
        const Node& node = nodes.at(index);
        if (!node.board)
            throw std::logic_error("no board is served at index " + std::to_string(index));
        return *node.board;
    }
};

bool SimulatedHost::Offers(const Interface& i)
{
    if (!i.onLinux.present)
        return true;
    // The Windows-only faults, and the combinations the testbed cannot lay out.
    if (!(i.onWindows == WindowsSwitches{}))
        return false;
    if (!i.onLinux.usb)
        return i.opens && i.identityReadable;
    return i.opens || i.identityReadable;
}

SimulatedHost::SimulatedHost(const Layout& layout) : impl_(std::make_unique<Impl>())
{
    if (!Offers(layout))
        throw std::runtime_error("the Linux host cannot lay out one of these interfaces");
    impl_->nodes.resize(layout.size());
    for (unsigned n = 0; n < layout.size(); ++n) {
        const Interface& i = layout[n];
        int fd = -1;
        if (!i.onLinux.present)
            continue;
        if (!i.opens)
            impl_->testbed.addUnopenable(n, i.identity);
        else if (!i.onLinux.usb)
            fd = impl_->testbed.addNonUsbHid(n, i.identity.vendor, i.identity.product);
        else if (!i.identityReadable)
            fd = impl_->testbed.addUnidentifiedHid(n);
        else
            fd = impl_->testbed.addUsbHid(n, i.identity);
        if (fd < 0)
            continue;
        Impl::Node& node = impl_->nodes[n];
        char pty[PATH_MAX];
        if (ptsname_r(fd, pty, sizeof pty) != 0)
            throw std::runtime_error("the testbed's node " + path(n) + " is no pty");
        node.pty = pty;
        struct stat st;
        if (stat(pty, &st) != 0 || !S_ISCHR(st.st_mode))
            throw std::runtime_error("cannot look at " + node.pty);
        node.device = st.st_rdev;
        node.board = std::make_unique<HidrawBoard>(fd, i.board, Clock::now(), HidrawBoard::TrafficCallback{},
                                                   i.onLinux);
        // After the board's own open of it. Closes are watched too, only
        // so that successive opens are not merged into one event.
        node.watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (node.watch < 0 || inotify_add_watch(node.watch, node.pty.c_str(), IN_OPEN | IN_CLOSE) < 0)
            throw std::runtime_error("cannot watch " + node.pty + " for opens");
    }
}

SimulatedHost::~SimulatedHost() = default;

size_t SimulatedHost::size() const { return impl_->nodes.size(); }

std::string SimulatedHost::path(size_t index) const { return "/dev/hidraw" + std::to_string(index); }

void SimulatedHost::drive(size_t index, int port, int bit, bool level) { impl_->board(index).drive(port, bit, level); }

std::vector<OutputReport> SimulatedHost::received(size_t index) const { return impl_->board(index).received(); }

bool SimulatedHost::waitReceived(size_t index, size_t count, std::chrono::milliseconds timeout) const
{
    return impl_->board(index).waitForReceived(count, timeout);
}

uint64_t SimulatedHost::sent(size_t index) const { return impl_->board(index).sent(); }

// Every opener of a node shares its one queue.
int SimulatedHost::unread(size_t index, intptr_t) const { return impl_->board(index).pending(); }

void SimulatedHost::unplug(size_t index) { impl_->board(index).unplug(); }

int SimulatedHost::openCount(size_t index) const
{
    const Impl::Node& node = impl_->nodes.at(index);
    if (node.pty.empty())
        return 0;
    // The library opens the node in this process, so /proc shows each
    // handle, by device number even once the node is gone; the board's own,
    // for counting what waits, is left out.
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    while (const dirent* entry = readdir(dir)) {
        struct stat st;
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (stat(link.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == node.device)
            ++count;
    }
    closedir(dir);
    return count - 1;
}

bool SimulatedHost::waitOpenCount(size_t index, int count, std::chrono::milliseconds timeout) const
{
    return WaitUntil(timeout, [&] { return openCount(index) == count; });
}

int SimulatedHost::opens(size_t index) const
{
    const Impl::Node& node = impl_->nodes.at(index);
    if (node.watch < 0)
        return 0;
    alignas(inotify_event) char events[4096];
    ssize_t n;
    while ((n = read(node.watch, events, sizeof events)) > 0) {
        for (char* at = events; at < events + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(at);
            if (e->mask & IN_OPEN)
                ++node.opens;
            at += sizeof(inotify_event) + e->len;
        }
    }
    return node.opens;
}

bool SimulatedHost::waitOpens(size_t index, int count, std::chrono::milliseconds timeout) const
{
    return WaitUntil(timeout, [&] { return opens(index) == count; });
}

}  // namespace simboard
