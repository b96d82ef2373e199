// SPDX-License-Identifier: MIT
// Runs inside the qemu guest, as root, against Debian's own kernel: the
// library and zorprobe talk to a board that is a USB gadget on dummy_hcd, so
// every report crosses the real usbhid, hidraw and sysfs, and the firmware
// behind the gadget is the simulated board's model.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "gadget.h"
#include "process.h"
#include "zor/core.h"
#include "zoriolib.h"

using namespace std::chrono_literals;
using zorkernel::Gadget;
using zorkernel::GadgetBoard;
using zorkernel::GadgetShape;
using zorkernel::OpenDescriptors;
using zorkernel::UhidDevice;
using zortest::Process;
using zor::InputReport;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

namespace {

const std::string kZorprobe = "/zor/zorprobe";
const std::string kZorctl = "/zor/zorctl";

std::string Node(unsigned n) { return "/dev/hidraw" + std::to_string(n); }

std::string DetailPath(const ZorDevice& d)
{
    return d.interfaceDetail ? static_cast<const char*>(d.interfaceDetail) + sizeof(uint32_t) : "";
}

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// One board, a gadget on the first dummy controller, served by the model.
class WithBoard : public testing::Test {
protected:
    void SetUpBoard(GadgetShape shape = {}, const simboard::Behaviour& behaviour = {})
    {
        gadget = std::make_unique<Gadget>("board", 0, shape);
        board = std::make_unique<GadgetBoard>(gadget->hidg(), behaviour);
        InitZorLibraries();
    }

    // Takes the host's requests and answers none, sending only what a
    // case injects.
    static simboard::Behaviour Silent()
    {
        simboard::Behaviour b;
        b.silent = true;
        b.first.clear();
        return b;
    }

    void TearDown() override
    {
        CloseZorDevice(&device);
        board.reset();  // before the gadget: its node must be closed first
        gadget.reset();
    }

    void Open()
    {
        ASSERT_NE(OpenFirstZorDevice(&device), -1);
        ASSERT_EQ(device.interfaceIndex, gadget->hidraw());
    }

    // Reports that answer nothing: command 0x30, value i modulo 256.
    static std::vector<InputReport> Numbered(int count)
    {
        std::vector<InputReport> reports;
        for (int i = 0; i < count; ++i)
            reports.push_back({0, 0x30, static_cast<uint8_t>(i)});
        return reports;
    }

    // The values of the numbered reports waiting on the open node, read past
    // the library until none has come for a while: the board sees a report
    // taken a little before hidraw has queued it.
    std::vector<int> Unread()
    {
        pollfd wait = {static_cast<int>(device.handle), POLLIN, 0};
        std::vector<int> values;
        std::array<uint8_t, 8> bytes;
        while (poll(&wait, 1, 300) == 1 && (wait.revents & POLLIN)) {
            ssize_t n = read(wait.fd, bytes.data(), bytes.size());
            if (n <= 0)
                break;
            EXPECT_EQ(n, 2) << "one report per read";
            EXPECT_EQ(bytes[0], 0x30);
            values.push_back(bytes[1]);
        }
        return values;
    }

    std::unique_ptr<Gadget> gadget;
    std::unique_ptr<GadgetBoard> board;
    ZorDevice device{};
};

// --- zorprobe -------------------------------------------------------------

struct ProbeCase {
    const char* name;
    bool outEndpoint;
    int pin;  // the level of pin 1.0
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class Zorprobe : public WithBoard, public testing::WithParamInterface<ProbeCase> {};

TEST_P(Zorprobe, PrintsTheRunAndTheBoardGetsTheFourReports)
{
    GadgetShape shape;
    shape.outEndpoint = GetParam().outEndpoint;
    SetUpBoard(shape);
    board->drive(1, 0, GetParam().pin != 0);

    Process probe({kZorprobe}, Process::Mode::Pipes);
    probe.write("\n");  // the key it waits for at the end
    probe.closeInput();
    ASSERT_EQ(probe.wait(60s), 0) << probe.out() << probe.err();
    EXPECT_EQ(probe.out(), "ZOR libraries successfully initialized.\n"
                           "ZOR device opened.\n"
                           "Written '1' on 0.6, written '0' on 0.7\n"
                           "Intensity set to 0xf on 0.6\n"
                           "Value read from ZOR device: " + std::to_string(GetParam().pin) + "\n"
                           "ZOR device successfully closed.\n"
                           "Press ENTER to exit.\n");

    // hidraw takes the report id off: the board gets [command, argument].
    std::vector<Bytes> received = board->received();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0], (Bytes{0x02, 0xBF}));
    EXPECT_EQ(received[1], (Bytes{0x01, 0x80}));
    EXPECT_EQ(received[2], (Bytes{0x05, 0xF6}));
    EXPECT_TRUE(received[3] == (Bytes{0x16, 0x01}) || received[3] == (Bytes{0x17, 0x01}));
}

