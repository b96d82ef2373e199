// SPDX-License-Identifier: MIT
// zorctl end to end: the built program against simulated boards under zorsim.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

using zortest::Process;
using namespace std::chrono_literals;

namespace {

const std::string kZorsim = ZORSIM_PATH;
const std::string kZorctl = ZORCTL_PATH;
const std::string kZorprobe = ZORPROBE_PATH;

// Captured result of one run: the status returned by Process::wait, then everything the child
// wrote to stdout and to stderr.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// zorctl ARGS under zorsim OPTIONS, which always traces what the host sends.
Outcome Zorctl(std::vector<std::string> zorsim, const std::vector<std::string>& args)
{
    // Builds "zorsim --trace OPTIONS -- zorctl ARGS". For example, Zorctl({"--decoys", "2"},
    // {"list"}) runs "zorsim --trace --decoys 2 -- zorctl list". The "--" keeps zorctl's own
    // arguments from being read as zorsim's.
    zorsim.insert(zorsim.begin(), {kZorsim, "--trace"});
    zorsim.push_back("--");
    zorsim.push_back(kZorctl);
    zorsim.insert(zorsim.end(), args.begin(), args.end());
    Process p(zorsim, Process::Mode::Pipes);
    // zorctl starts with an empty, already closed standard input, so nothing in the run can wait
    // on the test for input.
    p.closeInput();
    int status = p.wait(60s);
    return {status, p.out(), p.err()};
}

// The reports the board received, as traced: "00 02 BF" each.
std::vector<std::string> Sent(const std::string& err)
{
    std::vector<std::string> sent;
    // Only host-to-board lines carry this tag, so answers are left out. A node prefix such as
    // "hidraw3: " comes before the tag, so prefixed lines are still found.
    const std::string tag = "host -> board ";
    // Each match takes the 8 characters after the tag, which are exactly three hex bytes such as
    // "00 02 BF". Searching again from at + 1 moves past the current match.
    for (size_t at = err.find(tag); at != std::string::npos; at = err.find(tag, at + 1))
        sent.push_back(err.substr(at + tag.size(), 8));
    return sent;
}

// zorctl's own lines on stderr, without the trace (whose lines start with
// the board's node when there are several).
std::string Messages(const std::string& err)
{
    // regex_match must cover the whole line. Because '.' stops at a newline, the optional "\n"
    // lets both full lines and a final unterminated line match.
    static const std::regex trace("(hidraw[0-9]+: )?(host -> board|board -> host) .*\n?");
    std::string messages;
    size_t at = 0;
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        // The piece keeps its newline, so kept lines join back unchanged. For "a\nb", the first
        // pass takes "a\n"; the second finds no newline and takes "b", then at becomes size() and
        // the loop ends.
        std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        if (!std::regex_match(line, trace))
            messages += line;
        at = end == std::string::npos ? err.size() : end + 1;
    }
    return messages;
}

// Whether the host sent each pin's read requests, one or two (a second, with
// the other opcode, when the first answer might have been a repeat), in
// the order of the pins.
bool Matches(const std::vector<std::string>& sent, size_t at, const std::vector<int>& ports, size_t pin)
{
    // Backtracking check that every report is used up exactly when every pin is. Character 3 of a
    // report is the port digit and character 4 the opcode digit, with 6 or 7 counted as a read.
    // For get 2.7 1.1 1.0, the reports "00 26 ..", "00 16 ..", "00 17 ..", "00 16 .." pass: pin
    // 1.1 took two reads.
    if (pin == ports.size())
        return at == sent.size();
    auto asks = [&](size_t i) {
        return i < sent.size() && sent[i].compare(3, 1, std::to_string(ports[pin])) == 0 &&
               (sent[i][4] == '6' || sent[i][4] == '7');
    };
    if (!asks(at))
        return false;
    // One report per pin is tried first. Only if the rest then fails to line up does it try a
    // pair. This order matters when two pins share a port, because the extra report could belong
    // to either pin.
    if (Matches(sent, at + 1, ports, pin + 1))
        return true;
    // A second report counts only if it uses the other read opcode, so "00 16" followed by "00 17"
    // is a pair, while "00 16" twice is not.
    return asks(at + 1) && sent[at + 1][4] != sent[at][4] && Matches(sent, at + 2, ports, pin + 1);
}

