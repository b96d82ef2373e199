// SPDX-License-Identifier: MIT
// zorctl.exe as built, run as a child process against simulated boards: what
// it prints on each stream, its exit status, and the reports each board
// received.
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <string>
#include <tuple>
#include <vector>

#include "../cases/cases.h"
#include "child.h"
#include "simboard/simulated_host.h"
#include "simboard/standin.h"

using namespace zorwin;
using nlohmann::json;
using simboard::Board;
using simboard::Layout;
using simboard::SimulatedHost;
using simboard::Stranger;
using simboard::Unopenable;
using cases::Hex;
using zor::OutputReport;

namespace {

// Far beyond a second per exchange: only a hang reaches it.
constexpr double kLimitSeconds = 30;

struct Outcome {
    unsigned long status;
    std::string out;  // "\r\n" as "\n"
    std::string err;
};

std::string Unix(const std::string& text)
{
    std::string s;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            s += text[i];
    return s;
}

Outcome Finished(const ChildRun& run)
{
    EXPECT_TRUE(run.started) << "error " << run.startError;
    EXPECT_TRUE(run.finished) << "killed at the time limit";
    return {run.exitCode, Unix(run.output), Unix(run.errors)};
}

// A simulated host, and zorctl.exe run against it.
struct Rig {
    explicit Rig(const Layout& interfaces) : layout(interfaces), host(interfaces) {}

    // zorctl.exe ARGS, from `folder` beside this program's (whose hid.dll
    // decides what the system's HID support does). A run that looks for
    // boards opens every interface at least once (a query for its
    // identity); `looks` says whether this one does.
    Outcome Run(const std::vector<std::string>& args, bool looks = true, const char* folder = "board")
    {
        std::string program = ProgramDirectory() + "..\\" + folder + "\\zorctl.exe";
        Outcome r = Finished(RunChild(program, kLimitSeconds, {{SIMBOARD_TABLE_VARIABLE, host.table()}}, args));
        runs += looks;
        return r;
    }

    // What the board at `index` received, once every run's opens have been
    // taken up and have ended: the boards have then taken every report
    // written to them.
    std::vector<OutputReport> Received(size_t index) const
    {
        for (size_t i = 0; i < layout.size(); ++i) {
            if (!layout[i].opens)
                continue;
            EXPECT_TRUE(cases::WaitFor([&] { return host.opens(i) >= runs; }))
                << "interface " << i << " opened " << host.opens(i) << " times";
            EXPECT_TRUE(host.waitOpenCount(i, 0)) << "interface " << i << " is still open";
        }
        return host.received(index);
    }

