// SPDX-License-Identifier: MIT
// zorsim: runs a command with simulated boards plugged in.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "run.h"
#include "zor/signals.h"
#include "testbeds.h"
#include "trace.h"
#include "simboard/hidraw_board.h"
#include "simboard/testbed.h"
#include "zor/cli.h"

namespace {

using simboard::Clock;
using zorsim::kSetupError;

const char kPreload[] = "libumockdev-preload.so.0";
// Set across our own re-execution, so a preload that fails to load is
// reported instead of re-executing forever.
const char kReexecMarker[] = "ZORSIM_UNDER_PRELOAD";

bool PreloadActive()
{
    return dlopen(kPreload, RTLD_LAZY | RTLD_NOLOAD) != nullptr;
}

// The faked /sys and /dev only exist for processes under umockdev's preload,
// and the testbed insists on it in its own process too.
int ReexecUnderPreload(char** argv)
{
    if (std::getenv(kReexecMarker) != nullptr) {
        std::fprintf(stderr, "zorsim: umockdev's preload library %s could not be loaded\n", kPreload);
        return kSetupError;
    }
    const char* old = std::getenv("LD_PRELOAD");
    std::string preload = old != nullptr && *old != '\0' ? std::string(old) + ":" + kPreload
                                                          : std::string(kPreload);
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv(kReexecMarker, "1", 1);
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "zorsim: cannot re-execute itself under umockdev's preload: %s\n",
                 std::strerror(errno));
    return kSetupError;
}

