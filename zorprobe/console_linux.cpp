// SPDX-License-Identifier: MIT
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "zor.h"
#include "zor/signals.h"

namespace {

termios saved;

// What each ending signal did before: none may leave the terminal without
// echo.
struct sigaction previous[NSIG];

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
    zor::cli::EndBySignal(sig);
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
    const sigset_t ending = zor::cli::EndingSignals();
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&ending, sig) != 1)
            continue;
        sigaction(sig, nullptr, &previous[sig]);
        // A signal ignored by whoever started us stays ignored.
        if (previous[sig].sa_handler != SIG_IGN)
            sigaction(sig, &action, nullptr);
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
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&ending, sig) == 1)
            sigaction(sig, &previous[sig], nullptr);
}

void ExplainUnusableBoards()
{
    zor_board_info* list = nullptr;
    if (zor_list(&list) != 0)
        return;
    for (const zor_board_info* i = list; i != nullptr; i = i->next)
        if (i->state == ZOR_ERROR_ACCESS || (i->state == ZOR_ERROR_IO && i->release != 0))
            std::fprintf(stderr,
                         "zorprobe: %s is a board but cannot be opened: %s; "
                         "'zorctl doctor' tells why and how to fix it.\n",
                         i->path, std::strerror(i->system_error));
    zor_list_free(list);
}