    Layout layout;
    SimulatedHost host;
    int runs = 0;
};

// The read requests for `pins` (port and bit), in order: one or two each
// (a second, with the other opcode, when the first answer might have been
// a repeat of an earlier one).
bool ReadsOf(const std::vector<OutputReport>& received, const std::vector<std::pair<int, int>>& pins)
{
    size_t at = 0;
    for (const auto& pin : pins) {
        size_t asked = 0;
        for (; at < received.size() && asked < 2; ++at, ++asked) {
            const OutputReport& r = received[at];
            if (!zor::IsReadRequest(r.command) || zor::PortOf(r.command) != pin.first ||
                r.argument != zor::Mask(static_cast<uint8_t>(pin.second)))
                break;
        }
        if (asked == 0)
            return false;
    }
    return at == received.size();
}

// The system's text for an error, as zorctl words it: no trailing period.
std::string SystemText(DWORD error)
{
    char text[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.'))
        --n;
    return std::string(text, n);
}

// An interface another program holds open exclusively.
const std::string kHeld = "cannot be opened: " + SystemText(ERROR_SHARING_VIOLATION);

simboard::Interface Release(uint16_t version)
{
    simboard::Interface i = Board();
    i.identity.version = version;
    return i;
}

simboard::Interface High(std::vector<simboard::PinLevel> pins, simboard::Behaviour b = {})
{
    b.pins = std::move(pins);
    return Board(b);
}

json Entry(const SimulatedHost& host, size_t index, const char* reason = nullptr)
{
    json e = {{"index", index}, {"path", host.path(index)}, {"usable", reason == nullptr}};
    if (reason != nullptr)
        e["reason"] = reason;
    return e;
}

const char kNoBoard[] = "zorctl: no board found ('zorctl doctor' tells why)\n";

// --- list ----------------------------------------------------------------

TEST(Zorctl, ListAndItsJson)
{
    const simboard::Identity other{0x1234, 0x5678, 0x0001};
    simboard::Behaviour silent;
    silent.silent = true;
    struct Case {
        const char* name;
        Layout layout;
        unsigned long status;
        std::vector<size_t> usable;                           // the lines on stdout
        std::vector<std::pair<size_t, std::string>> notes;    // a line on stderr, and the JSON reason, each
    };
    const Case cases[] = {
        {"one board", {Board()}, 0, {0}, {}},
        {"a board past strangers", {Stranger(other), Stranger({0xFF00, 0x0001, 0x0001}), Board()}, 0, {2}, {}},
        {"two boards", {Board(), Stranger(other), Board()}, 0, {0, 2}, {}},
        {"a board of another release", {Release(0x0002)}, 1, {}, {{0, "another release (0x0002)"}}},
        {"an unopenable board, then a board", {Unopenable(), Board()}, 0, {1}, {{0, kHeld}}},
        {"a silent board", {Board(silent)}, 0, {0}, {}},
        {"no board", {}, 1, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.layout);
        const SimulatedHost& host = rig.host;
        std::string out, err;
        json expected = json::array();
        for (size_t i = 0; i < c.layout.size(); ++i) {
            for (size_t u : c.usable)
                if (u == i) {
                    out += std::to_string(i) + "\t" + host.path(i) + "\n";
                    expected.push_back(Entry(host, i));
                }
            for (const auto& note : c.notes)
                if (note.first == i) {
                    err += "zorctl: " + host.path(i) + ": " + note.second + "\n";
                    expected.push_back(Entry(host, i, note.second.c_str()));
                }
        }
        if (c.usable.empty())
            err += kNoBoard;

        Outcome r = rig.Run({"list"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, err);

        r = rig.Run({"list", "--json"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(json::parse(r.out), expected) << r.out;
        // Listing sends nothing, and leaves nothing open.
        for (size_t i = 0; i < c.layout.size(); ++i) {
            if (c.layout[i].opens) {
                EXPECT_EQ(Hex(rig.Received(i)), "[]") << "interface " << i;
            }
        }
    }
}

// --- get, set, pullup, isink -------------------------------------------------

TEST(Zorctl, GetPrintsThePinsInTheOrderAsked)
{
    Rig rig({Stranger({0x1234, 0x5678, 0x0001}), High({{1, 0, true}, {2, 7, true}})});
    Outcome r = rig.Run({"get", "2.7", "1.1", "1.0"});
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(r.out, "2.7=1 1.1=0 1.0=1\n");
    EXPECT_EQ(r.err, "");
    std::vector<OutputReport> received = rig.Received(1);
    EXPECT_TRUE(ReadsOf(received, {{2, 7}, {1, 1}, {1, 0}})) << Hex(received);

    r = rig.Run({"get", "--json", "1.0", "1.1", "2.7"});
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(json::parse(r.out), (json{{"1.0", 1}, {"1.1", 0}, {"2.7", 1}})) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Hex(rig.Received(0)), "[]");
}

TEST(Zorctl, OutputCommandsReachTheBoardInTheOrderGiven)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<OutputReport> sent;
    };
    const Case cases[] = {
        {{"set", "0.6=1", "0.7=0"}, {{0x00, 0x02, 0xBF}, {0x00, 0x01, 0x80}}},
        {{"pullup", "1.0=1", "1.0=0"}, {{0x00, 0x14, 0xFE}, {0x00, 0x13, 0x01}}},
        {{"isink", "0.6=15", "2.3=0x1", "15.7=0"}, {{0x00, 0x05, 0xF6}, {0x00, 0x25, 0x13}, {0x00, 0xF5, 0x07}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Rig rig({Board()});
        Outcome r = rig.Run(c.args);
        EXPECT_EQ(r.status, 0u) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(Hex(rig.Received(0)), Hex(c.sent));
    }
}

TEST(Zorctl, WhatIsSetReadsBack)
{
    Rig rig({Board()});
    EXPECT_EQ(rig.Run({"set", "3.3=1"}).status, 0u);
    Outcome r = rig.Run({"get", "3.3", "3.4"});
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(r.out, "3.3=1 3.4=0\n");
}

// A board that does not answer is an error naming the pin, within the
// exchange's bound, and nothing goes to stdout; so is one that goes.
TEST(Zorctl, AReadWithoutAnAnswerIsAnError)
{
    simboard::Behaviour silent;
    silent.silent = true;
    simboard::Behaviour unplugs;
    unplugs.unplugAfterRequest = 0;
    struct Case {
        const char* name;
        simboard::Behaviour board;
        const char* err;
    };
    const Case cases[] = {
        {"a silent board", silent, "zorctl: 1.0: no answer from the board\n"},
        {"a board unplugged by the read", unplugs, "zorctl: 1.0: the board is gone\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig({High({{1, 0, true}}, c.board)});
        Outcome r = rig.Run({"get", "1.0", "1.1"});
        EXPECT_EQ(r.status, 1u);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Zorctl, NoBoardIsAnErrorAndSendsNothing)
{
    Rig rig({Stranger({0x1234, 0x5678, 0x0001}), Release(0x0003), Unopenable()});
    for (std::vector<std::string> args : {std::vector<std::string>{"get", "1.0"}, {"set", "1.0=1"}}) {
        SCOPED_TRACE(args[0]);
        Outcome r = rig.Run(args);
        EXPECT_EQ(r.status, 1u);
        EXPECT_EQ(r.out, "");
        // The board that cannot be opened is the reason nothing could be.
        EXPECT_EQ(r.err, "zorctl: " + rig.host.path(2) + ": " + kHeld + " ('zorctl doctor' tells why)\n");
        EXPECT_EQ(Hex(rig.Received(0)), "[]");
        EXPECT_EQ(Hex(rig.Received(1)), "[]");
    }
}

// --- choosing a board --------------------------------------------------------

TEST(Zorctl, BoardByIndexOrPath)
{
    Rig rig({Stranger({0x1234, 0x5678, 0x0001}), High({{1, 0, true}}), Unopenable(), Board(), Release(0x0002)});
    const SimulatedHost& host = rig.host;
    std::string upper = host.path(3);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string board;
        unsigned long status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"1", 0, "1.0=1\n", ""},
        {"3", 0, "1.0=0\n", ""},
        {host.path(1), 0, "1.0=1\n", ""},
        // Windows paths are the same whatever their case.
        {upper, 0, "1.0=0\n", ""},
        {"0", 1, "", "zorctl: no board at index 0\n"},
        {"2", 1, "", "zorctl: " + host.path(2) + ": " + kHeld + " ('zorctl doctor' tells why)\n"},
        {host.path(2), 1, "", "zorctl: " + host.path(2) + ": " + kHeld + " ('zorctl doctor' tells why)\n"},
        {"4", 1, "", "zorctl: " + host.path(4) + ": another release (0x0002)\n"},
        {"5", 1, "", "zorctl: no board at index 5\n"},
        {"256", 1, "", "zorctl: no board at index 256\n"},
        {"\\\\.\\pipe\\no-such-board", 1, "", "zorctl: no board at \\\\.\\pipe\\no-such-board\n"},
    };
    size_t reads[2] = {0, 0};  // requests boards 1 and 3 received
    for (const Case& c : cases) {
        SCOPED_TRACE("-b " + c.board);
        Outcome r = rig.Run({"get", "-b", c.board, "1.0"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // Only the board asked for was read: one or two requests.
        const size_t now[2] = {rig.Received(1).size(), rig.Received(3).size()};
        const size_t asked = c.status != 0 ? 2 : c.out == "1.0=1\n" ? 0 : 1;
        for (size_t b = 0; b < 2; ++b) {
            if (b == asked)
                EXPECT_TRUE(now[b] == reads[b] + 1 || now[b] == reads[b] + 2) << now[b] << " after " << reads[b];
            else
                EXPECT_EQ(now[b], reads[b]);
            reads[b] = now[b];
        }
    }

    // An output command goes to the board asked for alone.
    Outcome r = rig.Run({"set", "--board", host.path(3), "0.6=1"});
    EXPECT_EQ(r.status, 0u) << r.err;
    std::vector<OutputReport> received = rig.Received(3);
    EXPECT_EQ(received.size(), reads[1] + 1);
    EXPECT_EQ(Hex({received.back()}), "[00 02 BF]");
    EXPECT_EQ(rig.Received(1).size(), reads[0]);
}

// --- usage errors -----------------------------------------------------------

// Every argument is checked before a board is even opened.
TEST(Zorctl, UsageErrorsExitWithTwoAndTouchNoBoard)
{
    const std::vector<std::string> cases[] = {
        {},
        {"frob"},
        {"get"},
        {"get", "1.8"},
        {"get", "1.0", "1.0"},
        {"set", "0.6=1", "9.9=1"},
        {"pullup", "0.6=1", "0.7=on"},
        {"isink", "0.6=16"},
        {"get", "-b"},
        {"list", "1.0"},
    };
    Rig rig({Board()});
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args.empty() ? "no arguments" : args.back());
        Outcome r = rig.Run(args, false);
        EXPECT_EQ(r.status, 2u);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.compare(0, 8, "zorctl: "), 0) << r.err;
        EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "Try 'zorctl --help'.\n") << r.err;
    }
    EXPECT_EQ(rig.host.opens(0), 0);
    EXPECT_EQ(Hex(rig.Received(0)), "[]");
}

// --- two processes at once ---------------------------------------------------

// Each exchange holds the board's lock and starts from an empty queue, so two
// zorctl.exe reading one board at the same time never take each other's
// answers, though every handle gets every report.
TEST(Zorctl, TwoProcessesReadingOneBoardBothGetTheirAnswers)
{
    // Every other pin high, and the two read each port's pins in opposite
    // orders, so that they ask for the same port at once and an answer
    // taken from the other gives a wrong value.
    std::vector<simboard::PinLevel> levels;
    std::vector<std::string> ascending = {"get"}, descending = {"get"};
    std::string up, down;
    for (int port = 1; port <= 4; ++port) {
        for (int k = 0; k < 8; ++k) {
            levels.push_back({port, k, (port + k) % 2 == 0});
            for (auto [args, line, bit] : {std::tuple(&ascending, &up, k), std::tuple(&descending, &down, 7 - k)}) {
                std::string pin = std::to_string(port) + "." + std::to_string(bit);
                args->push_back(pin);
                *line += (line->empty() ? "" : " ") + pin + ((port + bit) % 2 == 0 ? "=1" : "=0");
            }
        }
    }

    SimulatedHost host({High(levels)});
    std::string program = ProgramDirectory() + "zorctl.exe";
    Environment environment = {{SIMBOARD_TABLE_VARIABLE, host.table()}};
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Child a(program, ascending, environment);
        Child b(program, descending, environment);
        Outcome ra = Finished(a.Finish(kLimitSeconds));
        Outcome rb = Finished(b.Finish(kLimitSeconds));
        EXPECT_EQ(ra.status, 0u) << ra.err;
        EXPECT_EQ(ra.out, up + "\n");
        EXPECT_EQ(rb.status, 0u) << rb.err;
        EXPECT_EQ(rb.out, down + "\n");
    }
}

// --- the system's HID support --------------------------------------------------

TEST(Zorctl, DoctorAndAHidLibraryThatCannotStart)
{
    Rig rig({Unopenable(), Board()});
    const SimulatedHost& host = rig.host;
    Outcome r = rig.Run({"doctor"});
    EXPECT_EQ(r.status, 0u);
    EXPECT_NE(r.out.find(host.path(0) + " (index 0): a board, but it " + kHeld + ".\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(host.path(1) + " (index 1): a board, usable.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n1 usable board.\n"), std::string::npos) << r.out;

    // A hid.dll without HidD_GetAttributes.
    r = rig.Run({"list"}, false, "noattributes");
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zorctl: the system's HID support cannot be loaded (hid.dll)\n");
    r = rig.Run({"doctor"}, false, "noattributes");
    EXPECT_EQ(r.status, 1u);
    EXPECT_NE(r.out.find("It cannot be loaded"), std::string::npos) << r.out;
    EXPECT_EQ(rig.Received(1).size(), 0u);  // opened by the first doctor alone
}

}  // namespace
