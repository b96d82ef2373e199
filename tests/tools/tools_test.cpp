// SPDX-License-Identifier: MIT
// zorprobe and zorsim end to end, through the built programs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

using zortest::Process;
using namespace std::chrono_literals;

namespace {

const std::string kZorsim = ZORSIM_PATH;
const std::string kZorprobe = ZORPROBE_PATH;
const std::string kZorctl = ZORCTL_PATH;

const std::string kNotFound =
    "ZOR libraries successfully initialized.\n"
    "Cannot locate ZOR device. Please make sure it is plugged in.\n";

std::string FullRun(int value)
{
    return "ZOR libraries successfully initialized.\n"
           "ZOR device opened.\n"
           "Written '1' on 0.6, written '0' on 0.7\n"
           "Intensity set to 0xf on 0.6\n"
           "Value read from ZOR device: " + std::to_string(value) + "\n"
           "ZOR device successfully closed.\n"
           "Press ENTER to exit.\n";
}

std::vector<std::string> Lines(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line);
    return lines;
}

std::vector<std::string> Zorsim(std::vector<std::string> options, std::vector<std::string> command)
{
    options.insert(options.begin(), kZorsim);
    options.push_back("--");
    options.insert(options.end(), command.begin(), command.end());
    return options;
}

// An empty directory standing in for /sys, so that no real board is seen.
class EmptySysfs {
public:
    EmptySysfs()
    {
        char name[] = "/tmp/zortest-sysfs.XXXXXX";
        if (mkdtemp(name) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = name;
    }
    ~EmptySysfs() { rmdir(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// --- zorprobe with no board ------------------------------------------------

struct NoBoardCase {
    const char* name;
    bool underZorsim;  // else under umockdev-wrapper with an empty /sys
};

void PrintTo(const NoBoardCase& c, std::ostream* os) { *os << c.name; }

class NoBoard : public testing::TestWithParam<NoBoardCase> {};

// Standard input stays open: zorprobe must end without reading it.
TEST_P(NoBoard, ReportsNotFoundAndEndsWithoutWaitingForAKey)
{
    EmptySysfs sysfs;
    std::vector<std::string> args, environment;
    if (GetParam().underZorsim) {
        args = Zorsim({"--release", "0x0002"}, {kZorprobe});
    } else {
        args = {UMOCKDEV_WRAPPER_PATH, kZorprobe};
        environment = {"UMOCKDEV_DIR=" + sysfs.path()};
    }
    Process probe(args, Process::Mode::Pipes, environment);
    EXPECT_EQ(probe.wait(60s), 1);
    EXPECT_EQ(probe.out(), kNotFound);
}

INSTANTIATE_TEST_SUITE_P(Tools, NoBoard,
                         testing::Values(NoBoardCase{"EmptySysfs", false},
                                         NoBoardCase{"BoardOfAnotherRelease", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- zorprobe against the simulated board ---------------------------------

struct RunCase {
    const char* name;
    std::vector<std::string> options;
    int value;  // what pin 1.0 reads
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class AgainstBoard : public testing::TestWithParam<RunCase> {};

// Standard input at its end ends the wait for a key.
TEST_P(AgainstBoard, PrintsEveryStepAndSendsTheFourReports)
{
    std::vector<std::string> options = GetParam().options;
    options.push_back("--trace");
    Process probe(Zorsim(options, {kZorprobe}), Process::Mode::Pipes);
    probe.closeInput();
    ASSERT_EQ(probe.wait(), 0) << probe.err();
    EXPECT_EQ(probe.out(), FullRun(GetParam().value));

    std::vector<std::string> sent = Lines(probe.err(), "host -> board ");
    ASSERT_EQ(sent.size(), 4u) << probe.err();
    EXPECT_EQ(sent[0], "host -> board 00 02 BF  data bit set, port 0, bit 6");
    EXPECT_EQ(sent[1], "host -> board 00 01 80  data bit clear, port 0, bit 7");
    EXPECT_EQ(sent[2], "host -> board 00 05 F6  current sink, port 0, pin 6, intensity 15");
    std::string command = sent[3].substr(std::strlen("host -> board 00 "), 2);
    EXPECT_TRUE(command == "16" || command == "17") << sent[3];
    EXPECT_EQ(sent[3], "host -> board 00 " + command + " 01  read request, port 1, bit 0");

    std::string answer = "board -> host 00 " + command + " 0" + std::to_string(GetParam().value) +
                         "  answer to read, port 1: 0x0" + std::to_string(GetParam().value);
    EXPECT_NE(probe.err().find(answer + "\n"), std::string::npos) << probe.err();
}

INSTANTIATE_TEST_SUITE_P(
    Tools, AgainstBoard,
    testing::Values(RunCase{"PinHigh", {"--pin", "1.0=1"}, 1},
                    RunCase{"PinLow", {"--pin", "1.0=0"}, 0},
                    // Other pins high: only bit 0 of port 1 may count.
                    RunCase{"NeighboursHigh", {"--pin", "1.1=1", "--pin", "0.0=1"}, 0},
                    RunCase{"CadenceZero", {"--cadence", "0", "--pin", "1.0=1"}, 1},
                    // Nothing waits at its first read: that read waits out its bound.
                    RunCase{"QuietBoard", {"--reports", "quiet", "--pin", "1.0=1"}, 1},
                    RunCase{"QuietBoardPinLow", {"--reports", "quiet", "--pin", "1.0=0"}, 0},
                    RunCase{"AnswersOnly", {"--reports", "answers", "--pin", "1.0=1"}, 1},
                    RunCase{"PastThreeDecoys", {"--decoys", "3", "--pin=1.0=1"}, 1},
                    RunCase{"PastMostDecoys", {"--decoys", "200", "--pin", "1.0=1"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Pins that change as read requests arrive, and a board that goes at one:
// no clock to race. Each zorprobe makes one read request.
TEST(Tools, ZorprobeSeesWhatEachRequestIsPlannedFor)
{
    const std::string twice = "\"$0\" </dev/null; \"$0\" </dev/null";
    for (const char* model : {"streaming", "quiet"}) {
        SCOPED_TRACE(model);
        Process probe(Zorsim({"--reports", model, "--pin", "1.0=0,1@2req,0@3req"},
                             {"/bin/sh", "-c", twice + " </dev/null; \"$0\" </dev/null", kZorprobe}),
                      Process::Mode::Pipes);
        ASSERT_EQ(probe.wait(), 0) << probe.err();
        EXPECT_EQ(probe.out(), FullRun(0) + FullRun(1) + FullRun(0));
    }

    // The second request meets the unplug unanswered; the node then goes.
    Process probe(Zorsim({"--pin", "1.0=1", "--unplug-at", "2req"},
                         {"/bin/sh", "-c",
                          twice + "; for i in $(seq 200); do \"$1\" list >/dev/null 2>&1 || break; sleep 0.05; done; "
                                  "exec \"$1\" list",
                          kZorprobe, kZorctl}),
                  Process::Mode::Pipes);
    EXPECT_EQ(probe.wait(), 1) << probe.err();
    EXPECT_EQ(probe.out(), FullRun(1) + FullRun(0));
    EXPECT_NE(probe.err().find("zorctl: no board found"), std::string::npos) << probe.err();
}

// On a pipe that stays open, one byte ends the wait.
TEST(Tools, ZorprobeOnAnOpenPipeWaitsForOneByte)
{
    Process probe(Zorsim({}, {kZorprobe}), Process::Mode::Pipes);
    ASSERT_TRUE(probe.waitForOutput("Press ENTER to exit.\n", 30s)) << probe.err();
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(probe.running());
    probe.write("x");
    EXPECT_EQ(probe.wait(), 0);
    EXPECT_EQ(probe.out(), FullRun(0));
}

std::string SignalName(const testing::TestParamInfo<int>& info)
{
    const char* name = sigabbrev_np(info.param);
    return name != nullptr ? std::string("SIG") + name : "SIGRTMIN" + std::to_string(info.param - SIGRTMIN);
}

// --- zorprobe on a terminal -------------------------------------------------

bool SameSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Starts zorprobe on a terminal and waits until it sits in its key wait.
class OnTerminal : public testing::Test {
protected:
    void SetUp() override
    {
        probe_ = std::make_unique<Process>(Zorsim({"--pin", "1.0=1"}, {kZorprobe}),
                                           Process::Mode::Terminal);
        before_ = probe_->terminalSettings();
        ASSERT_TRUE(probe_->waitForOutput("Press ENTER to exit.\r\n", 30s)) << probe_->out();
        for (int i = 0; i < 500 && (probe_->terminalSettings().c_lflag & (ECHO | ICANON)); ++i)
            std::this_thread::sleep_for(20ms);
        tcflag_t local = probe_->terminalSettings().c_lflag;
        ASSERT_FALSE(local & ECHO) << "echo is still on";
        ASSERT_FALSE(local & ICANON) << "input is still read by lines";
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(probe_->running());
    }

    std::unique_ptr<Process> probe_;
    termios before_{};
};

class OnTerminalKey : public OnTerminal, public testing::WithParamInterface<const char*> {};

// Any key ends the wait, Ctrl-C and Ctrl-\ too, as on a Windows console.
TEST_P(OnTerminalKey, EndsTheWaitUnechoedAndRestoresTheTerminal)
{
    size_t prompt = probe_->out().find("Press ENTER to exit.\r\n");
    probe_->write(GetParam());
    EXPECT_EQ(probe_->wait(), 0);
    std::string after = probe_->out().substr(prompt + std::strlen("Press ENTER to exit.\r\n"));
    EXPECT_EQ(after, "") << "the key was echoed";
    EXPECT_TRUE(SameSettings(probe_->terminalSettings(), before_));
}

INSTANTIATE_TEST_SUITE_P(Tools, OnTerminalKey, testing::Values("x", "\x03", "\x1c"),
                         [](const auto& info) {
                             return std::string(info.param[0] == 3      ? "CtrlC"
                                                : info.param[0] == 0x1c ? "CtrlBackslash"
                                                                        : "Letter");
                         });

// zorsim's child, zorprobe itself.
pid_t ChildOf(pid_t parent)
{
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t child = -1;
    children >> child;
    return child;
}

class OnTerminalSignal : public OnTerminal, public testing::WithParamInterface<int> {};

// Whatever signal ends zorprobe in its wait, the terminal is put back.
TEST_P(OnTerminalSignal, RestoresTheTerminal)
{
    pid_t probe = ChildOf(probe_->pid());
    ASSERT_GT(probe, 0);
    kill(probe, GetParam());
    EXPECT_EQ(probe_->wait(), 128 + GetParam());
    EXPECT_TRUE(SameSettings(probe_->terminalSettings(), before_));
}

INSTANTIATE_TEST_SUITE_P(Tools, OnTerminalSignal,
                         testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGSEGV),
                         SignalName);

// --- zorprobe's own descriptors and output ----------------------------------

struct OutputCase {
    const char* name;
    const char* redirect;  // applied to zorprobe's stdout by the shell
    const char* reason;
    const char* release;   // of the board: another than 0x0001 leaves zorprobe without one
    size_t sent;           // reports the board gets
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class ZorprobeOutput : public testing::TestWithParam<OutputCase> {};

// Messages that cannot be written are an error; and a closed stdout must not
// make the board's node descriptor 1, where the messages would go to the
// board.
TEST_P(ZorprobeOutput, ThatCannotBeWrittenIsAnErrorAndNeverReachesTheBoard)
{
    Process probe(Zorsim({"--trace", "--pin", "1.0=1", "--release", GetParam().release},
                         {"/bin/sh", "-c", std::string("exec \"$0\" ") + GetParam().redirect, kZorprobe}),
                  Process::Mode::Pipes);
    probe.closeInput();
    // The operation failed: 1, as zorprobe(1) says; 2 is for usage errors.
    EXPECT_EQ(probe.wait(), 1);
    // The system's own reason, also when the failed write was an early flush.
    EXPECT_NE(probe.err().find(std::string("zorprobe: cannot write output: ") + GetParam().reason + "\n"),
              std::string::npos)
        << probe.err();
    EXPECT_EQ(Lines(probe.err(), "host -> board ").size(), GetParam().sent) << probe.err();
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ZorprobeOutput,
    testing::Values(OutputCase{"StdoutClosed", ">&-", "Bad file descriptor", "0x0001", 4},
                    OutputCase{"DeviceFull", ">/dev/full", "No space left on device", "0x0001", 4},
                    OutputCase{"DeviceFullWithoutABoard", ">/dev/full", "No space left on device", "0x0002", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- zorsim's command line ----------------------------------------------------

struct BadLine {
    std::vector<std::string> args;
    const char* mentions;  // what the message must point at
};

void PrintTo(const BadLine& c, std::ostream* os)
{
    *os << "zorsim";
    for (const std::string& arg : c.args)
        *os << " '" << arg << "'";
}

class ZorsimBadLine : public testing::TestWithParam<BadLine> {};

TEST_P(ZorsimBadLine, GivesOneLineAHintAndStatus125WithoutRunningTheCommand)
{
    std::vector<std::string> args = GetParam().args;
    args.insert(args.begin(), kZorsim);
    Process zorsim(args, Process::Mode::Pipes);
    EXPECT_EQ(zorsim.wait(), 125);
    EXPECT_EQ(zorsim.out(), "");
    const std::string& err = zorsim.err();
    EXPECT_EQ(err.compare(0, 8, "zorsim: "), 0) << err;
    EXPECT_EQ(err.substr(err.find('\n') + 1), "Try 'zorsim --help'.\n") << err;
    EXPECT_NE(err.substr(0, err.find('\n')).find(GetParam().mentions), std::string::npos) << err;
}

std::vector<std::string> TooManyBoards()
{
    std::vector<std::string> args(56, "--board");
    args.insert(args.end(), {"--", "echo", "ran"});
    return args;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ZorsimBadLine,
    testing::Values(
        BadLine{{"--frobnicate", "--", "echo", "ran"}, "--frobnicate"},
        BadLine{{"-x", "--", "echo", "ran"}, "-x"},
        BadLine{{"--pin", "16.0=1", "--", "echo", "ran"}, "16.0=1"},
        BadLine{{"--pin", "1.8=1", "--", "echo", "ran"}, "1.8=1"},
        BadLine{{"--pin", "1.0=2", "--", "echo", "ran"}, "1.0=2"},
        BadLine{{"--pin", "1.0", "--", "echo", "ran"}, "1.0"},
        BadLine{{"--pin", "-1.0=1", "--", "echo", "ran"}, "-1.0=1"},
        BadLine{{"--pin", " 1.0=1", "--", "echo", "ran"}, " 1.0=1"},
        BadLine{{"--pin", "1.0=0,1", "--", "echo", "ran"}, "1.0=0,1"},
        BadLine{{"--pin", "1.0=0,2@1s", "--", "echo", "ran"}, "1.0=0,2@1s"},
        BadLine{{"--pin", "1.0=0,1@2h", "--", "echo", "ran"}, "'2h'"},
        BadLine{{"--pin", "1.0=0,1@1.0005s", "--", "echo", "ran"}, "1.0005s"},
        BadLine{{"--pin", "1.0=0,1@90000s", "--", "echo", "ran"}, "90000s"},
        BadLine{{"--pin", "1.0=0,1@0req", "--", "echo", "ran"}, "'0req'"},
        BadLine{{"--pin", "1.0=0,1@-2req", "--", "echo", "ran"}, "'-2req'"},
        BadLine{{"--pin", "1.0=0,1@200ms,0@100ms", "--", "echo", "ran"}, "increase"},
        BadLine{{"--pin", "1.0=0,1@3req,0@200ms,1@3req", "--", "echo", "ran"}, "increase"},
        BadLine{{"--pin", "1.0=0,1@0ms", "--", "echo", "ran"}, "increase"},
        BadLine{{"--pin"}, "--pin"},
        BadLine{{"--cadence", "fast", "--", "echo", "ran"}, "fast"},
        BadLine{{"--cadence", "-1", "--", "echo", "ran"}, "-1"},
        BadLine{{"--cadence", "99999999999999999999", "--", "echo", "ran"}, "9999"},
        BadLine{{"--release", "0x10000", "--", "echo", "ran"}, "0x10000"},
        BadLine{{"--release", "0xg", "--", "echo", "ran"}, "0xg"},
        BadLine{{"--release", "", "--", "echo", "ran"}, "--release"},
        // The board's release option was --version once.
        BadLine{{"--version", "0x0002", "--", "echo", "ran"}, "--release"},
        BadLine{{"--decoys", "201", "--", "echo", "ran"}, "201"},
        BadLine{{"--decoys", "two", "--", "echo", "ran"}, "two"},
        BadLine{{"--unplug-at", "soon", "--", "echo", "ran"}, "soon"},
        BadLine{{"--unplug-at", "500 ms", "--", "echo", "ran"}, "'500 ms'"},
        BadLine{{"--unplug-at", "0req", "--", "echo", "ran"}, "'0req'"},
        BadLine{{"--reports", "loud", "--", "echo", "ran"}, "loud"},
        BadLine{{"--reports", "quiet", "--quiet-after", "soon", "--", "echo", "ran"}, "soon"},
        // Each board's own: the second streams.
        BadLine{{"--reports", "quiet", "--board", "--quiet-after", "1s", "--", "echo", "ran"}, "--quiet-after"},
        BadLine{{"--reports", "answers", "--cadence", "2", "--", "echo", "ran"}, "--cadence"},
        BadLine{{"--trace=some", "--", "echo", "ran"}, "some"},
        BadLine{{"--board=2", "--", "echo", "ran"}, "--board"},
        BadLine{TooManyBoards(), "56"},
        BadLine{{"--trace"}, "COMMAND"},
        BadLine{{"--trace", "--"}, "COMMAND"},
        BadLine{{}, "COMMAND"}));

TEST(Zorsim, HelpAndVersionGoToStandardOutput)
{
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"-h"}, {"--pin", "1.0=1", "--help"}}) {
        args.insert(args.begin(), kZorsim);
        Process zorsim(args, Process::Mode::Pipes);
        EXPECT_EQ(zorsim.wait(), 0) << args[1];
        EXPECT_EQ(zorsim.out().compare(0, 13, "Usage: zorsim"), 0) << zorsim.out();
        EXPECT_EQ(zorsim.err(), "");
    }
    Process zorsim({kZorsim, "--version"}, Process::Mode::Pipes);
    EXPECT_EQ(zorsim.wait(), 0);
    EXPECT_EQ(zorsim.out(), "zorsim " ZOR_VERSION "\n");
    EXPECT_EQ(zorsim.err(), "");
}

// The options each entry of the manual page and of --help starts with.
std::set<std::string> Options(const std::string& text, const std::regex& entry)
{
    std::set<std::string> options;
    std::istringstream stream(text);
    const std::regex option("--?[a-z][a-z-]*");
    for (std::string line; std::getline(stream, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, entry))
            continue;
        std::string names = m[1];
        for (std::sregex_iterator i(names.begin(), names.end(), option), end; i != end; ++i)
            options.insert(i->str());
    }
    return options;
}

TEST(Zorsim, ManualPageHasAnEntryForEachOptionOfItsHelp)
{
    Process zorsim({kZorsim, "--help"}, Process::Mode::Pipes);
    ASSERT_EQ(zorsim.wait(), 0);
    std::ifstream page(ZORSIM_PAGE);
    std::stringstream source;
    source << page.rdbuf();
    std::set<std::string> help = Options(zorsim.out(), std::regex("^  (-h, --[a-z-]+|    --[a-z-]+)"));
    EXPECT_EQ(Options(source.str(), std::regex("^(\\*-.*)")), help);
    EXPECT_GE(help.size(), 10u);
}

// --- how zorsim ends ----------------------------------------------------------

struct StatusCase {
    const char* name;
    std::vector<std::string> command;
    int status;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class ZorsimStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(ZorsimStatus, IsTheCommands)
{
    Process zorsim(Zorsim({}, GetParam().command), Process::Mode::Pipes);
    EXPECT_EQ(zorsim.wait(), GetParam().status) << zorsim.err();
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ZorsimStatus,
    testing::Values(StatusCase{"Zero", {"/bin/sh", "-c", "exit 0"}, 0},
                    StatusCase{"Seven", {"/bin/sh", "-c", "exit 7"}, 7},
                    StatusCase{"KilledBySignal", {"/bin/sh", "-c", "kill -KILL $$"}, 128 + SIGKILL},
                    StatusCase{"FoundOnPath", {"sh", "-c", "exit 3"}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Zorsim, TakesTheCommandWithoutDoubleDash)
{
    Process zorsim({kZorsim, "--pin", "1.0=1", "sh", "-c", "exit 3"}, Process::Mode::Pipes);
    EXPECT_EQ(zorsim.wait(), 3) << zorsim.err();
}

TEST(Zorsim, ReportsACommandItCannotRun)
{
    struct Case {
        const char* command;
        int status;
        const char* reason;
    };
    const Case cases[] = {
        {"/nonexistent/zorsim-command", 127, "No such file or directory"},
        {"zorsim-no-such-command", 127, "No such file or directory"},
        {"/", 126, "Permission denied"},
        {"/etc/passwd", 126, "Permission denied"},  // not executable
    };
    for (const Case& c : cases) {
        Process zorsim(Zorsim({}, {c.command}), Process::Mode::Pipes);
        EXPECT_EQ(zorsim.wait(), c.status) << c.command;
        EXPECT_EQ(zorsim.err(), "zorsim: cannot run '" + std::string(c.command) + "': " + c.reason + "\n");
    }
}

TEST(Zorsim, SetUpThatFailsIs125)
{
    // As if umockdev's preload had not loaded once zorsim re-executed itself.
    Process zorsim(Zorsim({}, {"echo", "ran"}), Process::Mode::Pipes, {"ZORSIM_UNDER_PRELOAD=1"});
    EXPECT_EQ(zorsim.wait(), 125);
    EXPECT_EQ(zorsim.out(), "");
    EXPECT_NE(zorsim.err().find("preload"), std::string::npos) << zorsim.err();
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Gone, or a zombie that nothing reaps.
bool WaitEnded(pid_t pid, std::chrono::milliseconds timeout)
{
    for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return true;
        size_t paren = line.rfind(')');
        if (paren != std::string::npos && paren + 2 < line.size() && (line[paren + 2] == 'Z' || line[paren + 2] == 'X'))
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The command says where the testbed is, then waits to be ended.
const std::vector<std::string> kWaitingCommand = {"/bin/sh", "-c", "echo \"$UMOCKDEV_DIR\"; exec sleep 60"};

class ZorsimPassesOn : public testing::TestWithParam<int> {};

TEST_P(ZorsimPassesOn, TheSignalToTheCommandAndRemovesItsTestbed)
{
    Process zorsim(Zorsim({}, kWaitingCommand), Process::Mode::Pipes);
    ASSERT_TRUE(zorsim.waitForOutput("\n", 30s)) << zorsim.err();
    std::string testbed = zorsim.out().substr(0, zorsim.out().find('\n'));
    ASSERT_TRUE(Exists(testbed + "/sys")) << testbed;
    kill(zorsim.pid(), GetParam());
    EXPECT_EQ(zorsim.wait(), 128 + GetParam());
    EXPECT_FALSE(Exists(testbed));
}

INSTANTIATE_TEST_SUITE_P(Tools, ZorsimPassesOn,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE, SIGRTMIN),
                         SignalName);

// SIGKILL leaves zorsim no say: the command still ends, and the testbed is
// left for the next zorsim to remove.
TEST(Zorsim, KilledTakesTheCommandAlongAndALaterRunRemovesTheTestbed)
{
    Process zorsim(Zorsim({}, kWaitingCommand), Process::Mode::Pipes);
    ASSERT_TRUE(zorsim.waitForOutput("\n", 30s)) << zorsim.err();
    std::string testbed = zorsim.out().substr(0, zorsim.out().find('\n'));
    pid_t command = ChildOf(zorsim.pid());
    ASSERT_GT(command, 0);
    kill(zorsim.pid(), SIGKILL);
    EXPECT_EQ(zorsim.wait(), 128 + SIGKILL);
    EXPECT_TRUE(WaitEnded(command, 10s));
    ASSERT_TRUE(Exists(testbed + "/sys")) << "nothing could have removed it yet";

    Process later(Zorsim({}, {"/bin/true"}), Process::Mode::Pipes);
    EXPECT_EQ(later.wait(), 0) << later.err();
    EXPECT_FALSE(Exists(testbed));
}

// What a child of this process inherits: descriptors without close-on-exec.
std::string Inheritable(std::set<int> also)
{
    for (int fd = 3; fd < 1024; ++fd) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            also.insert(fd);
    }
    std::string text;
    for (int fd : also)
        text += std::to_string(fd) + " ";
    return text + "\n";
}

// The command gets what zorsim was given, a descriptor of the caller's
// included, and nothing of zorsim's own: no pty master, socket, lock or
// the null device that stands in for an unplugged board's node.
TEST(Zorsim, CommandInheritsNothingOfZorsimsOwn)
{
    const char* listing =
        "import os, sys, time\n"
        "time.sleep(0.2)\n"
        "fds = [int(f) for f in os.listdir('/proc/self/fd') if os.path.exists('/proc/self/fd/' + f)]\n"
        "print(' '.join(str(f) for f in sorted(fds)), '')\n";
    Process zorsim({"/bin/sh", "-c", "exec 7</dev/null; exec \"$0\" \"$@\"", kZorsim, "--trace", "--decoys", "1",
                    "--board", "--unplug-at", "1ms", "--", "/usr/bin/python3", "-c", listing},
                   Process::Mode::Pipes);
    ASSERT_EQ(zorsim.wait(), 0) << zorsim.err();
    EXPECT_EQ(zorsim.out(), Inheritable({0, 1, 2, 7}));
}

// --- the boards zorsim plugs in ----------------------------------------------

// The command runs with the faked /sys and /dev and the preload, and without
// zorsim's own bookkeeping; the decoys come first, then the boards in order.
TEST(Zorsim, CommandSeesTheBoardsAfterTheDecoys)
{
    Process zorsim(Zorsim({"--decoys", "2", "--board", "--release", "0x0002"},
                          {"/bin/sh", "-c",
                           "for n in 0 1 2 3 4; do echo $n $(grep HID_ID "
                           "/sys/class/hidraw/hidraw$n/device/uevent) "
                           "$(cat /sys/class/hidraw/hidraw$n/device/../../bcdDevice); done; env"}),
                   Process::Mode::Pipes);
    ASSERT_EQ(zorsim.wait(), 0) << zorsim.err();
    std::vector<std::string> nodes = Lines(zorsim.out(), "");
    ASSERT_GE(nodes.size(), 5u);
    EXPECT_EQ(nodes[0].find(":0000FF00:0000FF00"), std::string::npos) << nodes[0];
    EXPECT_EQ(nodes[1].find(":0000FF00:0000FF00"), std::string::npos) << nodes[1];
    EXPECT_EQ(nodes[2], "2 HID_ID=0003:0000FF00:0000FF00 0001");
    EXPECT_EQ(nodes[3], "3 HID_ID=0003:0000FF00:0000FF00 0002");
    EXPECT_EQ(nodes[4], "4");
    EXPECT_NE(zorsim.out().find("LD_PRELOAD="), std::string::npos);
    EXPECT_EQ(zorsim.out().find("ZORSIM_"), std::string::npos);
}

// --- --trace -----------------------------------------------------------------

// Quiet while nothing happens: the repeats of a board with nothing to say
// are left out.
TEST(Zorsim, TraceShowsWhatTheHostSendsAndTheAnswers)
{
    Process probe(Zorsim({"--trace", "--pin", "1.0=1"}, {"/bin/sh", "-c", "sleep 0.2; exec \"$0\"", kZorprobe}),
                  Process::Mode::Pipes);
    probe.closeInput();
    ASSERT_EQ(probe.wait(), 0) << probe.err();
    std::vector<std::string> lines = Lines(probe.err(), "");
    EXPECT_EQ(Lines(probe.err(), "host -> board ").size(), 4u) << probe.err();
    std::vector<std::string> answers = Lines(probe.err(), "board -> host ");
    ASSERT_EQ(answers.size(), 1u) << probe.err();
    EXPECT_NE(answers[0].find("  answer to read, port 1: 0x01"), std::string::npos) << answers[0];
    EXPECT_EQ(lines.size(), 5u) << probe.err();
}

TEST(Zorsim, TraceAllShowsEveryReport)
{
    Process probe(Zorsim({"--trace=all", "--cadence", "0", "--pin", "1.0=1"}, {kZorprobe}), Process::Mode::Pipes);
    probe.closeInput();
    ASSERT_EQ(probe.wait(), 0) << probe.err();
    // Its first report, the answer, and the repeat of the answer.
    std::vector<std::string> sent = Lines(probe.err(), "board -> host ");
    ASSERT_EQ(sent.size(), 3u) << probe.err();
    EXPECT_EQ(sent[0], "board -> host 00 00 00  no answer yet");
    EXPECT_EQ(sent[1].substr(sent[1].find("  ")), "  answer to read, port 1: 0x01");
    EXPECT_EQ(sent[2], sent[1]);
}

// A board that answers only, or falls quiet at once, sends the answer and
// nothing else: not a first report, not a repeat.
TEST(Zorsim, TraceAllShowsOnlyTheAnswerOfABoardThatRepeatsNothing)
{
    const std::vector<std::vector<std::string>> boards = {{"--reports", "answers"},
                                                          {"--reports", "quiet", "--quiet-after", "0"}};
    for (std::vector<std::string> options : boards) {
        SCOPED_TRACE(options.back());
        options.insert(options.end(), {"--trace=all", "--pin", "1.0=1"});
        Process probe(Zorsim(options, {"/bin/sh", "-c", "\"$0\"; sleep 0.3", kZorprobe}), Process::Mode::Pipes);
        probe.closeInput();
        ASSERT_EQ(probe.wait(), 0) << probe.err();
        EXPECT_EQ(probe.out(), FullRun(1));
        std::vector<std::string> sent = Lines(probe.err(), "board -> host ");
        ASSERT_EQ(sent.size(), 1u) << probe.err();
        EXPECT_EQ(sent[0].substr(sent[0].find("  ")), "  answer to read, port 1: 0x01");
    }
}

// A reader of the trace that falls behind must not hold the board up: with
// stderr left unread a high pin still reads high, while another zorctl
// keeps the board busy.
TEST(Zorsim, TraceNeverHoldsTheBoardUp)
{
    Process zorsim(Zorsim({"--trace=all", "--pin", "1.0=1"},
                          {"/bin/sh", "-c", "\"$0\" watch --interval 1 1.0 >/dev/null & sleep 1; \"$0\" get 1.0; kill $!",
                           kZorctl}),
                   Process::Mode::Pipes);
    zorsim.holdErr(true);
    ASSERT_TRUE(zorsim.waitForOutput("\n", 20s)) << "zorctl get printed nothing";
    EXPECT_EQ(zorsim.out(), "1.0=1\n");
    zorsim.holdErr(false);
    EXPECT_EQ(zorsim.wait(), 0);
    EXPECT_EQ(Lines(zorsim.err(), "zorctl: ").size(), 0u) << zorsim.err().substr(zorsim.err().size() - 300);
}

TEST(Zorsim, TraceNamesTheBoardWhenThereAreSeveral)
{
    Process probe(Zorsim({"--trace", "--board"}, {kZorprobe}), Process::Mode::Pipes);
    probe.closeInput();
    ASSERT_EQ(probe.wait(), 0) << probe.err();
    EXPECT_EQ(Lines(probe.err(), "hidraw0: host -> board ").size(), 4u) << probe.err();
    EXPECT_EQ(Lines(probe.err(), "hidraw0: board -> host ").size(), 1u) << probe.err();
    EXPECT_EQ(Lines(probe.err(), "hidraw1: ").size(), 0u) << probe.err();
}


// --- the fixture script -------------------------------------------------------

// tests/tools/fixture-demo, as a user runs it against a rig: each board,
// named by its location, gets its device's power cut by one pulse, then a
// bounded wait for the ready line, which comes up a few reads later on two
// boards and never on the third.
TEST(FixtureDemo, PowerCyclesEachBoardByLocationAndWaitsForItsReadyLine)
{
    Process run(Zorsim({"--trace", "--decoys", "1", "--pin", "1.0=0,1@3req", "--board", "--pin", "1.0=0,1@5req",
                        "--board"},
                       {"/usr/bin/env", "ZORCTL=" + kZorctl, "READY_TIMEOUT=300ms", FIXTURE_DEMO_PATH}),
                Process::Mode::Pipes);
    run.closeInput();
    EXPECT_EQ(run.wait(60s), 1);
    EXPECT_EQ(run.out(), "2-1: power cycled for 200ms, ready\n"
                         "3-1: power cycled for 200ms, ready\n"
                         "4-1: power cycled for 200ms, NOT ready within 300ms\n");
    // Each board: its power off (0.6 low) and on again, then read requests
    // for its ready line alone.
    for (const char* node : {"hidraw1", "hidraw2", "hidraw3"}) {
        std::vector<std::string> sent = Lines(run.err(), std::string(node) + ": host -> board ");
        ASSERT_GE(sent.size(), 3u) << node;
        EXPECT_EQ(sent[0].substr(sent[0].find("00 ")), "00 01 40  data bit clear, port 0, bit 6") << node;
        EXPECT_EQ(sent[1].substr(sent[1].find("00 ")), "00 02 BF  data bit set, port 0, bit 6") << node;
        for (size_t i = 2; i < sent.size(); ++i)
            EXPECT_NE(sent[i].find("read request, port 1, bit 0"), std::string::npos) << sent[i];
    }
}

}  // namespace
