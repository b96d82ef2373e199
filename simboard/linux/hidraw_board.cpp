// SPDX-License-Identifier: MIT
#include "simboard/hidraw_board.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "simboard/host_queue.h"
#include "simboard/schedule.h"

namespace simboard {
namespace {

// hidraw hands over [command, value]: the report id is not delivered.
constexpr int kReportBytes = 2;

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

struct HidrawBoard::Impl : Stream {
    using Callback = std::function<void(const Traffic&)>;

    Impl(int fd, Behaviour behaviour, Clock::time_point start, TrafficCallback callback, int queueLimit)
        : master(fd),
          outbox(firmware, behaviour, start),
          schedule(behaviour, start),
          queue(kReportBytes, queueLimit),
          traffic(callback ? std::make_shared<const TrafficCallback>(std::move(callback)) : nullptr)
    {
        for (const PinLevel& p : behaviour.pins)
            firmware.drive(p.port, p.bit, p.level);
        char path[PATH_MAX];
        if (ptsname_r(master, path, sizeof path) != 0)
            throw std::runtime_error("the board's descriptor is not a pty master");
        // Only for counting what waits for the host; never read from.
        slave = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0)
            throw std::runtime_error(std::string("cannot open the host side ") + path);
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            close(slave);
            throw std::runtime_error("cannot create an eventfd");
        }
        thread = std::thread([this] { Run(); });
    }

    ~Impl() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        Wake();
        thread.join();
        close(wake);
        close(slave);
    }

    void Wake()
    {
        uint64_t one = 1;
        ssize_t n = ::write(wake, &one, sizeof one);
        (void)n;  // a full counter still wakes the thread
    }

    // Stream, called on the board's thread with the lock held.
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

    // A cut report is alone in the queue, so it counts as one.
    int Pending() const { return (QueuedBytes(slave) + 1) / kReportBytes; }

    // Called with the lock held.
    void HangUpIfDue()
    {
        if (hungUp || !outbox.unplugDue())
            return;
        // The testbed closes this descriptor number later, so it is replaced
        // rather than closed; that still closes the master.
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, master);
            close(null);
        }
        hungUp = true;
        changed.notify_all();
    }

    void Notify(const std::vector<Traffic>& events, const std::shared_ptr<const Callback>& callback)
    {
        if (callback)
            for (const Traffic& t : events)
                (*callback)(t);
    }

    // One step: hang up or send what is due, and say when to come back;
    // nothing once the board is to stop.
    std::optional<Clock::time_point> Step(std::vector<Traffic>& events, std::shared_ptr<const Callback>& callback)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stop)
            return std::nullopt;
        callback = traffic;
        Clock::time_point now = Clock::now();
        if (schedule.advance(firmware, now))
            outbox.unplug();
        HangUpIfDue();
        if (hungUp)
            return Clock::time_point::max();
        if (!masterOpen)
            return schedule.next();
        Turn turn = TakeTurn(outbox, queue, *this, now);
        for (const Outgoing& r : turn.wrote)
            events.push_back(Traffic{false, {0, r.report.command, r.report.value}, r.answer});
        HangUpIfDue();
        return std::min(turn.wakeAt, schedule.next());
    }

    // Waits for the host, a wake-up or `until`, and takes what the host wrote.
    void Wait(Clock::time_point until)
    {
        timespec timeout;
        timespec* bound = nullptr;
        if (until != Clock::time_point::max()) {
            timeout = ToTimespec(until - Clock::now());
            bound = &timeout;
        }
        bool listening = masterOpen && !hungUp;
        pollfd fds[2] = {{wake, POLLIN, 0}, {master, POLLIN, 0}};
        if (ppoll(fds, listening ? 2 : 1, bound, nullptr) < 0)
            return;  // EINTR: the next turn starts over
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            ssize_t n = read(wake, &count, sizeof count);
            (void)n;
        }
        if (!listening)
            return;
        if (fds[1].revents & POLLIN)
            TakeInput();
        else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))
            masterOpen = false;
    }

    // Reads what the host wrote, once; the master has input waiting.
    void TakeInput()
    {
        uint8_t bytes[256];
        ssize_t n = read(master, bytes, sizeof bytes);
        if (n > 0) {
            std::vector<Traffic> events;
            std::shared_ptr<const Callback> callback;
            {
                std::lock_guard<std::mutex> lock(mutex);
                assembler.feed(bytes, static_cast<size_t>(n), [&](const OutputReport& r) {
                    events.push_back(Traffic{true, {r.reportId, r.command, r.argument}, false});
                    outbox.receive(r);
                });
                changed.notify_all();
                callback = traffic;
            }
            Notify(events, callback);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            masterOpen = false;  // nothing more can come; do not spin on it
        }
    }

    // A host that wrote and then ended right away may have left reports on
    // their way: polling the master waits for them to land, so that the
    // board takes (and traces) everything it was sent before it stops.
    void TakeLastInput()
    {
        pollfd p = {master, POLLIN, 0};
        while (masterOpen && !hungUp && poll(&p, 1, 0) == 1 && (p.revents & POLLIN))
            TakeInput();
    }

    void Run()
    {
        for (;;) {
            std::vector<Traffic> events;
            std::shared_ptr<const Callback> callback;
            std::optional<Clock::time_point> until = Step(events, callback);
            if (!until) {
                TakeLastInput();
                return;
            }
            Notify(events, callback);
            Wait(*until);
        }
    }

    const int master;
    int slave = -1;
    int wake = -1;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;  // output reports arrived, or hung up
    Firmware firmware;
    Outbox outbox;
    Schedule schedule;
    HostQueue queue;
    bool hungUp = false;
    bool stop = false;
    std::shared_ptr<const Callback> traffic;

    // The board thread's own.
    ReportAssembler assembler;
    bool masterOpen = true;
    std::thread thread;
};

HidrawBoard::HidrawBoard(int fd, Behaviour behaviour, Clock::time_point start, TrafficCallback traffic,
                         int queueLimit)
    : impl_(std::make_unique<Impl>(fd, std::move(behaviour), start, std::move(traffic), queueLimit))
{
}

HidrawBoard::~HidrawBoard() = default;

void HidrawBoard::drive(int port, int bit, bool level)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->firmware.drive(port, bit, level);
}

std::vector<OutputReport> HidrawBoard::received() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->firmware.received();
}

bool HidrawBoard::waitForReceived(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->firmware.receivedCount() >= count; });
}

void HidrawBoard::unplug()
{
    std::unique_lock<std::mutex> lock(impl_->mutex);
    impl_->outbox.unplug();
    impl_->Wake();
    // The board thread hangs up; waiting for it there would deadlock.
    if (std::this_thread::get_id() != impl_->thread.get_id())
        impl_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return impl_->hungUp; });
}

uint64_t HidrawBoard::sent() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->outbox.sentCount();
}

int HidrawBoard::pending() const { return impl_->Pending(); }

uint64_t HidrawBoard::dropped() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->outbox.dropped();
}

void HidrawBoard::onTraffic(TrafficCallback callback)
{
    auto shared = callback ? std::make_shared<const Impl::Callback>(std::move(callback)) : nullptr;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->traffic = std::move(shared);
}

}  // namespace simboard
