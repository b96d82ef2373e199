// SPDX-License-Identifier: MIT
// zorsim's trace writer on its own: a board never waits for it, and what it
// cannot take in time is dropped and counted, never lost unsaid.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "trace.h"

using namespace std::chrono_literals;

namespace {

simboard::Traffic Sent(uint8_t argument) { return {true, {0, 0x02, argument}, false}; }

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Posts far more than the queue holds into a pipe that nobody reads yet:
// every post returns at once, and the lines that came through plus those
// counted as dropped are all of them.
TEST(ZorsimTrace, DropsAndCountsWhatStandardErrorCannotTakeInTime)
{
    int pipe[2];
    ASSERT_EQ(pipe2(pipe, O_CLOEXEC), 0);
    fcntl(pipe[1], F_SETPIPE_SZ, 4096);
    const size_t posted = 3 * zorsim::Tracer::kQueued;
    std::string text;
    {
        zorsim::Tracer tracer(zorsim::Trace::Answers, false, pipe[1]);
        for (size_t i = 0; i < posted; ++i)
            tracer.post(0, Sent(static_cast<uint8_t>(i)));
        EXPECT_FALSE(tracer.drain(0ms)) << "the pipe cannot have taken it all";
        std::thread reader([&] { text = ReadAll(pipe[0]); });
        EXPECT_TRUE(tracer.drain(30s));
        close(pipe[1]);
        reader.join();
    }
    close(pipe[0]);

    size_t lines = 0, droppedHere = 0, droppedInAll = 0;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        unsigned long n;
        char word[8];
        if (line.compare(0, 14, "host -> board ") == 0)
            ++lines;
        else if (std::sscanf(line.c_str(), "zorsim: %lu trace lines dropped %7s", &n, word) == 2)
            (std::string(word) == "here" ? droppedHere : droppedInAll) += n;
        else
            ADD_FAILURE() << "unexpected line: " << line;
    }
    EXPECT_GT(droppedInAll, 0u);
    EXPECT_EQ(lines + droppedInAll, posted);
    EXPECT_LE(droppedHere, droppedInAll);
}

TEST(ZorsimTrace, LeavesRepeatsOutUnlessAskedForAll)
{
    for (zorsim::Trace mode : {zorsim::Trace::Answers, zorsim::Trace::All}) {
        int pipe[2];
        ASSERT_EQ(pipe2(pipe, O_CLOEXEC), 0);
        {
            zorsim::Tracer tracer(mode, true, pipe[1]);
            tracer.post(3, {false, {0, 0x00, 0x00}, false});
            tracer.post(3, {false, {0, 0x16, 0x01}, true});
            tracer.post(3, {false, {0, 0x16, 0x01}, false});
            EXPECT_TRUE(tracer.drain(10s));
        }
        close(pipe[1]);
        std::string text = ReadAll(pipe[0]);
        close(pipe[0]);
        const std::string answer = "hidraw3: board -> host 00 16 01  answer to read, port 1: 0x01\n";
        if (mode == zorsim::Trace::Answers)
            EXPECT_EQ(text, answer);
        else
            EXPECT_EQ(text, "hidraw3: board -> host 00 00 00  no answer yet\n" + answer + answer);
    }
}

}  // namespace
