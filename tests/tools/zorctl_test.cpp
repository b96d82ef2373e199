// zorctl end to end: the built program against simulated boards under zorsim.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"

using zortest::Process;
using namespace std::chrono_literals;

namespace {

const std::string kZorsim = ZORSIM_PATH;
const std::string kZorctl = ZORCTL_PATH;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// zorctl ARGS under zorsim OPTIONS, which always traces what the host sends.
Outcome Zorctl(std::vector<std::string> zorsim, const std::vector<std::string>& args)
{
    zorsim.insert(zorsim.begin(), {kZorsim, "--trace", "--cadence", "0"});
    zorsim.push_back("--");
    zorsim.push_back(kZorctl);
    zorsim.insert(zorsim.end(), args.begin(), args.end());
    Process p(zorsim, Process::Mode::Pipes);
    p.closeInput();
    int status = p.wait(60s);
    return {status, p.out(), p.err()};
}

// The reports the board received, as traced: "00 02 BF" each.
std::vector<std::string> Sent(const std::string& err)
{
    std::vector<std::string> sent;
    const std::string tag = "host -> board ";
    for (size_t at = err.find(tag); at != std::string::npos; at = err.find(tag, at + 1))
        sent.push_back(err.substr(at + tag.size(), 8));
    return sent;
}

// zorctl's own lines on stderr, without the trace.
std::string Messages(const std::string& err)
{
    std::string messages;
    size_t at = 0;
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        if (line.compare(0, 14, "host -> board ") != 0 && line.compare(0, 14, "board -> host ") != 0)
            messages += line;
        at = end == std::string::npos ? err.size() : end + 1;
    }
    return messages;
}

// JSON as Debian's Python parses and prints it back, keys sorted.
std::string Json(const std::string& text)
{
    Process p({"/usr/bin/python3", "-c",
               "import json, sys; print(json.dumps(json.load(sys.stdin), sort_keys=True))"},
              Process::Mode::Pipes);
    p.write(text);
    p.closeInput();
    return p.wait(30s) == 0 ? p.out() : "invalid JSON: " + p.err();
}

// --- usage errors ------------------------------------------------------------

struct UsageCase {
    std::vector<std::string> args;
    const char* mentions;
};

void PrintTo(const UsageCase& c, std::ostream* os)
{
    *os << "zorctl";
    for (const std::string& a : c.args)
        *os << " '" << a << "'";
}

class ZorctlUsage : public testing::TestWithParam<UsageCase> {};

// A bad argument anywhere on the line sends nothing at all.
TEST_P(ZorctlUsage, IsOneLineAndAHintWithStatusTwoAndNothingSent)
{
    Outcome r = Zorctl({}, GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Sent(r.err), std::vector<std::string>{});
    std::string messages = Messages(r.err);
    EXPECT_EQ(messages.compare(0, 8, "zorctl: "), 0) << messages;
    EXPECT_NE(messages.find(GetParam().mentions), std::string::npos) << messages;
    EXPECT_EQ(messages.substr(messages.find('\n') + 1), "Try 'zorctl --help'.\n") << messages;
}

INSTANTIATE_TEST_SUITE_P(
    Zorctl, ZorctlUsage,
    testing::Values(UsageCase{{}, "no command"}, UsageCase{{"frob"}, "frob"}, UsageCase{{"--frob"}, "--frob"},
                    UsageCase{{"get"}, "no pin"}, UsageCase{{"get", "1.8"}, "1.8"},
                    UsageCase{{"get", "16.0"}, "16.0"}, UsageCase{{"get", "1"}, "'1'"},
                    UsageCase{{"get", "1.0.0"}, "1.0.0"}, UsageCase{{"get", "+1.0"}, "+1.0"},
                    UsageCase{{"get", "1.0", "1.0"}, "twice"},
                    UsageCase{{"set", "0.6=1", "9.9=1"}, "9.9"}, UsageCase{{"set", "0.6=2"}, "'2'"},
                    UsageCase{{"set", "0.6"}, "0.6"}, UsageCase{{"set"}, "nothing to set"},
                    UsageCase{{"pullup", "0.6=1", "0.7=on"}, "on"}, UsageCase{{"isink", "0.6=16"}, "16"},
                    UsageCase{{"isink", "0.6=0x10"}, "0x10"}, UsageCase{{"isink", "0.6=0xg"}, "0xg"},
                    UsageCase{{"isink", "0.6=-1"}, "-1"}, UsageCase{{"watch", "--interval", "0", "1.0"}, "'0'"},
                    UsageCase{{"watch", "--count", "0", "1.0"}, "'0'"},
                    UsageCase{{"watch", "--interval=soon", "1.0"}, "soon"},
                    UsageCase{{"get", "--interval", "5", "1.0"}, "--interval"},
                    UsageCase{{"list", "1.0"}, "1.0"}, UsageCase{{"get", "-b"}, "-b"},
                    UsageCase{{"doctor", "--json"}, "--json"}));

