// SPDX-License-Identifier: MIT
#include "probes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits.h>

namespace bench {
namespace {

// Bounds every wait for a child: nothing here may hang the benchmark.
constexpr int kChildLimitMs = 300000;

// Gives the keys of byName: a fixed table of common call numbers, built once, and "nr" plus the
// number for any other, so 999 becomes "nr999".
std::string SyscallName(unsigned long nr)
{
    static const std::map<unsigned long, const char*> kNames = {
        {SYS_read, "read"},          {SYS_write, "write"},         {SYS_openat, "openat"},
        {SYS_close, "close"},        {SYS_poll, "poll"},           {SYS_ppoll, "ppoll"},
        {SYS_getdents64, "getdents64"}, {SYS_newfstatat, "newfstatat"}, {SYS_fstat, "fstat"},
        {SYS_readlinkat, "readlinkat"}, {SYS_readlink, "readlink"}, {SYS_ioctl, "ioctl"},
        {SYS_fstatfs, "fstatfs"},    {SYS_faccessat2, "faccessat2"}, {SYS_access, "access"},
        {SYS_brk, "brk"},            {SYS_mmap, "mmap"},           {SYS_munmap, "munmap"},
        {SYS_getrandom, "getrandom"}, {SYS_lseek, "lseek"},        {SYS_clock_gettime, "clock_gettime"},
        {SYS_statx, "statx"},        {SYS_getcwd, "getcwd"},       {SYS_fcntl, "fcntl"},
    };
    auto found = kNames.find(nr);
    return found != kNames.end() ? found->second : "nr" + std::to_string(nr);
}

// Marks where the counted work starts and ends: a write to descriptor -1,
// which nothing else makes.
void Marker() { syscall(SYS_write, -1, nullptr, 0); }

// Only entry stops reach this. The first argument register is narrowed to int, so the all-ones
// value matches -1. The marker's write fails, but its entry stop is still seen.
bool IsMarker(const __ptrace_syscall_info& info)
{
    return info.entry.nr == SYS_write && static_cast<int>(info.entry.args[0]) == -1;
}

// waitpid, for at most the limit; the child is killed past it.
bool WaitChild(pid_t child, int& status, bool untilExit)
{
    // Each pass polls without blocking, then sleeps 10 us for the first 100 passes and 1 ms after
    // that, so the bound comes to roughly kChildLimitMs milliseconds. With untilExit false, any
    // reported change, such as a stop, ends the wait.
    for (int waited = 0; waited < kChildLimitMs; ++waited) {
        pid_t r = waitpid(child, &status, WNOHANG | __WALL);
        if (r == child && (!untilExit || WIFEXITED(status) || WIFSIGNALED(status)))
            return true;
        // A waitpid error ends the wait at once, without a kill.
        if (r < 0)
            return false;
        if (r == 0)
            usleep(waited < 100 ? 10 : 1000);
    }
    // Past the bound, the child is killed and reaped, so no stray tracee is left.
    kill(child, SIGKILL);
    waitpid(child, &status, __WALL);
    return false;
}

}  // namespace

Syscalls CountSyscalls(const std::function<void()>& work, const std::function<void()>& setup)
{
    Syscalls result;
    // Flushing first keeps buffered stdio output from being written twice, once by each process
    // after the fork.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0)
        return result;
    if (child == 0) {
        if (setup)
            setup();
        // The child stops itself so the parent can set options before either marker runs. Setup's
        // calls come before this and are never seen.
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        Marker();
        work();
        Marker();
        _exit(0);
    }
    int status;
    // If the wait fails or reports anything but a stop, the child is killed and total stays -1.
    if (!WaitChild(child, status, false) || !WIFSTOPPED(status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, __WALL);
        return result;
    }
    // TRACESYSGOOD makes system-call stops report SIGTRAP|0x80, which sets them apart from a real
    // SIGTRAP. EXITKILL kills the child if the tracer dies.
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int markers = 0;
    long total = 0;
    std::map<std::string, long> byName;
    int signal = 0;
    for (;;) {
        // Each resume runs to the next system-call entry or exit and passes on any signal held
        // from the last stop. The first resume passes 0, which drops the child's own SIGSTOP.
        if (ptrace(PTRACE_SYSCALL, child, nullptr, signal) != 0 || !WaitChild(child, status, false))
            break;
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
        signal = 0;
        // Any other stop is a signal meant for the child. It is kept and delivered on the next
        // resume, not lost.
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info;
        // Exit stops are skipped, so each call counts once.
        if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0 ||
            info.op != PTRACE_SYSCALL_INFO_ENTRY)
            continue;
        if (IsMarker(info)) {
            ++markers;
            continue;
        }
        // Only calls between the two markers count, which leaves out what surrounds the work, such
        // as _exit.
        if (markers == 1) {
            ++total;
            ++byName[SyscallName(info.entry.nr)];
        }
    }
    if (!(WIFEXITED(status) || WIFSIGNALED(status))) {
        kill(child, SIGKILL);
        waitpid(child, &status, __WALL);
    }
    // Without both markers, for instance when the child died inside work, total stays -1.
    if (markers == 2) {
        result.total = total;
        result.byName = std::move(byName);
    }
    return result;
}

double CountInstructions(const std::string& workload, const std::string& function, int calls)
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return -1;
    self[n] = '\0';
    // mkstemp only reserves a unique name. Callgrind writes the file, and it is removed on every
    // path after this.
    char out[] = "/tmp/zor_bench.callgrind.XXXXXX";
    int fd = mkstemp(out);
    if (fd < 0)
        return -1;
    close(fd);
    std::string outFile = std::string("--callgrind-out-file=") + out;
    std::string toggle = "--toggle-collect=" + function;
    std::string count = std::to_string(calls);

    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        // Lazily bound calls would count their first binding.
        setenv("LD_BIND_NOW", "1", 1);
        // Collection starts off and is switched on only inside `function`, so warm-up outside it
        // is not counted.
        execlp("valgrind", "valgrind", "-q", "--tool=callgrind", outFile.c_str(),
               "--collect-atstart=no", toggle.c_str(), self, "--count", workload.c_str(),
               count.c_str(), static_cast<char*>(nullptr));
        // This runs only if exec fails, as when valgrind is absent. The nonzero status turns the
        // result into -1.
        _exit(127);
    }
    double result = -1;
    int status;
    if (child > 0 && WaitChild(child, status, true) && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        std::ifstream in(out);
        std::string line;
        // The last "totals:" line wins and is divided by calls: "totals: 150000" with 20 calls
        // gives 7500 per call.
        while (std::getline(in, line))
            if (line.rfind("totals:", 0) == 0)
                result = std::strtod(line.c_str() + 7, nullptr) / calls;
    }
    unlink(out);
    return result;
}

}  // namespace bench