timespec Until(Clock::time_point when)
{
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(when - Clock::now()).count();
    if (left < 0)
        left = 0;
    return timespec{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
}

// The testbed with the decoys and the boards, served from `start` on.
class Simulation {
public:
    // How soon a node whose board hung up at a read request leaves /sys.
    static constexpr auto kRequestPoll = std::chrono::milliseconds(10);

    Simulation(const zorsim::Options& options, zorsim::Tracer* tracer)
        : testbed_(std::make_unique<simboard::Testbed>()), lock_(zorsim::ClaimTestbed(testbed_->rootDir()))
    {
        zorsim::RemoveAbandonedTestbeds(testbed_->rootDir());
        // Both kinds of foreign HID device, so the scan passes over each.
        for (unsigned n = 0; n < options.decoys; ++n) {
            if (n % 2 == 0)
                testbed_->addUsbHid(n, simboard::Identity{0xFF01, static_cast<uint16_t>(0x0100 + n), 0x0001});
            else
                testbed_->addNonUsbHid(n, 0xFF02, static_cast<uint16_t>(0x0100 + n));
        }
        std::vector<int> fds;
        for (size_t i = 0; i < options.boards.size(); ++i) {
            simboard::Identity identity;
            identity.version = options.boards[i].release;
            fds.push_back(testbed_->addUsbHid(options.decoys + static_cast<unsigned>(i), identity));
        }

        // Every node is in place before the first board starts its clock.
        Clock::time_point start = Clock::now();
        for (size_t i = 0; i < options.boards.size(); ++i) {
            const zorsim::BoardOptions& o = options.boards[i];
            Board board;
            board.node = options.decoys + static_cast<unsigned>(i);
            simboard::Behaviour behaviour;
            behaviour.timing = o.timing;
            if (o.cadenceMs)
                behaviour.cadence = std::chrono::milliseconds(*o.cadenceMs);
            if (o.quietAfter)
                behaviour.quietAfter = *o.quietAfter;
            behaviour.pins = o.pins;
            behaviour.changes = o.changes;
            behaviour.changesAtRequest = o.changesAtRequest;
            if (o.silent) {
                behaviour.silent = true;
                behaviour.first.clear();
            }
            if (o.unplugAt) {
                behaviour.unplugAt = *o.unplugAt;
                board.unplugAt = start + *o.unplugAt;
            }
            behaviour.unplugAtRequest = o.unplugAtRequest;
            board.unplugsAtRequest = o.unplugAtRequest > 0;
            simboard::HidrawBoard::TrafficCallback traffic;
            if (tracer != nullptr) {
                unsigned node = board.node;
                traffic = [tracer, node](const simboard::Traffic& t) { tracer->post(node, t); };
            }
            board.board = std::make_unique<simboard::HidrawBoard>(fds[i], behaviour, start, traffic);
            boards_.push_back(std::move(board));
        }
        // After the boards opened their own spare descriptor on each node.
        for (size_t i = 0; i < options.boards.size(); ++i)
            if (options.boards[i].denied)
                testbed_->deny(boards_[i].node);
    }

    ~Simulation()
    {
        boards_.clear();  // before the testbed they serve
        // The claim goes last: once it is let go, another zorsim takes the
        // testbed for abandoned and removes it, under umockdev's feet if it
        // were still there.
        testbed_.reset();
        close(lock_);
    }

    // When to look for boards to unplug next: a board's time, or soon
    // while one may hang up at a read request.
    std::optional<Clock::time_point> nextUnplug() const
    {
        std::optional<Clock::time_point> next;
        for (const Board& b : boards_) {
            std::optional<Clock::time_point> at = b.unplugAt;
            if (b.unplugsAtRequest)
                at = Clock::now() + kRequestPoll;
            if (at && (!next || *at < *next))
                next = at;
        }
        return next;
    }

    // Unplugs the boards whose time has come, and those hung up at a
    // request: the board hangs up (by itself), and its node leaves sysfs
    // and /dev.
    void unplugDue(Clock::time_point now)
    {
        for (Board& b : boards_) {
            bool due = (b.unplugAt && *b.unplugAt <= now) || (b.unplugsAtRequest && b.board->hungUp());
            if (!due)
                continue;
            b.board->unplug();
            testbed_->remove(b.node);
            b.unplugAt.reset();
            b.unplugsAtRequest = false;
        }
    }

    void stopBoards() { boards_.clear(); }

private:
    struct Board {
        unsigned node = 0;
        std::unique_ptr<simboard::HidrawBoard> board;
        std::optional<Clock::time_point> unplugAt;  // until done
        bool unplugsAtRequest = false;              // until done
    };

    std::unique_ptr<simboard::Testbed> testbed_;
    int lock_;
    std::vector<Board> boards_;
};

// Runs COMMAND until it ends, passing on the signals meant to end zorsim
// and unplugging boards when their time comes. `forwarded` is blocked in
// every thread.
int RunCommand(const zorsim::Options& options, const zorsim::Inheritance& inheritance, const sigset_t& forwarded,
               Simulation& simulation)
{
    // A signal that came during the set-up ends zorsim before COMMAND starts.
    timespec now = {0, 0};
    siginfo_t info;
    for (int signal; (signal = sigtimedwait(&forwarded, &info, &now)) > 0;)
        if (signal != SIGCHLD)
            return 128 + signal;

    pid_t child;
    if (int error = zorsim::Start(options.command.data(), inheritance, &child))
        return error;
    for (;;) {
        std::optional<Clock::time_point> unplug = simulation.nextUnplug();
        timespec left;
        if (unplug)
            left = Until(*unplug);
        int signal = sigtimedwait(&forwarded, &info, unplug ? &left : nullptr);
        if (signal < 0) {
            if (errno == EAGAIN)
                simulation.unplugDue(Clock::now());
            continue;
        }
        if (signal != SIGCHLD) {
            kill(child, signal);
            continue;
        }
        int status;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
}

// Writes out what the trace has queued; a signal meant to end zorsim ends
// the wait.
void DrainTrace(zorsim::Tracer& tracer, const sigset_t& forwarded)
{
    timespec now = {0, 0};
    siginfo_t info;
    while (!tracer.drain(std::chrono::milliseconds(50))) {
        int signal = sigtimedwait(&forwarded, &info, &now);
        if (signal > 0 && signal != SIGCHLD)
            return;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // COMMAND gets SIGPIPE's action as zorsim got it, whatever StartUp does.
    struct sigaction pipeAction;
    sigaction(SIGPIPE, nullptr, &pipeAction);
    zor::cli::StartUp();

    zorsim::Options options;
    std::string error = zorsim::ParseOptions(argc, argv, &options);
    if (!error.empty()) {
        std::fprintf(stderr, "zorsim: %s\nTry 'zorsim --help'.\n", error.c_str());
        return kSetupError;
    }
    if (options.help) {
        std::fputs(zorsim::kUsage, stdout);
        return zor::cli::Finish("zorsim", 0) == 0 ? 0 : kSetupError;
    }
    if (options.version) {
        std::printf("zorsim %s\n", ZORSIM_VERSION);
        return zor::cli::Finish("zorsim", 0) == 0 ? 0 : kSetupError;
    }
    if (!PreloadActive()) {
        sigaction(SIGPIPE, &pipeAction, nullptr);
        return ReexecUnderPreload(argv);
    }
    unsetenv(kReexecMarker);
    zorsim::Inheritance inheritance = zorsim::Inheritance::Take(pipeAction);

    // Blocked before any thread starts, so that only sigtimedwait sees them.
    sigset_t forwarded = zor::cli::EndingSignals();
    sigaddset(&forwarded, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &forwarded, nullptr);

    std::unique_ptr<zorsim::Tracer> tracer;
    if (options.trace != zorsim::Trace::Off)
        tracer = std::make_unique<zorsim::Tracer>(options.trace, options.boards.size() > 1);
    int status;
    try {
        Simulation simulation(options, tracer.get());
        status = RunCommand(options, inheritance, forwarded, simulation);
        simulation.stopBoards();
        if (tracer)
            DrainTrace(*tracer, forwarded);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zorsim: cannot set up the simulated boards: %s\n", e.what());
        status = kSetupError;
    }
    return status;
}
