// SPDX-License-Identifier: MIT
#include "board.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace zorkernel {

using simboard::Clock;

// f_hid's node as the board's transport: a nonblocking write when the
// endpoint is free, POLLOUT once the host's controller took it.
struct GadgetBoard::Endpoint : simboard::Transport {
    explicit Endpoint(const std::string& hidg)
    {
        // Writes must never block: f_hid holds a write until the host reads
        // the report, and the host may never do so.
        fd = open(hidg.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error("cannot open " + hidg);
        wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0) {
            close(fd);
            throw std::runtime_error("cannot create an eventfd");
        }
    }

    ~Endpoint() override
    {
        close(wakeFd);
        close(fd);
    }

    // The board is hardware of its own and answers at once. Without a
    // SET_REPORT read promptly, f_hid refuses the next one, which under
    // emulation can come before an ordinary thread is scheduled again.
    void started() override
    {
        sched_param priority{};
        priority.sched_priority = sched_get_priority_min(SCHED_FIFO) + 1;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
    }

    bool hasRoom(const simboard::Outgoing&, bool, Clock::time_point) override { return !inFlight && !gone; }

    bool send(const simboard::Outgoing& r, Clock::time_point) override
    {
        uint8_t bytes[2] = {r.report.command, r.report.value};
        ssize_t n = write(fd, bytes, r.cut ? 1 : 2);
        if (n > 0) {
            inFlight = true;
            return true;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            gone = true;  // unplugged: nothing more can be sent
        return false;
    }

    // The board stops sending; it still takes what the host writes.
    void hangUp() override { gone = true; }

    void wait(Clock::time_point until, simboard::Receiver& board) override
    {
        int timeout = -1;
        if (until != Clock::time_point::max()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            timeout = left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
        }
        short events = reading ? POLLIN : 0;
        if (inFlight && !gone)
            events |= POLLOUT;
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {fd, events, 0}};
        if (poll(fds, events ? 2 : 1, timeout) < 0)
            return;  // EINTR
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            ssize_t n = read(wakeFd, &count, sizeof count);
            (void)n;
        }
        if (fds[1].revents & POLLIN) {
            uint8_t bytes[64];
            ssize_t n = read(fd, bytes, sizeof bytes);
            if (n > 0)
                board.receive(OutputReport{0, bytes[0], n > 1 ? bytes[1] : uint8_t{0}});
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                reading = false;
        }
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            reading = false;
            gone = true;
        }
        if ((fds[1].revents & POLLOUT) && inFlight) {
            inFlight = false;
            ++takenCount;
        }
    }

    void wake() override
    {
        uint64_t one = 1;
        ssize_t n = write(wakeFd, &one, sizeof one);
        (void)n;  // a full counter still wakes the thread
    }

    int fd = -1;
    int wakeFd = -1;
    std::atomic<bool> inFlight{false};  // a report waits in the endpoint
    std::atomic<uint64_t> takenCount{0};
    bool gone = false;
    bool reading = true;
};

GadgetBoard::GadgetBoard(const std::string& hidg, const simboard::Behaviour& behaviour)
    : endpoint_(std::make_unique<Endpoint>(hidg)),
      loop_(std::make_unique<simboard::BoardLoop>(*endpoint_, behaviour))
{
}

GadgetBoard::~GadgetBoard() = default;

void GadgetBoard::drive(int port, int bit, bool level) { loop_->drive(port, bit, level); }

std::vector<std::vector<uint8_t>> GadgetBoard::received() const
{
    std::vector<std::vector<uint8_t>> reports;
    for (const OutputReport& r : loop_->received())
        reports.push_back({r.command, r.argument});
    return reports;
}

bool GadgetBoard::waitForReceived(size_t count, std::chrono::milliseconds timeout) const
{
    return loop_->waitForReceived(count, timeout);
}

void GadgetBoard::inject(std::vector<InputReport> reports)
{
    std::vector<simboard::Outgoing> outgoing;
    for (const InputReport& r : reports)
        outgoing.push_back(simboard::Outgoing{r});
    loop_->inject(outgoing);
}

void GadgetBoard::onRequest(std::function<void()> callback)
{
    loop_->onTraffic([callback](const simboard::Traffic& t) {
        if (t.toBoard && zor::IsReadRequest(t.bytes[1]) && callback)
            callback();
    });
}

uint64_t GadgetBoard::taken() const { return endpoint_->takenCount; }

bool GadgetBoard::waitUntilIdle(std::chrono::milliseconds timeout) const
{
    return simboard::WaitUntil(timeout, [&] { return loop_->idle(); });
}

bool GadgetBoard::waitUntilAllTaken(std::chrono::milliseconds timeout) const
{
    return simboard::WaitUntil(timeout, [&] { return loop_->idle() && !endpoint_->inFlight; });
}

}  // namespace zorkernel
