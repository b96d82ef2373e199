// SPDX-License-Identifier: MIT
// The Linux host's bounds on each wait for a report (the classic read's
// second, an exchange's deadline) hold on every path: also when poll keeps saying a report is ready and read keeps having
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

    // Runs `call` on its own thread, so that a read that never ends fails
    // the test instead of stalling the run.
    template <typename Call>
    bool Ends(Call call, decltype(call())& result)
    {
        auto exchange = std::async(std::launch::async, call);
        if (exchange.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            gFakeFd = -1;  // lets the abandoned read end
            return false;
        }
        result = exchange.get();
        return true;
    }

    ZorDevice record{};
};

TEST_P(ReadyButEmpty, ReadEndsWithNoAnswer)
{
    zor::ReadOutcome outcome;
    ASSERT_TRUE(Ends([this] { return zor::ReadPin(record, 1, 0); }, outcome)) << "the classic read did not end";
    EXPECT_EQ(outcome, zor::ReadOutcome::NoAnswer);
    int value = 99;
    ASSERT_TRUE(Ends(
        [this] {
            zor::Channel channel{record.handle, zor::Io::Exchange, 0, false, false};
            return zor::Exchange(channel, 1, 0, zor::DeadlineIn(100));
        },
        value))
        << "the exchange with a deadline did not end";
    EXPECT_EQ(value, ZOR_ERROR_NO_ANSWER);
}

INSTANTIATE_TEST_SUITE_P(Linux, ReadyButEmpty, ::testing::Values(EAGAIN, EINTR),
                         [](const auto& info) { return std::string(info.param == EAGAIN ? "EAGAIN" : "EINTR"); });

}  // namespace