::testing::AssertionResult AskedFor(const std::vector<std::string>& sent, const std::vector<int>& ports)
{
    if (Matches(sent, 0, ports, 0))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << sent.size() << " reports do not ask for each pin in turn";
}

// getline drops each newline and adds no empty element after a final one, so "a\nb\n" gives two
// lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// JSON as Debian's Python parses and prints it back, keys sorted.
std::string Json(const std::string& text)
{
    // Python's default separators ", " and ": " plus sort_keys make the expected strings fixed. If
    // parsing fails, the returned text begins "invalid JSON: ", which cannot equal any expectation
    // and shows why.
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
    // A piece of text the error line must contain, usually the offending argument. Quoted forms
    // like "'1'" match the whole argument rather than a digit somewhere else in the message.
    const char* mentions;
};

// googletest prints each parameter with this in failure names, and quoting every argument keeps
// empty or spaced ones visible.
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
    // Together with the next two checks, this means stderr holds exactly one "zorctl: " line that
    // names the problem, followed by the hint line and nothing else.
    EXPECT_EQ(messages.compare(0, 8, "zorctl: "), 0) << messages;
    EXPECT_NE(messages.find(GetParam().mentions), std::string::npos) << messages;
    EXPECT_EQ(messages.substr(messages.find('\n') + 1), "Try 'zorctl --help'.\n") << messages;
}