INSTANTIATE_TEST_SUITE_P(Board, Zorprobe,
                         testing::Values(ProbeCase{"OutEndpointPinHigh", true, 1},
                                         ProbeCase{"OutEndpointPinLow", true, 0},
                                         ProbeCase{"SetReportPinHigh", false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a board quiet when idle -------------------------------------------------

// It sends nothing until the host writes; then it answers each read, repeats
// its latest report for 300 ms and falls quiet again.
class QuietBoard : public WithBoard {
protected:
    void SetUp() override
    {
        simboard::Behaviour quiet;
        quiet.timing = simboard::Timing::Quiet;
        SetUpBoard({}, quiet);
        board->drive(1, 0, true);  // 1.0 high, 1.1 low
    }

    // The program's output, having run it to its end.
    std::string Run(const std::vector<std::string>& args, int* status)
    {
        Process p(args, Process::Mode::Pipes);
        p.write("\n");  // zorprobe's key
        p.closeInput();
        *status = p.wait(60s);
        return p.out() + p.err();
    }
};

// zorprobe's own commands wake the board; its classic read would wait for
// a report no longer than its bound, then ask.
TEST_F(QuietBoard, ZorprobeReadsThePin)
{
    int status = -1;
    std::string output = Run({kZorprobe}, &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Value read from ZOR device: 1\n"), std::string::npos) << output;
}

// zorctl first drops what waits and finds nothing more from the board before
// it asks, whether the board never spoke or fell quiet again after a command
// (its last report then still waits in the endpoint, as on a real board).
// Fails while the core's fresh exchange gives up when nothing comes before
// its request ("no answer from the board").
TEST_F(QuietBoard, ZorctlGetReadsThePins)
{
    for (bool woken : {false, true}) {
        SCOPED_TRACE(woken ? "fell quiet again" : "never spoke");
        int status = -1;
        if (woken) {
            ASSERT_EQ(Run({kZorctl, "set", "0.6=1"}, &status), "");
            ASSERT_EQ(status, 0);
            ASSERT_TRUE(board->waitUntilIdle(20s)) << "it never fell quiet";
        }
        std::string output = Run({kZorctl, "get", "1.0", "1.1"}, &status);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output, "1.0=1 1.1=0\n");
    }
}

// --- discovery --------------------------------------------------------------

// What the library really walks: a USB HID device of another release on a
// second controller and a uhid device claiming the board's identity with no
// USB device above it, both ahead of the board in the scan.
class Discovery : public WithBoard {};

TEST_F(Discovery, FindsTheBoardAmongOtherHidDevices)
{
    GadgetShape other;
    other.release = 0x0002;
    auto otherRelease = std::make_unique<Gadget>("other", 1, other);
    UhidDevice noUsbParent(0xFF00, 0xFF00, 0x0001);
    SetUpBoard();
    Gadget* boardGadget = gadget.get();
    ASSERT_LT(otherRelease->hidraw(), boardGadget->hidraw());
    ASSERT_LT(noUsbParent.hidraw(), boardGadget->hidraw());

    int descriptors = OpenDescriptors();
    ZorDevice a{};
    ASSERT_EQ(OpenFirstZorDevice(&a), a.handle);
    ASSERT_NE(a.handle, -1);
    EXPECT_EQ(a.interfaceIndex, boardGadget->hidraw());
    EXPECT_EQ(DetailPath(a), Node(boardGadget->hidraw()));
    EXPECT_EQ(OpenDescriptors(), descriptors + 1) << "a rejected node stayed open";

    ZorDevice b{};
    EXPECT_EQ(OpenNextZorDevice(&a, &b), -1);
    EXPECT_EQ(b.handle, -1);
    EXPECT_EQ(b.interfaceDetail, nullptr);
    CloseZorDevice(&a);
    EXPECT_EQ(OpenDescriptors(), descriptors);

    // The same device of the right release is a second board.
    otherRelease.reset();
    auto second = std::make_unique<Gadget>("other", 1);
    unsigned first = std::min(second->hidraw(), boardGadget->hidraw());
    unsigned next = std::max(second->hidraw(), boardGadget->hidraw());
    ASSERT_NE(OpenFirstZorDevice(&a), -1);
    EXPECT_EQ(a.interfaceIndex, first);
    ASSERT_NE(OpenNextZorDevice(&a, &b), -1);
    EXPECT_EQ(b.interfaceIndex, next);
    EXPECT_EQ(DetailPath(b), Node(next));
    EXPECT_NE(a.handle, b.handle);
    CloseZorDevice(&b);
    CloseZorDevice(&a);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(Discovery, OpenCloseCyclesLeaveNoDescriptorBehind)
{
    UhidDevice notABoard(0xFF00, 0xFF00, 0x0001);  // opened and rejected on every scan
    SetUpBoard();
    int descriptors = OpenDescriptors();
    for (int i = 0; i < 25; ++i) {
        ASSERT_NE(OpenFirstZorDevice(&device), -1) << "cycle " << i;
        ASSERT_NE(SetDataBit(&device, 0, 1, i & 1), 0) << "cycle " << i;
        ZorDevice none{};
        ASSERT_EQ(OpenNextZorDevice(&device, &none), -1) << "cycle " << i;
        CloseZorDevice(&device);
        ASSERT_EQ(OpenDescriptors(), descriptors) << "cycle " << i;
    }
    EXPECT_TRUE(board->waitForReceived(25, 10s));
}

// --- the read exchange --------------------------------------------------------

class Read : public WithBoard {};

// 1 report before the request and 1024 after it are read, and no more: the
// board sends 10 beyond those, which must be left waiting.
TEST_F(Read, BoardThatNeverAnswersGivesZeroAfterTheReportLimit)
{
    SetUpBoard({}, Silent());
    board->drive(1, 0, true);
    Open();
    board->inject(Numbered(1025 + 10));
    EXPECT_EQ(ReadDataBit(&device, 1, 0), 0);
    // The first report read, 0x30, makes the request opcode 6.
    EXPECT_EQ(board->received(), (std::vector<Bytes>{{0x16, 0x01}}));
    ASSERT_TRUE(board->waitUntilAllTaken(30s));
    std::vector<int> left = Unread();
    ASSERT_EQ(left.size(), 10u) << testing::PrintToString(left);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(left[i], (1025 + i) % 256);
}

TEST_F(Read, BoardThatSendsNothingGivesZero)
{
    SetUpBoard({}, Silent());
    board->drive(1, 0, true);
    Open();
    auto start = Clock::now();
    EXPECT_EQ(ReadDataBit(&device, 1, 0), 0);
    auto took = Clock::now() - start;
    // Both its waits for a report ran to the bound, and the request still went.
    EXPECT_GE(took, 1900ms) << Ms(took) << " ms";
    EXPECT_EQ(board->received().size(), 1u);
    EXPECT_EQ(board->taken(), 0u);
}

// After a first read, the board's repeats of that answer fill hidraw's
// queue; a later read of the same pin, now high, must pass over all of them.
TEST_F(Read, AfterReportsPiledUpFindsItsAnswer)
{
    SetUpBoard();
    Open();
    EXPECT_EQ(ReadDataBit(&device, 1, 0), 0);
    uint64_t taken = board->taken();
    board->drive(1, 0, true);
    auto end = Clock::now() + 20s;
    while (board->taken() < taken + 100 && Clock::now() < end)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(board->taken(), taken + 100);
    EXPECT_EQ(ReadDataBit(&device, 1, 0), 1);
}

// Every open of a hidraw node gets its own copy of each report, so the
// answers one reader is given wait in another's queue too, and the board
// repeats the latest of them: the exported read, which takes pending reports
// as they come, then takes the other reader's answers for its own. A fresh
// exchange, as zorctl and the Python module start theirs, takes only its own.
TEST_F(Read, AFreshExchangeTakesNoneOfAnotherReadersAnswers)
{
    SetUpBoard();
    board->drive(1, 0, true);  // 1.0 high, 1.1 low
    Open();
    ZorDevice other{};
    ASSERT_NE(OpenFirstZorDevice(&other), -1);
    auto fresh = [](const ZorDevice& d, uint8_t bit) {
        zor::Channel channel{d.handle, zor::Io::Classic, 0, false, false};
        return zor::Exchange(channel, 1, bit, zor::DeadlineIn(5000));
    };
    for (int round = 0; round < 20; ++round) {
        // Two answers each, both opcodes: each reader's queue holds the
        // other's, with the other value.
        EXPECT_EQ(fresh(device, 0), 1) << "round " << round;
        EXPECT_EQ(fresh(device, 0), 1) << "round " << round;
        EXPECT_EQ(fresh(other, 1), 0) << "round " << round;
        EXPECT_EQ(fresh(other, 1), 0) << "round " << round;
    }
    CloseZorDevice(&other);
}

// What the simulated board's queue models: hidraw keeps the 63 oldest
// unread reports and drops newer ones.
TEST_F(Read, HidrawKeepsTheOldestUnreadReports)
{
    SetUpBoard({}, Silent());
    Open();
    board->inject(Numbered(100));
    ASSERT_TRUE(board->waitUntilAllTaken(20s));
    ASSERT_EQ(board->taken(), 100u);
    std::vector<int> values = Unread();
    ASSERT_GE(values.size(), 63u) << testing::PrintToString(values);
    for (int i = 0; i < 63; ++i)
        EXPECT_EQ(values[i], i);
    // The first read makes room, so the last report, if hidraw was still
    // queuing it, may follow; any other would mean it kept more than 63.
    EXPECT_TRUE(values.size() == 63 || (values.size() == 64 && values[63] == 99))
        << testing::PrintToString(values);
}

// Unplugged once the request has reached the board: with the board silent
// after a first report, or while it keeps sending reports that do not answer.
struct UnplugCase {
    const char* name;
    bool streaming;
};

void PrintTo(const UnplugCase& c, std::ostream* os) { *os << c.name; }

class UnplugDuringRead : public WithBoard, public testing::WithParamInterface<UnplugCase> {};

TEST_P(UnplugDuringRead, ReturnsZeroPromptlyAndLaterCommandsFail)
{
    simboard::Behaviour unanswering;
    unanswering.answering = false;
    SetUpBoard({}, GetParam().streaming ? unanswering : Silent());
    board->drive(1, 0, true);
    // The board's thread must go on taking reports, so the cable goes from
    // another one.
    auto requested = std::make_shared<std::promise<void>>();
    std::future<void> seen = requested->get_future();
    auto once = std::make_shared<std::once_flag>();
    board->onRequest([requested, once] { std::call_once(*once, [&] { requested->set_value(); }); });
    std::atomic<Clock::rep> unpluggedAt{0};
    std::thread unplugger([&] {
        if (seen.wait_for(30s) != std::future_status::ready)
            return;
        // Let the host get into its wait first.
        std::this_thread::sleep_for(100ms);
        unpluggedAt = Clock::now().time_since_epoch().count();
        gadget->unplug();
    });
    Open();
    // For the first read. Sent only now: hidraw drops what arrives while
    // the node is being opened.
    if (!GetParam().streaming)
        board->inject({InputReport{0, 0, 0}});
    EXPECT_EQ(ReadDataBit(&device, 1, 0), 0);
    auto returned = Clock::now();
    unplugger.join();
    ASSERT_NE(unpluggedAt.load(), 0) << "the request never reached the board";
    auto afterUnplug = returned - Clock::time_point(Clock::duration(unpluggedAt.load()));
    // Waiting out the library's 1 s bound would mean the hang-up went unseen.
    EXPECT_LT(afterUnplug, 1000ms) << Ms(afterUnplug) << " ms after the unplug";
    std::printf("returned %lld ms after the unplug\n", Ms(afterUnplug));

    EXPECT_EQ(SetDataBit(&device, 0, 6, 1), 0);
    auto start = Clock::now();
    EXPECT_EQ(ReadDataBit(&device, 1, 0), 0);
    EXPECT_LT(Clock::now() - start, 1000ms);
    EXPECT_EQ(board->received().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Read, UnplugDuringRead,
                         testing::Values(UnplugCase{"BoardSilent", false}, UnplugCase{"BoardStreaming", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- over USB/IP --------------------------------------------------------------

const std::string kUsbip = "/zor/usbip";
const std::string kUsbipd = "/zor/usbipd";

// Runs a program to its end; its status, and what it wrote on failure.
int RunToEnd(const std::vector<std::string>& args, std::string* output = nullptr)
{
    Process p(args, Process::Mode::Pipes);
    p.closeInput();
    int status = p.wait(30s);
    if (output != nullptr)
        *output = p.out() + p.err();
    return status;
}

std::string SysfsPath(unsigned hidraw)
{
    char path[PATH_MAX];
    std::string link = "/sys/class/hidraw/hidraw" + std::to_string(hidraw);
    return realpath(link.c_str(), path) != nullptr ? path : "";
}

// The bus id of the USB device above a hidraw node: "1-1" in
// .../usb1/1-1/1-1:1.0/0003:FF00:FF00.0001/hidraw/hidraw0.
std::string BusId(unsigned hidraw)
{
    std::string path = SysfsPath(hidraw), id;
    for (size_t start = 0, end; start < path.size(); start = end + 1) {
        end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty() && std::isdigit(static_cast<unsigned char>(part[0])) &&
            part.find('-') != std::string::npos && part.find(':') == std::string::npos)
            id = part;
    }
    return id;
}

// A hidraw node whose device hangs below vhci-hcd, once there is one.
std::optional<unsigned> AttachedHidraw()
{
    auto end = Clock::now() + 20s;
    do {
        if (DIR* dir = opendir("/sys/class/hidraw")) {
            std::optional<unsigned> found;
            while (dirent* entry = readdir(dir)) {
                unsigned n;
                if (std::sscanf(entry->d_name, "hidraw%u", &n) == 1 &&
                    SysfsPath(n).find("/vhci_hcd") != std::string::npos && access(Node(n).c_str(), F_OK) == 0)
                    found = n;
            }
            closedir(dir);
            if (found)
                return found;
        }
        std::this_thread::sleep_for(50ms);
    } while (Clock::now() < end);
    return std::nullopt;
}

// A board plugged into another machine reaches this one through the
// kernel's USB/IP: usbip-host exports it there, vhci-hcd attaches it here as
// a local USB device. Both ends are this guest, over loopback; the library
// and zorprobe must take the attached board for any other.
class OverUsbip : public WithBoard {
protected:
    void TearDown() override
    {
        // As it was, for the tests that follow in this boot.
        CloseZorDevice(&device);
        if (attached)
            RunToEnd({kUsbip, "detach", "-p", "0"});
        if (!busId.empty())
            RunToEnd({kUsbip, "unbind", "-b", busId});
        daemon.reset();
        WithBoard::TearDown();
    }

    std::string busId;
    bool attached = false;
    std::unique_ptr<Process> daemon;
};

TEST_F(OverUsbip, ZorprobeUsesTheAttachedBoard)
{
    SetUpBoard();
    board->drive(1, 0, true);
    busId = BusId(gadget->hidraw());
    ASSERT_FALSE(busId.empty()) << SysfsPath(gadget->hidraw());

    std::string output;
    ASSERT_EQ(RunToEnd({"/bin/ip", "link", "set", "lo", "up"}, &output), 0) << output;
    // usbip keeps what it attached under /var/run.
    mkdir("/var", 0755);
    mkdir("/var/run", 0755);
    daemon = std::make_unique<Process>(std::vector<std::string>{kUsbipd, "-4"}, Process::Mode::Pipes);
    ASSERT_EQ(RunToEnd({kUsbip, "bind", "-b", busId}, &output), 0) << output;
    // Refused until the daemon listens.
    auto end = Clock::now() + 20s;
    while (!(attached = RunToEnd({kUsbip, "attach", "-r", "127.0.0.1", "-b", busId}, &output) == 0) && Clock::now() < end)
        std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(attached) << output;
    std::optional<unsigned> hidraw = AttachedHidraw();
    ASSERT_TRUE(hidraw.has_value()) << "no hidraw node appeared below vhci-hcd";

    ASSERT_NE(OpenFirstZorDevice(&device), -1);
    EXPECT_EQ(device.interfaceIndex, *hidraw);
    CloseZorDevice(&device);

    Process probe({kZorprobe}, Process::Mode::Pipes);
    probe.write("\n");
    probe.closeInput();
    ASSERT_EQ(probe.wait(60s), 0) << probe.out() << probe.err();
    EXPECT_NE(probe.out().find("Value read from ZOR device: 1\n"), std::string::npos) << probe.out();
    EXPECT_TRUE(board->waitForReceived(4, 10s));
}

}  // namespace
