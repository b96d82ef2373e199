// SPDX-License-Identifier: MIT
#include "simboard/hidraw_board.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "simboard/host_queue.h"

namespace simboard {
namespace {

// hidraw hands over [command, value]: the report id is not delivered.
constexpr int kReportBytes = 2;
// How soon to look again while a script report waits: the host's reads
// leave no trace on the board's side of the pty.
constexpr auto kRoomPoll = std::chrono::microseconds(150);

// umockdev's preload takes over ioctl() and refuses it on the pty; the
// kernel answers the raw call.
int QueuedBytes(int fd)
{
    int n = 0;
    if (syscall(SYS_ioctl, fd, FIONREAD, &n) != 0)
        return 0;
    return n;
}

timespec ToTimespec(Clock::duration d)
{
    if (d < Clock::duration::zero())
        d = Clock::duration::zero();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

}  // namespace

// The node's pty, as the board's transport and as the stream its HostQueue
// looks into.
struct HidrawBoard::Node : Transport, Stream {
    Node(int fd, const LinuxSwitches& node)
        : master(fd), queue(kReportBytes, kQueueLimit, node.oneReportPerRead)
    {
        char path[PATH_MAX];
        if (ptsname_r(master, path, sizeof path) != 0)
            throw std::runtime_error("the board's descriptor is not a pty master");
        // Only for counting what waits for the host; never read from.
        slave = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0)
            throw std::runtime_error(std::string("cannot open the host side ") + path);
        wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0) {
            close(slave);
            throw std::runtime_error("cannot create an eventfd");
        }
    }

    ~Node() override
    {
        close(wakeFd);
        close(slave);
    }

    // Transport, on the board's thread.
    bool hasRoom(const Outgoing& report, bool, Clock::time_point now) override
    {
        return masterOpen && queue.hasRoom(report.cut, now, *this);
    }

    bool send(const Outgoing& report, Clock::time_point now) override
    {
        if (!write(report))
            return false;
        queue.wrote(report, now);
        return true;
    }

    void hangUp() override
    {
        // The testbed closes this descriptor number later, so it is replaced
        // rather than closed; that still closes the master.
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, master);
            close(null);
        }
        hungUp = true;
    }

    void wait(Clock::time_point until, Receiver& board) override
    {
        timespec timeout;
        timespec* bound = nullptr;
        if (until != Clock::time_point::max()) {
            timeout = ToTimespec(until - Clock::now());
            bound = &timeout;
        }
        bool listening = masterOpen && !hungUp;
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {master, POLLIN, 0}};
        if (ppoll(fds, listening ? 2 : 1, bound, nullptr) < 0)
            return;  // EINTR: the next turn starts over
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            ssize_t n = read(wakeFd, &count, sizeof count);
            (void)n;
        }
        if (!listening)
            return;
        if (fds[1].revents & POLLIN)
            TakeInput(board);
        else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))
            masterOpen = false;
    }

    void wake() override
    {
        uint64_t one = 1;
        ssize_t n = ::write(wakeFd, &one, sizeof one);
        (void)n;  // a full counter still wakes the thread
    }

    Clock::duration roomPoll() const override { return kRoomPoll; }

    // A host that wrote and then ended right away may have left reports on
    // their way: polling the master waits for them to land, so that the
    // board takes (and traces) everything it was sent before it stops.
    void finish(Receiver& board) override
    {
        pollfd p = {master, POLLIN, 0};
        while (masterOpen && !hungUp && poll(&p, 1, 0) == 1 && (p.revents & POLLIN))
            TakeInput(board);
    }

    // Stream, for the queue.
    bool write(const Outgoing& r) override
    {
        const uint8_t bytes[kReportBytes] = {r.report.command, r.report.value};
        const size_t length = r.cut ? kReportBytes - 1 : kReportBytes;
        ssize_t n;
        do
            n = ::write(master, bytes, length);
        while (n < 0 && errno == EINTR);
        return n == static_cast<ssize_t>(length);
    }

    int queued() override { return QueuedBytes(slave); }

    int queuedAfterFlush() override
    {
        // Polling an empty tty waits for the worker to move what is on its
        // way to it.
        pollfd p = {slave, POLLIN, 0};
        poll(&p, 1, 0);
        return QueuedBytes(slave);
    }

    // Reads what the host wrote, once; the master has input waiting.
    void TakeInput(Receiver& board)
    {
        uint8_t bytes[256];
        ssize_t n = read(master, bytes, sizeof bytes);
        if (n > 0)
            assembler.feed(bytes, static_cast<size_t>(n), [&](const OutputReport& r) { board.receive(r); });
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            masterOpen = false;  // nothing more can come; do not spin on it
    }

    // A cut report is alone in the queue, so it counts as one.
    int Pending() const { return (QueuedBytes(slave) + 1) / kReportBytes; }

    const int master;
    int slave = -1;
    int wakeFd = -1;
    // The board thread's own.
    HostQueue queue;
    ReportAssembler assembler;
    bool masterOpen = true;
    bool hungUp = false;
};

HidrawBoard::HidrawBoard(int fd, const Behaviour& behaviour, Clock::time_point start, TrafficCallback traffic,
                         LinuxSwitches node)
    : node_(std::make_unique<Node>(fd, node)),
      loop_(std::make_unique<BoardLoop>(*node_, behaviour, start, std::move(traffic)))
{
}

HidrawBoard::~HidrawBoard() = default;

void HidrawBoard::drive(int port, int bit, bool level) { loop_->drive(port, bit, level); }

std::vector<OutputReport> HidrawBoard::received() const { return loop_->received(); }

bool HidrawBoard::waitForReceived(size_t count, std::chrono::milliseconds timeout) const
{
    return loop_->waitForReceived(count, timeout);
}

void HidrawBoard::unplug() { loop_->unplug(); }

bool HidrawBoard::hungUp() const { return loop_->hungUp(); }

uint64_t HidrawBoard::sent() const { return loop_->sent(); }

int HidrawBoard::pending() const { return node_->Pending(); }

uint64_t HidrawBoard::dropped() const { return loop_->dropped(); }

void HidrawBoard::onTraffic(TrafficCallback callback) { loop_->onTraffic(std::move(callback)); }

}  // namespace simboard