// The case "set 0.6=1 9.9=1" has a valid first assignment, so the check that nothing is sent
// proves the whole line is validated before any report goes out.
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
    // The version line is expected to start with "zorctl ", and the help forms (general or per
    // command) with "Usage: zorctl".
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
    // With two decoy devices ahead of it, the board sits at hidraw2, so its index is 2 rather than
    // 0.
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
    // The only board is of release 0x0002, so there is no usable board and the status is 1. The
    // plain form states the reason on stderr, while the JSON form carries it in the entry's
    // "reason" field.
    Outcome r = Zorctl({"--release", "0x0002"}, {"list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Messages(r.err), "zorctl: /dev/hidraw0: another release (0x0002)\n"
                               "zorctl: no board found ('zorctl doctor' tells why)\n");

    r = Zorctl({"--release", "0x0002"}, {"list", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Json(r.out), "[{\"index\": 0, \"path\": \"/dev/hidraw0\", \"reason\": \"another release (0x0002)\", "
                           "\"usable\": false}]\n");
}

// --- get, set, pullup, isink ------------------------------------------------

TEST(Zorctl, GetPrintsThePinsInTheOrderAsked)
{
    // Only 1.0 and 2.7 are driven high, so 1.1 reads as its default 0. The asked ports {2, 1, 1}
    // follow the order of the command line, not the order of the pins.
    Outcome r = Zorctl({"--pin", "1.0=1", "--pin", "2.7=1"}, {"get", "2.7", "1.1", "1.0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2.7=1 1.1=0 1.0=1\n");
    EXPECT_TRUE(AskedFor(Sent(r.err), {2, 1, 1})) << r.err;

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
    // Each expected report list follows its arguments in order, including the same pin given
    // twice, as in the pullup case.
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
    // A fresh board reads 3.3 as 0, so the 1 read later can only come from the set.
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
    // Uses two decoys ahead of the board, so index 0 names a decoy and must fail like the
    // out-of-range indices 5 and 256.
    struct Case {
        const char* board;
        int status;
        const char* out;
        const char* messages;
    };
    const Case cases[] = {
        {"2", 0, "1.0=1\n", ""},
        {"/dev/hidraw2", 0, "1.0=1\n", ""},
        {"0", 1, "", "zorctl: no board at index 0\n"},
        {"5", 1, "", "zorctl: no board at index 5\n"},
        {"/dev/hidraw9", 1, "", "zorctl: no board at /dev/hidraw9\n"},
        {"256", 1, "", "zorctl: no board at index 256\n"},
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
        // Each command gets a well-formed pin argument, so the only failure left is the unusable
        // board, and nothing is sent to it.
        Outcome r = Zorctl({"--release", "0x0003"}, {command, command[0] == 'g' ? "1.0" : "1.0=1"});
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Messages(r.err), "zorctl: /dev/hidraw0: another release (0x0003)\n") << command;
        EXPECT_EQ(Sent(r.err), std::vector<std::string>{});
    }
}

// --- several boards -----------------------------------------------------------

// Past two decoys: hidraw2 with 1.0 low, hidraw3 of another release,
// hidraw4 with 1.0 high.
const std::vector<std::string> kThreeBoards = {"--decoys", "2",         "--pin", "1.0=0",  "--board", "--release",
                                               "0x0002",   "--board", "--pin", "1.0=1"};

// One board of another release does not make list fail while others are usable. In the JSON form,
// the note about that board appears only as its "reason" entry, not on stderr.
TEST(Zorctl, ListsEveryBoardAndNotesOneOfAnotherRelease)
{
    Outcome r = Zorctl(kThreeBoards, {"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2\t/dev/hidraw2\n4\t/dev/hidraw4\n");
    EXPECT_EQ(Messages(r.err), "zorctl: /dev/hidraw3: another release (0x0002)\n");

    r = Zorctl(kThreeBoards, {"list", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Json(r.out), "[{\"index\": 2, \"path\": \"/dev/hidraw2\", \"usable\": true}, "
                           "{\"index\": 3, \"path\": \"/dev/hidraw3\", \"reason\": \"another release (0x0002)\", "
                           "\"usable\": false}, "
                           "{\"index\": 4, \"path\": \"/dev/hidraw4\", \"usable\": true}]\n");
    EXPECT_EQ(Messages(r.err), "");
}

TEST(Zorctl, ChoosesAmongSeveralBoardsByIndexOrPath)
{
    struct Case {
        std::vector<std::string> board;
        int status;
        const char* out;
        const char* messages;
    };
    // With no -b, the first usable board, hidraw2, is chosen. Picking hidraw3 by index or by path
    // fails with the release note, and in both cases no report is sent.
    const Case cases[] = {
        {{}, 0, "1.0=0\n", ""},  // the first
        {{"-b", "2"}, 0, "1.0=0\n", ""},
        {{"-b", "4"}, 0, "1.0=1\n", ""},
        {{"--board", "/dev/hidraw4"}, 0, "1.0=1\n", ""},
        {{"-b4"}, 0, "1.0=1\n", ""},
        {{"-b", "3"}, 1, "", "zorctl: /dev/hidraw3: another release (0x0002)\n"},
        {{"-b", "/dev/hidraw3"}, 1, "", "zorctl: /dev/hidraw3: another release (0x0002)\n"},
        {{"-b", "5"}, 1, "", "zorctl: no board at index 5\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.board;
        args.insert(args.begin(), "get");
        args.push_back("1.0");
        Outcome r = Zorctl(kThreeBoards, args);
        // A label for failure messages: the last word of the board option, which for "-b4" is the
        // whole option.
        std::string asked = c.board.empty() ? "the first" : c.board.back();
        EXPECT_EQ(r.status, c.status) << asked;
        EXPECT_EQ(r.out, c.out) << asked;
        EXPECT_EQ(Messages(r.err), c.messages) << asked;
        if (c.status == 0)
            EXPECT_TRUE(AskedFor(Sent(r.err), {1})) << asked;
        else
            EXPECT_EQ(Sent(r.err).size(), 0u) << asked;
    }
}

// --- a board that does not answer ------------------------------------------------

// Never printed as 0: nothing reaches stdout, and the error names the pin.
TEST(Zorctl, ASilentBoardIsAnErrorNamingThePin)
{
    // The second form asks for two pins, yet only 1.0 is named and exactly one report is sent.
    // That shows zorctl stops at the first unanswered read.
    for (std::vector<std::string> args : {std::vector<std::string>{"get", "1.0"}, {"get", "--json", "1.0", "2.0"}}) {
        Outcome r = Zorctl({"--silent"}, args);
        EXPECT_EQ(r.status, 1) << args.size();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Messages(r.err), "zorctl: 1.0: no answer from the board\n");
        EXPECT_EQ(Sent(r.err).size(), 1u) << "nothing more after the first read failed";
    }
}

// --- watch --------------------------------------------------------------------

// 1.0 goes high at 1 s and low again at 2 s, 1.1 low at 1.5 s: far enough
// apart for a loaded machine to keep their order. Only the order of the
// values is asserted, never the time between them.
const std::vector<std::string> kChanging = {"--pin", "1.0=0,1@1s,0@2s", "--pin", "1.1=1,0@1500ms"};

// Unlike Zorctl, this adds no --trace, so stderr holds only the command's own output and can be
// required to be empty.
std::vector<std::string> UnderZorsim(std::vector<std::string> zorsim, const std::vector<std::string>& command)
{
    zorsim.insert(zorsim.begin(), kZorsim);
    zorsim.push_back("--");
    zorsim.insert(zorsim.end(), command.begin(), command.end());
    return zorsim;
}

// Each line of JSON as Debian's Python reads it, keys sorted, with the
// time's type in place of the time.
std::string JsonLines(const std::string& text)
{
    // Each line is parsed on its own, and the time's value is replaced by its type name, so the
    // check pins the type (a float) without pinning any timing.
    Process p({"/usr/bin/python3", "-c",
               "import json, sys\n"
               "for line in sys.stdin:\n"
               "    o = json.loads(line)\n"
               "    o['time'] = type(o['time']).__name__\n"
               "    print(json.dumps(o, sort_keys=True))\n"},
              Process::Mode::Pipes);
    p.write(text);
    p.closeInput();
    return p.wait(30s) == 0 ? p.out() : "invalid JSON: " + p.err();
}

// Both runs start before either is waited on, so their simulated changes run concurrently. --count
// 3 should end each after the opening values line and three changes, giving 4 lines.
TEST(Zorctl, WatchPrintsTheValuesThenEachChangeInOrder)
{
    // Both at once: the one runs while the other waits for its changes.
    Process plain(UnderZorsim(kChanging, {kZorctl, "watch", "--count", "3", "1.0", "1.1"}), Process::Mode::Pipes);
    Process json(UnderZorsim(kChanging, {kZorctl, "watch", "--json", "--count", "3", "1.0", "1.1"}),
                 Process::Mode::Pipes);
    ASSERT_EQ(plain.wait(60s), 0) << plain.err();
    ASSERT_EQ(json.wait(60s), 0) << json.err();

    std::vector<std::string> lines = Lines(plain.out());
    ASSERT_EQ(lines.size(), 4u) << plain.out();
    EXPECT_EQ(lines[0], "1.0=0 1.1=1");
    const char* changes[] = {"1.0=1", "1.1=0", "1.0=0"};
    // Each timestamp, shown with three decimals, must be no smaller than the one before; the first
    // is only required to be non-negative.
    double last = 0;
    for (int i = 0; i < 3; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i + 1], m, std::regex("([0-9]+\\.[0-9]{3}) (.*)"))) << lines[i + 1];
        EXPECT_EQ(m[2], changes[i]);
        EXPECT_GE(std::stod(m[1]), last) << "the monotonic clock";
        last = std::stod(m[1]);
    }
    EXPECT_EQ(plain.err(), "");

    EXPECT_EQ(JsonLines(json.out()), "{\"time\": \"float\", \"values\": {\"1.0\": 0, \"1.1\": 1}}\n"
                                     "{\"pin\": \"1.0\", \"time\": \"float\", \"value\": 1}\n"
                                     "{\"pin\": \"1.1\", \"time\": \"float\", \"value\": 0}\n"
                                     "{\"pin\": \"1.0\", \"time\": \"float\", \"value\": 0}\n");
    EXPECT_EQ(json.err(), "");
}

