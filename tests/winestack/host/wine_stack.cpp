// SPDX-License-Identifier: MIT
#include "wine_stack.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace winestack {
namespace {

using zortest::Process;

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// What Wine writes at offset 0x40 of the DLLs it puts in a prefix's system
// folders: its builtin PE modules, or placeholders that stand for its
// Unix-side ones. A native DLL has its DOS stub there.
bool IsWineBuiltin(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    char stub[32] = {};
    file.seekg(0x40);
    file.read(stub, sizeof stub);
    std::string text(stub, sizeof stub);
    return text.rfind("Wine builtin DLL", 0) == 0 || text.rfind("Wine placeholder DLL", 0) == 0;
}

// The names in `dir` that are hid.dll or setupapi.dll in any case, as
// Windows finds them.
std::vector<std::string> HidDlls(const std::string& dir)
{
    std::vector<std::string> found;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return found;
    while (const dirent* entry = readdir(d))
        if (strcasecmp(entry->d_name, "hid.dll") == 0 || strcasecmp(entry->d_name, "setupapi.dll") == 0)
            found.push_back(dir + "/" + entry->d_name);
    closedir(d);
    return found;
}

}  // namespace

simboard::Interface Board(std::vector<simboard::PinLevel> pins, simboard::Identity identity)
{
    simboard::Interface i;
    i.identity = identity;
    i.board.cadence = kCadence;
    i.board.pins = std::move(pins);
    return i;
}

bool SameLines(const std::string& output, const std::string& expected)
{
    std::string lines;
    for (size_t i = 0; i < output.size(); ++i)
        if (!(output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n'))
            lines += output[i];
    return lines == expected;
}

void WineStack::SetUp()
{
    prefix_ = Variable("ZORWINE_PREFIX");
    programs_ = Variable("ZORWINE_PROGRAMS");
    loader_ = Variable("ZORWINE_LOADER");
    wine64_ = Variable("ZORWINE_WINE64");
    ASSERT_FALSE(prefix_.empty() || programs_.empty() || loader_.empty() || wine64_.empty())
        << "ZORWINE_PREFIX, ZORWINE_PROGRAMS, ZORWINE_LOADER and ZORWINE_WINE64 must be set";
    if (programs_.back() != '/')
        programs_ += '/';
    server_ = wine64_.substr(0, wine64_.rfind('/') + 1) + "wineserver";
    loaderIs64_ = loader_ == wine64_;
}

std::vector<std::string> WineStack::Environment(bool preload) const
{
    std::vector<std::string> environment = {
        "WINEPREFIX=" + prefix_, "HOME=" + prefix_ + ".home",
        // Wine's own, whatever sits beside the program.
        "WINEDLLOVERRIDES=hid,setupapi=b"};
    const char* debug = std::getenv("ZORWINE_DEBUG");
    environment.push_back(std::string("WINEDEBUG=") + (debug != nullptr ? debug : "-all"));
    // The 32-bit loader cannot load the 64-bit preload, and says so; its
    // programs reach the nodes only through winebus, a 64-bit process.
    if (!preload)
        environment.push_back("LD_PRELOAD");
    return environment;
}

void WineStack::EndServer()
{
    for (const char* option : {"-k", "-w"}) {
        Process p({server_, option}, Process::Mode::Pipes, Environment(true));
        p.closeInput();
        p.wait(60s);
    }
}

void WineStack::CheckBuiltins()
{
    char cwd[PATH_MAX];
    std::vector<std::string> folders = {programs_.substr(0, programs_.size() - 1)};
    if (getcwd(cwd, sizeof cwd) != nullptr)
        folders.push_back(cwd);
    for (const std::string& folder : folders)
        for (const std::string& dll : HidDlls(folder))
            ADD_FAILURE() << dll << " would be loaded instead of Wine's own: these tests are for Wine's HID stack";
    for (const char* system : {"system32", "syswow64"})
        for (const std::string& dll : HidDlls(prefix_ + "/drive_c/windows/" + system))
            EXPECT_TRUE(IsWineBuiltin(dll)) << dll << " is not one of Wine's builtin DLLs";
}

void WineStack::Start(const simboard::Layout& layout)
{
    CheckBuiltins();
    ASSERT_FALSE(HasFailure());
    testbed_ = std::make_unique<simboard::Testbed>(simboard::Nodes::Kernel);
    int present = 0;
    for (unsigned n = 0; n < layout.size(); ++n) {
        const simboard::Interface& i = layout[n];
        if (!i.onLinux.present) {
            boards_.push_back(nullptr);
            continue;
        }
        int fd = i.onLinux.usb ? testbed_->addUsbHid(n, i.identity)
                               : testbed_->addNonUsbHid(n, i.identity.vendor, i.identity.product);
        // Wine reads with a buffer larger than a report and takes what it
        // gets as one (a longer one overruns its queue): one report per read.
        simboard::LinuxSwitches node = i.onLinux;
        node.oneReportPerRead = true;
        boards_.push_back(std::make_unique<simboard::HidrawBoard>(fd, i.board, simboard::Clock::now(),
                                                                  simboard::HidrawBoard::TrafficCallback{}, node));
        ++present;
    }

    // Inside the testbed: winebus, which reads /sys and /dev, runs in the
    // services the server starts. They outlive this step, so they write to
    // a log (the latest start's), not to a pipe this process would wait on.
    EndServer();
    started_ = true;
    Process services({"/bin/sh", "-c", "exec \"$0\" cmd /c exit </dev/null >\"$1\" 2>&1", wine64_, prefix_ + ".log"},
                     Process::Mode::Pipes, Environment(true));
    services.closeInput();
    ASSERT_EQ(services.wait(120s), 0) << "Wine's server and services did not start; see " << prefix_ << ".log";

    // winebus adds the nodes on a thread of its own: a program looks only
    // once they are listed.
    Outcome ready = RunProgram("winestack_ready.exe", {std::to_string(present)}, 90s);
    if (ready.status != 0) {
        std::ifstream log(prefix_ + ".log");
        std::string services((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        FAIL() << "Wine did not list the " << present << " nodes: " << ready.output << ready.errors
               << "\nthe services' log:\n" << services;
    }
}

std::unique_ptr<Process> WineStack::Spawn(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> args = {loader_, programs_ + program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    return std::make_unique<Process>(args, Process::Mode::Pipes, Environment(loaderIs64_));
}

Outcome WineStack::Finish(Process& process, std::chrono::seconds limit)
{
    process.closeInput();
    Outcome run;
    run.status = process.wait(limit);
    run.output = process.out();
    run.errors = process.err();
    return run;
}

Outcome WineStack::RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                              std::chrono::seconds limit)
{
    return Finish(*Spawn(program, arguments), limit);
}

WineStack::Reports WineStack::received(size_t index, const std::function<bool(const Reports&)>& done)
{
    Reports reports = board(index).received();
    for (auto end = std::chrono::steady_clock::now() + 10s; !done(reports) && std::chrono::steady_clock::now() < end;
         reports = board(index).received())
        std::this_thread::sleep_for(10ms);
    return reports;
}

void WineStack::Stop()
{
    if (started_)
        EndServer();
    started_ = false;
    boards_.clear();
    testbed_.reset();
}

void WineStack::TearDown() { Stop(); }

void WineStack::Unplug(size_t index)
{
    board(index).unplug();
    testbed_->remove(static_cast<unsigned>(index));
}

}  // namespace winestack
