// SPDX-License-Identifier: MIT
// The Linux host's one-second bound on each wait for a report holds on every
// path: also when poll keeps saying a report is ready and read keeps having
// none (EAGAIN, EINTR). poll and read are replaced at link time (--wrap) for
// one descriptor only, so the host's own code runs against them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>

#include "zor/core.h"

extern "C" {
int __real_poll(pollfd* fds, nfds_t count, int timeout);
ssize_t __real_read(int fd, void* buffer, size_t size);
}

namespace {

std::atomic<int> gFakeFd{-1};
std::atomic<int> gReadError{EAGAIN};

}  // namespace

extern "C" int __wrap_poll(pollfd* fds, nfds_t count, int timeout)
{
    if (count == 1 && fds[0].fd == gFakeFd) {
        fds[0].revents = POLLIN;
        return 1;
    }
    return __real_poll(fds, count, timeout);
}

extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t size)
{
    if (fd == gFakeFd) {
        errno = gReadError;
        return -1;
    }
    return __real_read(fd, buffer, size);
}

namespace {

// A record on /dev/null, whose reads the wrappers above turn into "ready,
// but nothing there".
class ReadyButEmpty : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        record.handle = fd;
        record.interfaceDetail = zor::Detail::ForPath("/dev/null", 9).release();
        gReadError = GetParam();
        gFakeFd = fd;
    }
    void TearDown() override
    {
        gFakeFd = -1;
        zor::Device::TakeFrom(record);
    }

    // Runs the exchange on its own thread, so that a read that never ends
    // fails the test instead of stalling the run.
    bool Ends(zor::Deadline deadline, zor::ReadOutcome& outcome)
    {
        auto exchange = std::async(std::launch::async, [this, deadline] {
            return zor::ReadPin(record, 1, 0, deadline);
        });
        if (exchange.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            gFakeFd = -1;  // lets the abandoned read end
            return false;
        }
        outcome = exchange.get();
        return true;
    }

    ZorDevice record{};
};

TEST_P(ReadyButEmpty, ReadEndsWithNoAnswer)
{
    zor::ReadOutcome outcome;
    ASSERT_TRUE(Ends(zor::kNoDeadline, outcome)) << "the exchange did not end";
    EXPECT_EQ(outcome, zor::ReadOutcome::NoAnswer);
    ASSERT_TRUE(Ends(zor::DeadlineIn(100), outcome)) << "the exchange with a deadline did not end";
    EXPECT_EQ(outcome, zor::ReadOutcome::NoAnswer);
}

INSTANTIATE_TEST_SUITE_P(Linux, ReadyButEmpty, ::testing::Values(EAGAIN, EINTR),
                         [](const auto& info) { return std::string(info.param == EAGAIN ? "EAGAIN" : "EINTR"); });

}  // namespace