TEST(Zorctl, WatchEndsCleanlyOnSigint)
{
    Process watch(UnderZorsim({}, {kZorctl, "watch", "1.0"}), Process::Mode::Pipes);
    ASSERT_TRUE(watch.waitForOutput("1.0=0\n", 30s)) << watch.err();
    // The signal goes to zorsim's process. A status of 0 with only the first line printed shows
    // that watch ends normally on SIGINT.
    kill(watch.pid(), SIGINT);  // zorsim passes it on
    EXPECT_EQ(watch.wait(), 0);
    EXPECT_EQ(watch.out(), "1.0=0\n");
    EXPECT_EQ(watch.err(), "");
}

// The pin never changes, so no line of watch's own finds the pipe closed.
TEST(Zorctl, WatchEndsQuietlyWhenItsReaderGoes)
{
    // bash runs "watch 1.0 | head -n 1" and then reports PIPESTATUS[0], the status of the watch
    // stage. So 0 here means watch ended normally after head left.
    Process p(UnderZorsim({}, {"/bin/bash", "-c",
                               "\"$0\" watch 1.0 | head -n 1; echo \"watch ended with ${PIPESTATUS[0]}\"", kZorctl}),
              Process::Mode::Pipes);
    EXPECT_EQ(p.wait(60s), 0);
    EXPECT_EQ(p.out(), "1.0=0\nwatch ended with 0\n");
    EXPECT_EQ(p.err(), "");
}

