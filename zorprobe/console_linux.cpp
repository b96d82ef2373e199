// SPDX-License-Identifier: MIT
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "zor/core.h"

namespace {

termios saved;

// Every signal whose default action ends the program and that can be
// caught: none may leave the terminal without echo.
const int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,
                              SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM,
                              SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS};
constexpr int kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
struct sigaction previous[kSignalCount];

void ReadOneByte()
{
    char c;
    while (read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
    }
}

// Put the terminal back, then end of the same signal so the parent sees why.
void RestoreAndReraise(int sig)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    signal(sig, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(sig);
}

}  // namespace

void WaitForKey()
{
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) {
        ReadOneByte();
        return;
    }

    struct sigaction action = {};
    action.sa_handler = RestoreAndReraise;
    sigfillset(&action.sa_mask);  // one restore at a time
    for (int i = 0; i < kSignalCount; ++i) {
        sigaction(kEndingSignals[i], nullptr, &previous[i]);
        // A signal ignored by whoever started us stays ignored.
        if (previous[i].sa_handler != SIG_IGN)
            sigaction(kEndingSignals[i], &action, nullptr);
    }

    // No line editing, no echo, and no signals from the keyboard: Ctrl-C and
    // Ctrl-\ are keys like any other, as on a Windows console.
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);

    ReadOneByte();

    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kEndingSignals[i], &previous[i], nullptr);
}

void ExplainUnusableBoards()
{
    zor::Init();
    zor::Survey({[](void*, zor::Examined& e) {
                     if (e.outcome == zor::Outcome::CannotOpen && e.identityKnown &&
                         e.identity == zor::kBoardIdentity)
                         std::fprintf(stderr,
                                      "zorprobe: %s is a board but cannot be opened: %s; "
                                      "'zorctl doctor' tells why and how to fix it.\n",
                                      e.device.path(), std::strerror(e.error));
                 },
                 nullptr});
}