TEST(Zorctl, HelpAndVersionGoToStandardOutput)
{
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"-h"}, {"get", "--help"},
                                          {"watch", "-h"}, {"--version"}}) {
        Outcome r = Zorctl({}, args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(Messages(r.err), "") << args[0];
        EXPECT_TRUE(r.out.compare(0, 13, "Usage: zorctl") == 0 || r.out.compare(0, 7, "zorctl ") == 0) << r.out;
    }
}

// --- list ----------------------------------------------------------------

TEST(Zorctl, ListsTheBoardPastOtherDevices)
{
    Outcome r = Zorctl({"--decoys", "2"}, {"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2\t/dev/hidraw2\n");
    EXPECT_EQ(Messages(r.err), "");

    r = Zorctl({"--decoys", "2"}, {"list", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Json(r.out), "[{\"index\": 2, \"path\": \"/dev/hidraw2\", \"usable\": true}]\n");
}

TEST(Zorctl, ListNotesABoardOfAnotherRelease)
{
    Outcome r = Zorctl({"--version", "0x0002"}, {"list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Messages(r.err), "zorctl: /dev/hidraw0: another release (0x0002)\n"
                               "zorctl: no board found ('zorctl doctor' tells why)\n");

    r = Zorctl({"--version", "0x0002"}, {"list", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Json(r.out), "[{\"index\": 0, \"path\": \"/dev/hidraw0\", \"reason\": \"another release (0x0002)\", "
                           "\"usable\": false}]\n");
}

// --- get, set, pullup, isink ------------------------------------------------

TEST(Zorctl, GetPrintsThePinsInTheOrderAsked)
{
    Outcome r = Zorctl({"--pin", "1.0=1", "--pin", "2.7=1"}, {"get", "2.7", "1.1", "1.0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2.7=1 1.1=0 1.0=1\n");
    EXPECT_EQ(Sent(r.err).size(), 3u) << r.err;

    r = Zorctl({"--pin", "1.0=1"}, {"get", "--json", "1.0", "1.1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Json(r.out), "{\"1.0\": 1, \"1.1\": 0}\n");
}

TEST(Zorctl, OutputCommandsAreSentInTheOrderGiven)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {{"set", "0.6=1", "0.7=0"}, {"00 02 BF", "00 01 80"}},
        {{"pullup", "1.0=1", "1.0=0"}, {"00 14 FE", "00 13 01"}},
        {{"isink", "0.6=15", "2.3=0x1", "15.7=0"}, {"00 05 F6", "00 25 13", "00 F5 07"}},
    };
    for (const Case& c : cases) {
        Outcome r = Zorctl({}, c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Sent(r.err), c.sent) << c.args[0];
    }
}

TEST(Zorctl, WhatIsSetReadsBack)
{
    Outcome r = Zorctl({}, {"get", "3.3"});
    EXPECT_EQ(r.out, "3.3=0\n");
    // One zorsim run, so the board keeps its state between the two.
    Process p({kZorsim, "--", "/bin/sh", "-c", "\"$0\" set 3.3=1 && \"$0\" get 3.3 3.4", kZorctl},
              Process::Mode::Pipes);
    p.closeInput();
    EXPECT_EQ(p.wait(60s), 0) << p.err();
    EXPECT_EQ(p.out(), "3.3=1 3.4=0\n");
}

// --- choosing a board --------------------------------------------------------

TEST(Zorctl, BoardByIndexOrPath)
{
    struct Case {
        const char* board;
        int status;
        const char* out;
        const char* messages;
    };
    const Case cases[] = {
        {"2", 0, "1.0=1\n", ""},
        {"/dev/hidraw2", 0, "1.0=1\n", ""},
        {"0", 1, "", "zorctl: /dev/hidraw0: not a board\n"},
        {"5", 1, "", "zorctl: no board at index 5\n"},
        {"/dev/hidraw9", 1, "", "zorctl: no board at /dev/hidraw9\n"},
        {"256", 1, "", "zorctl: no board at 256\n"},
    };
    for (const Case& c : cases) {
        Outcome r = Zorctl({"--decoys", "2", "--pin", "1.0=1"}, {"get", "-b", c.board, "1.0"});
        EXPECT_EQ(r.status, c.status) << c.board;
        EXPECT_EQ(r.out, c.out) << c.board;
        EXPECT_EQ(Messages(r.err), c.messages) << c.board;
    }
}

TEST(Zorctl, NoBoardIsAnError)
{
    for (const char* command : {"get", "set"}) {
        Outcome r = Zorctl({"--version", "0x0003"}, {command, command[0] == 'g' ? "1.0" : "1.0=1"});
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Messages(r.err), "zorctl: no board found ('zorctl doctor' tells why)\n") << command;
        EXPECT_EQ(Sent(r.err), std::vector<std::string>{});
    }
}

}  // namespace