TEST(Zorctl, WatchEndsWithAnErrorWhenTheBoardIsUnplugged)
{
    // The board disappears after 1 s while watch polls two pins. Either pin may be the one to
    // notice, so the regex accepts 1.0 or 1.1.
    Outcome r = Zorctl({"--unplug-at", "1s"}, {"watch", "1.0", "1.1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "1.0=0 1.1=0\n");
    EXPECT_TRUE(std::regex_match(Messages(r.err), std::regex("zorctl: 1\\.[01]: the board is gone\n"))) << r.err;
}

// --- doctor ---------------------------------------------------------------------

TEST(Zorctl, DoctorTellsWhetherABoardIsUsable)
{
    // One decoy puts the board at index 1, and the last line of the report is the summary count.
    Outcome r = Zorctl({"--decoys", "1"}, {"doctor"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n  /dev/hidraw1 (index 1): a board, usable.\n"), std::string::npos) << r.out;
    EXPECT_EQ(Lines(r.out).back(), "1 usable board.");

    r = Zorctl({"--release", "0x0002"}, {"doctor"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("a board of release 0x0002; zoriolib drives release 0x0001 only."), std::string::npos)
        << r.out;
    EXPECT_EQ(Lines(r.out).back(), "No usable board.");
}

// What a user meets where the udev rule is missing: a board node that
// refuses them. Root opens any node, so these run as nobody (or as the user
// running the tests), zorsim too, from copies of the programs that user can
// reach.
class AsUser : public testing::Test {
protected:
    // The directory is made 0755 so the unprivileged user can enter it. The library copy is named
    // by its soname so that LD_LIBRARY_PATH, set in Run, finds it.
    void SetUp() override
    {
        char dir[] = "/tmp/zorctl-as-user.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        ASSERT_EQ(chmod(dir, 0755), 0);
        for (const std::string& file : {kZorsim, kZorctl, kZorprobe, std::string(ZORIOLIB_PATH)}) {
            std::string name = file == ZORIOLIB_PATH ? ZORIOLIB_SONAME : file.substr(file.rfind('/') + 1);
            std::ifstream in(file, std::ios::binary);
            std::ofstream out(dir_ + "/" + name, std::ios::binary);
            out << in.rdbuf();
            out.close();
            ASSERT_TRUE(out) << "cannot copy " << file;
            chmod((dir_ + "/" + name).c_str(), 0755);
        }
        // As root, the tests run as nobody; otherwise they run as the current user. The name and
        // ids are copied out at once, because getpwnam and getpwuid return a static record that
        // later calls may overwrite.
        const passwd* user = geteuid() == 0 ? getpwnam("nobody") : getpwuid(geteuid());
        ASSERT_NE(user, nullptr);
        user_ = user->pw_name;
        uid_ = user->pw_uid;
        gid_ = user->pw_gid;
    }

    void TearDown() override
    {
        // dir_ stays empty if mkdtemp failed, so the rm is skipped in that case.
        if (!dir_.empty())
            Process({"/bin/rm", "-rf", dir_}, Process::Mode::Pipes).wait();
    }

    // The copy of zorsim with a denied board runs `command`, a copy too.
    Outcome Run(const std::vector<std::string>& command)
    {
        // A local seat would change what doctor advises; these sessions have none.
        std::vector<std::string> args = {"/usr/bin/env", "-u", "XDG_SEAT", dir_ + "/zorsim", "--denied", "--"};
        // The command names a program copied into dir_, and its remaining arguments follow
        // unchanged.
        args.push_back(dir_ + "/" + command[0]);
        args.insert(args.end(), command.begin() + 1, command.end());
        // Only root switches user. setpriv goes in front, so env, zorsim and the command all run
        // with the user's ids and without root's supplementary groups.
        if (geteuid() == 0)
            args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
                                       "--regid=" + std::to_string(gid_), "--clear-groups", "--"});
        Process p(args, Process::Mode::Pipes, {"LD_LIBRARY_PATH=" + dir_, "TMPDIR=/tmp"});
        p.closeInput();
        int status = p.wait(60s);
        return {status, p.out(), p.err()};
    }

    // user_ and uid_ appear verbatim in the text doctor is expected to print.
    std::string dir_, user_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

TEST_F(AsUser, DoctorExplainsANodeThatRefusesThem)
{
    Outcome r = Run({"zorctl", "doctor"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    // The group, the node's owner group and the user's group list differ from one host to another,
    // so only the fragments around them are pinned.
    const std::string expected[] = {
        "  /dev/hidraw0 (index 0): a board, but it cannot be opened: Permission denied.\n",
        "    The node is owned by " + user_ + ", group ",
        ", mode c---------.\n",
        "    You are " + user_ + " (uid " + std::to_string(uid_) + "), in the groups: ",
        "70-zoriolib.rules",
        "/etc/udev/rules.d",
        "      sudo udevadm control --reload-rules\n      sudo udevadm trigger --subsystem-match=hidraw\n",
        "unplug the board and plug it in again",
        "no local seat (SSH, or no desktop login)",
        "the group plugdev",
        "No usable board.\n",
    };
    // Each search starts where the previous match ended, so the fragments must appear in this
    // order, not merely somewhere in the output.
    size_t at = 0;
    for (const std::string& text : expected) {
        size_t found = r.out.find(text, at);
        ASSERT_NE(found, std::string::npos) << "'" << text << "' after offset " << at << " in:\n" << r.out;
        at = found + text.size();
    }
}

TEST_F(AsUser, ZorprobeSaysWhyAndPointsAtDoctor)
{
    // zorprobe's stdout is the same as when no board is present at all. Only stderr names the
    // refused node and points to doctor.
    Outcome r = Run({"zorprobe"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ZOR libraries successfully initialized.\n"
                     "Cannot locate ZOR device. Please make sure it is plugged in.\n");
    EXPECT_EQ(r.err, "zorprobe: /dev/hidraw0 is a board but cannot be opened: Permission denied; "
                     "'zorctl doctor' tells why and how to fix it.\n");
}

TEST_F(AsUser, ListNotesTheNodeThatRefusesThem)
{
    // The refused node is still listed, marked unusable with the open error as its reason, and the
    // status is 1 because no board is usable.
    Outcome r = Run({"zorctl", "list", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Json(r.out), "[{\"index\": 0, \"path\": \"/dev/hidraw0\", \"reason\": \"cannot be opened: Permission "
                           "denied\", \"usable\": false}]\n");
}

}  // namespace
