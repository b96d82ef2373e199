// SPDX-License-Identifier: MIT
#include "board.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace zorkernel {

struct GadgetBoard::Impl {
    Impl(const std::string& hidg, bool repeat) : repeating(repeat)
    {
        // Writes must never block: f_hid holds a write until the host reads
        // the report, and the host may never do so.
        fd = open(hidg.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error("cannot open " + hidg);
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            close(fd);
            throw std::runtime_error("cannot create an eventfd");
        }
        thread = std::thread([this] { Run(); });
        // The board is hardware of its own and answers at once. Without a
        // SET_REPORT read promptly, f_hid refuses the next one, which under
        // emulation can come before an ordinary thread is scheduled again.
        sched_param priority{};
        priority.sched_priority = sched_get_priority_min(SCHED_FIFO) + 1;
        pthread_setschedparam(thread.native_handle(), SCHED_FIFO, &priority);
    }

    ~Impl()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        Wake();
        thread.join();
        close(wake);
        close(fd);
    }

    void Wake()
    {
        uint64_t one = 1;
        ssize_t n = write(wake, &one, sizeof one);
        (void)n;  // a full counter still wakes the thread
    }

    // Called with the lock held: the next report to send, if any.
    bool Next(InputReport& report) const
    {
        if (!script.empty())
            report = script.front();
        else if (repeating)
            report = repeat;
        else
            return false;
        return true;
    }

    void Receive(const uint8_t* bytes, size_t count)
    {
        bool request = false;
        std::shared_ptr<const std::function<void()>> callback;
        {
            std::lock_guard<std::mutex> lock(mutex);
            received.emplace_back(bytes, bytes + count);
            // The host sends [command, argument]: hidraw took the report id off.
            OutputReport report{0, count > 0 ? bytes[0] : uint8_t{0}, count > 1 ? bytes[1] : uint8_t{0}};
            std::optional<InputReport> answer = firmware.receive(report);
            request = answer.has_value();
            if (answer && answering) {
                script.push_back(*answer);
                repeat = *answer;
            }
            callback = requestCallback;
            changed.notify_all();
        }
        if (request && callback)
            (*callback)();
    }

    void Run()
    {
        for (;;) {
            InputReport next{};
            bool wantToSend;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stop)
                    return;
                wantToSend = !gone && Next(next);
            }
            short events = gone ? 0 : POLLIN;
            if (!gone && (wantToSend || inFlight))
                events |= POLLOUT;
            pollfd fds[2] = {{wake, POLLIN, 0}, {fd, events, 0}};
            if (poll(fds, events ? 2 : 1, -1) < 0)
                continue;  // EINTR
            if (fds[0].revents & POLLIN) {
                uint64_t count;
                ssize_t n = read(wake, &count, sizeof count);
                (void)n;
            }
            if (fds[1].revents & POLLIN) {
                uint8_t bytes[64];
                ssize_t n = read(fd, bytes, sizeof bytes);
                if (n > 0)
                    Receive(bytes, static_cast<size_t>(n));
                else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                    SetGone();
            }
            if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))
                SetGone();
            if (!(fds[1].revents & POLLOUT))
                continue;
            std::lock_guard<std::mutex> lock(mutex);
            if (inFlight) {
                inFlight = false;
                ++takenCount;
                changed.notify_all();
            }
            if (gone || !Next(next))
                continue;
            uint8_t bytes[2] = {next.command, next.value};
            ssize_t n = write(fd, bytes, sizeof bytes);
            if (n == static_cast<ssize_t>(sizeof bytes)) {
                inFlight = true;
                if (!script.empty())
                    script.pop_front();
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                gone = true;  // unplugged: nothing more can be sent
                changed.notify_all();
            }
        }
    }

    void SetGone()
    {
        std::lock_guard<std::mutex> lock(mutex);
        gone = true;
        changed.notify_all();
    }

    int fd = -1;
    int wake = -1;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    simboard::Firmware firmware;
    std::deque<InputReport> script;
    InputReport repeat{0, 0, 0};
    bool repeating = true;
    bool answering = true;
    bool stop = false;
    bool gone = false;
    bool inFlight = false;  // a report waits in the endpoint; written by the board thread only
    uint64_t takenCount = 0;
    std::vector<std::vector<uint8_t>> received;
    std::shared_ptr<const std::function<void()>> requestCallback;
    std::thread thread;
};

GadgetBoard::GadgetBoard(const std::string& hidg, bool repeating)
    : impl_(std::make_unique<Impl>(hidg, repeating))
{
}

GadgetBoard::~GadgetBoard() = default;

void GadgetBoard::drive(int port, int bit, bool level)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->firmware.drive(port, bit, level);
}

std::vector<std::vector<uint8_t>> GadgetBoard::received() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->received;
}

bool GadgetBoard::waitForReceived(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->received.size() >= count; });
}

void GadgetBoard::setRepeating(bool repeating)
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->repeating = repeating;
    }
    impl_->Wake();
}

void GadgetBoard::setAnswering(bool answering)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->answering = answering;
}

void GadgetBoard::inject(std::vector<InputReport> reports)
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->script.insert(impl_->script.end(), reports.begin(), reports.end());
    }
    impl_->Wake();
}

void GadgetBoard::onRequest(std::function<void()> callback)
{
    auto shared = callback ? std::make_shared<const std::function<void()>>(std::move(callback)) : nullptr;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->requestCallback = std::move(shared);
}

uint64_t GadgetBoard::taken() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->takenCount;
}

bool GadgetBoard::waitUntilAllTaken(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        InputReport ignored;
        return !impl_->inFlight && !impl_->Next(ignored);
    });
}

}  // namespace zorkernel
