// SPDX-License-Identifier: MIT
// Run: bench/run (after zor_bench), under umockdev's preload.
//
// How long reading a pin takes against a board that falls quiet when idle,
// against one that streams its reports, in one run: zor_get in process,
// `zorctl get` as a whole process, and the classic ReadDataBit. Both boards
// are simulated (hidraw0 streams every millisecond, hidraw1 repeats for
// 20 ms after each report it is sent, then falls quiet), and each call
// starts after a pause longer than that, with nothing left queued on the
// node, so that the quiet board is idle and silent every time, as one that
// nobody has asked for a while. Printed: the medians of interleaved calls,
// and their ratio (quiet / streaming).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "simboard/simulated_host.h"
#include "zor.h"
#include "zoriolib.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr auto kQuietAfter = 20ms;
constexpr auto kPause = 60ms;  // longer than kQuietAfter: the quiet board is idle at each call

double NowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

[[noreturn]] void Fail(const std::string& message)
{
    std::fprintf(stderr, "zor_bench_boards: %s\n", message.c_str());
    std::exit(1);
}

struct Times {
    double streaming;
    double quiet;
};

// A descriptor on each node, to empty what waits there before a call (the
// simulated nodes' readers share one queue).
int gDrain[2] = {-1, -1};

void Empty(bool quiet)
{
    uint8_t bytes[64];
    while (read(gDrain[quiet], bytes, sizeof bytes) > 0) {
    }
}

// `call(quiet)` timed `rounds` times each, interleaved, each after a pause
// and with the node's queue emptied.
Times Measure(int rounds, const std::function<void(bool quiet)>& call)
{
    std::vector<double> s, q;
    for (int r = 0; r < rounds; ++r) {
        for (bool quiet : {r % 2 == 0, r % 2 != 0}) {
            std::this_thread::sleep_for(kPause);
            Empty(quiet);
            const double start = NowMs();
            call(quiet);
            (quiet ? q : s).push_back(NowMs() - start);
        }
    }
    return {Median(s), Median(q)};
}

void Print(const char* what, const Times& t, const char* aim, double aimRatio)
{
    const double ratio = t.quiet / t.streaming;
    std::string verdict = aim;
    if (aimRatio > 0)
        verdict += ratio <= aimRatio ? " met" : " MISSED";
    std::printf("  %-34s %12.3f %12.3f %8.2f  %s\n", what, t.streaming, t.quiet, ratio, verdict.c_str());
}

int RunZorctl(const char* node)
{
    const char* argv[] = {ZORCTL_PATH, "get", "-b", node, "1.0", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status = -1;
    if (posix_spawn(&pid, ZORCTL_PATH, &actions, nullptr, const_cast<char**>(argv), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

}  // namespace

int main()
{
    simboard::Behaviour streaming, quiet;
    streaming.pins = quiet.pins = {{1, 0, true}};
    quiet.timing = simboard::Timing::Quiet;
    quiet.quietAfter = kQuietAfter;
    simboard::SimulatedHost host({simboard::Board(streaming), simboard::Board(quiet)});

    zor_board* boards[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i)
        if (zor_open(host.path(static_cast<size_t>(i)).c_str(), &boards[i]) != 0)
            Fail("cannot open " + host.path(static_cast<size_t>(i)));
    for (int i = 0; i < 2; ++i)
        if ((gDrain[i] = open(host.path(static_cast<size_t>(i)).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
            Fail("cannot open " + host.path(static_cast<size_t>(i)) + " to empty it");
    InitZorLibraries();
    ZorDevice records[2] = {};
    if (OpenFirstZorDevice(&records[0]) == -1 || OpenNextZorDevice(&records[0], &records[1]) == -1)
        Fail("the classic scan did not open both boards");

    std::fprintf(stderr, "zor_get in process\n");
    const Times get = Measure(41, [&](bool q) {
        if (zor_get(boards[q], 1, 0, 1000) != 1)
            Fail(std::string("zor_get on the ") + (q ? "quiet" : "streaming") + " board did not read 1");
    });
    std::fprintf(stderr, "zorctl get 1.0, whole processes\n");
    const Times zorctl = Measure(21, [&](bool q) {
        if (RunZorctl(host.path(q).c_str()) != 0)
            Fail(std::string("zorctl get on the ") + (q ? "quiet" : "streaming") + " board failed");
    });
    std::fprintf(stderr, "ReadDataBit (a second a call against the quiet board)\n");
    const Times classic = Measure(5, [&](bool q) {
        if (ReadDataBit(&records[q], 1, 0) != 1)
            Fail(std::string("ReadDataBit on the ") + (q ? "quiet" : "streaming") + " board did not read 1");
    });

    std::printf("\nreading pin 1.0 (ms): medians of interleaved calls, each after %lld ms idle with nothing "
                "queued; ratio: quiet / streaming\n\n",
                static_cast<long long>(kPause.count()));
    std::printf("  %-34s %12s %12s %8s  %s\n", "", "streaming", "quiet", "ratio", "aim");
    Print("zor_get, in process", get, "<= 2", 2);
    Print("zorctl get 1.0, a whole process", zorctl, "<= 2", 2);
    Print("ReadDataBit (classic), in process", classic, "", 0);

    for (ZorDevice& r : records)
        CloseZorDevice(&r);
    for (zor_board* b : boards)
        zor_close(b);
    for (int fd : gDrain)
        close(fd);
    return 0;
}
