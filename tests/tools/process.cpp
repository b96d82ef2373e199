// SPDX-License-Identifier: MIT
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace zortest {
namespace {

using Clock = std::chrono::steady_clock;

// O_CLOEXEC keeps the unused ends out of the exec'd program. dup2 clears the flag on the copies it
// makes on 0–2, so only those copies survive.
void Pipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
}

}  // namespace

Process::Process(const std::vector<std::string>& args, Mode mode,
                 const std::vector<std::string>& environment)
    : mode_(mode)
{
    // -1 marks the descriptors that the chosen mode leaves unused.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    int master = -1, slave = -1;
    if (mode == Mode::Pipes) {
        Pipe(in);
        Pipe(out);
        Pipe(err);
    } else {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        // Close-on-exec on both sides: after exec the child keeps only its dup2'd 0–2.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
    }

    // Built before fork so the child only has to call execv. The pointers stay valid while args
    // lives. execv does not search PATH, so args[0] must be a path.
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        if (mode == Mode::Pipes) {
            // A process group of its own lets kill(-pid_) reach the child's descendants too.
            setpgid(0, 0);
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
        } else {
            // A new session makes the child a group leader, and TIOCSCTTY then makes the slave its
            // controlling terminal.
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
        }
        // Applied in the child after fork, so the test's own environment is untouched. putenv
        // keeps the pointer, which stays valid in the child's copy until exec.
        for (const std::string& entry : environment) {
            if (entry.find('=') == std::string::npos)
                unsetenv(entry.c_str());
            else
                putenv(const_cast<char*>(entry.c_str()));
        }
        execv(argv[0], argv.data());
        // 126 reports a failed exec. _exit skips the parent's atexit handlers and stdio buffers
        // copied by fork.
        _exit(126);
    }

    // The parent closes the child's pipe ends, so end of file arrives once the child closes its
    // own.
    if (mode == Mode::Pipes) {
        close(in[0]);
        close(out[1]);
        close(err[1]);
        input_ = in[1];
        outFd_ = out[0];
        errFd_ = err[0];
    } else {
        outFd_ = master;
        terminal_ = slave;
    }
}

Process::~Process()
{
    if (!ended_) {
        // Kills the whole group and blocks until the child is reaped, so no zombie is left.
        kill(-pid_, SIGKILL);
        reap(true);
    }
    for (int fd : {input_, outFd_, errFd_, terminal_})
        if (fd >= 0)
            close(fd);
}

void Process::write(const std::string& text)
{
    // In terminal mode the master side carries input too: the bytes arrive as typed input.
    int fd = mode_ == Mode::Pipes ? input_ : outFd_;
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot write to the child");
}

void Process::closeInput()
{
    if (input_ >= 0)
        close(input_);
    input_ = -1;
}

void Process::holdErr(bool held)
{
    errHeld_ = held;
    // Linux rounds the size up to a page; a child that writes more to standard error blocks,
    // because nothing reads while held.
    if (held && errFd_ >= 0)
        fcntl(errFd_, F_SETPIPE_SZ, 4096);
}

void Process::collect(std::chrono::milliseconds timeout)
{
    // poll ignores entries with a negative fd, which is how a held or closed standard error is
    // skipped.
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errHeld_ ? -1 : errFd_, POLLIN, 0}};
    int ready = poll(fds, errFd_ >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
    if (ready <= 0)
        return;
    std::string* sinks[2] = {&out_, &err_};
    int* owners[2] = {&outFd_, &errFd_};
    for (int i = 0; i < 2; ++i) {
        if (*owners[i] < 0 || fds[i].revents == 0)
            continue;
        char buffer[4096];
        // One read of at most 4096 bytes per ready descriptor per call. Callers loop until their
        // own condition holds.
        ssize_t n = read(*owners[i], buffer, sizeof buffer);
        if (n > 0) {
            sinks[i]->append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // End of a pipe, or EIO once a terminal has no child left.
            if (mode_ == Mode::Pipes) {
                // Only pipes are closed; the terminal's master stays open, and wait() does not
                // count it as open output.
                close(*owners[i]);
                *owners[i] = -1;
            }
        }
    }
}

bool Process::reap(bool block)
{
    if (ended_)
        return true;
    int status;
    pid_t r;
    do {
        // Retries on EINTR; with WNOHANG a still-running child yields 0, so false is returned.
        r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != pid_)
        return false;
    ended_ = true;
    // Death by signal N becomes 128+N.
    status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return true;
}

bool Process::waitForOutput(const std::string& text, std::chrono::milliseconds timeout)
{
    Clock::time_point deadline = Clock::now() + timeout;
    // Already-collected output is checked first. The 20ms slices let the deadline be checked
    // between polls.
    while (out_.find(text) == std::string::npos) {
        if (Clock::now() >= deadline)
            return false;
        collect(std::chrono::milliseconds(20));
    }
    return true;
}

bool Process::waitForErr(const std::function<bool(const std::string&)>& ready, std::chrono::milliseconds timeout)
{
    Clock::time_point deadline = Clock::now() + timeout;
    while (!ready(err_)) {
        if (Clock::now() >= deadline)
            return false;
        collect(std::chrono::milliseconds(20));
    }
    return true;
}

bool Process::running()
{
    return !reap(false);
}

int Process::wait(std::chrono::milliseconds timeout)
{
    Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        bool done = reap(false);
        // In pipe mode the child's end is not enough: both pipes must also reach end of file, so
        // its last output is not lost.
        bool open = mode_ == Mode::Pipes && (outFd_ >= 0 || errFd_ >= 0);
        if (done && !open) {
            // What a terminal still holds once the child is gone.
            if (mode_ == Mode::Terminal)
                collect(std::chrono::milliseconds(50));
            return status_;
        }
        // After the deadline the group is killed and -1 returned, even if the child had already
        // exited.
        if (Clock::now() >= deadline) {
            kill(-pid_, SIGKILL);
            reap(true);
            return -1;
        }
        collect(std::chrono::milliseconds(20));
    }
}

termios Process::terminalSettings() const
{
    termios settings{};
    // In pipe mode terminal_ is -1, so this throws.
    if (terminal_ < 0 || tcgetattr(terminal_, &settings) != 0)
        throw std::runtime_error("no terminal to read settings from");
    return settings;
}

}  // namespace zortest
