// SPDX-License-Identifier: MIT
// The zorctl cases both hosts run (see table.h).
#include "table.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <tuple>

namespace zorctltable {
namespace {

using namespace std::chrono_literals;
using simboard::Behaviour;
using simboard::Interface;
using simboard::Layout;
using simboard::PinLevel;

// Hint line that Usage() appends after every usage message, so each usage case expects it as the
// last line of stderr.
const std::string kTry = "Try 'zorctl --help'.\n";
// Reason handed to Linux() by the cases that deliver a signal, keeping them off the Windows host.
const char kNoConsole[] = "Wine gives a child no console for Ctrl-C or Ctrl-Break here";
// Stderr when no usable board is found: ListNoBoard expects it alone, and ListNotesAnotherRelease
// expects it after the note about the unusable board.
const std::string kNoBoard = "zorctl: no board found ('zorctl doctor' tells why)\n";

// An interface that cases place ahead of boards; list skips it, as ListOneBoardPastStrangers
// shows, where only index 2 is printed.
Interface Stranger() { return simboard::Stranger({0x1234, 0x5678, 0x0001}); }

// The plain board with only identity.version changed; cases expect the version printed as four hex
// digits, as in "another release (0x0002)".
Interface Release(uint16_t version)
{
    Interface i = simboard::Board();
    i.identity.version = version;
    return i;
}

// The behaviour is taken by value, so a caller's other settings in b survive and only its pins are
// replaced.
Interface Pins(std::vector<PinLevel> pins, Behaviour b = {})
{
    b.pins = std::move(pins);
    return simboard::Board(b);
}

// A board that never answers: get expects "no answer from the board", while list still shows it
// usable because list does not ask it.
Interface Silent()
{
    Behaviour b;
    b.silent = true;
    b.first.clear();
    return simboard::Board(b);
}

// Pins that start at a level and then take each next level as the board's
// Nth read request arrives: events in the order of the host's requests,
// which no load on the machine can reorder.
Interface Changing(std::vector<std::pair<PinLevel, std::vector<std::pair<int, bool>>>> pins, Behaviour b = {})
{
    // Each change is tagged with its own pin's port and bit, so changes of different pins can
    // interleave by request number; for example, WaitUntilThePinChanges starts 1.0 low and raises
    // it at request 5.
    for (auto& [pin, changes] : pins) {
        b.pins.push_back(pin);
        for (auto& [request, level] : changes)
            b.changesAtRequest.push_back({request, {pin.port, pin.bit, level}});
    }
    return simboard::Board(b);
}

// Unplugged as its Nth read request arrives, unanswered.
Interface UnpluggedAt(int request)
{
    // The request number counts the board's read requests; UnpluggedAt(1) goes at the very first
    // read.
    Behaviour b;
    b.unplugAtRequest = request;
    return simboard::Board(b);
}

// Used with Quiet and AnswersOnly timing, so that get, wait and doctor must each cope with a board
// that sends nothing unasked.
Interface Timed(simboard::Timing timing, std::vector<PinLevel> pins)
{
    Behaviour b;
    b.timing = timing;
    b.first.clear();
    b.pins = std::move(pins);
    return simboard::Board(b);
}

// A usage error: status 2, the message and the hint, nothing sent.
Case Usage(const char* name, std::vector<std::string> args, const std::string& message)
{
    // Status 2 sets usage errors apart from runtime failures, which the cases expect with status
    // 1; the one plain board is there so that sending anything to it would be caught.
    Case c{name, {simboard::Board()}, std::move(args)};
    c.status = 2;
    c.err = "zorctl: " + message + "\n" + kTry;
    return c;
}

// Restricts a case to the Linux host and stores the reason it runs there only.
Case Linux(Case c, const char* why)
{
    c.host = Host::Linux;
    c.why = why;
    return c;
}

// Restricts a case to the Windows host and stores the reason it runs there only.
Case Windows(Case c, const char* why)
{
    c.host = Host::Windows;
    c.why = why;
    return c;
}

// Past two strangers: index 2 with 1.0 low, 3 of another release, 4 with
// 1.0 high.
Layout ThreeBoards() { return {Stranger(), Stranger(), Pins({{1, 0, false}}), Release(0x0002), Pins({{1, 0, true}})}; }

// Builds the whole table in order, with each case stamped by add with the group current at the
// time; Cases() calls this once and keeps the result.
std::vector<Case> Make()
{
    std::vector<Case> t;
    const char* group = "";
    // The lambda captures group by reference, so each later assignment to group labels every case
    // added after it.
    auto add = [&t, &group](Case c) {
        c.group = group;
        t.push_back(std::move(c));
    };

    group = "Usage";
    // --- usage errors: checked before any board is opened ----------------
    add(Usage("NoCommand", {}, "no command given"));
    add(Usage("UnknownCommand", {"frob"}, "unknown command 'frob'"));
    add(Usage("UnknownOption", {"--frob"}, "unknown option '--frob'"));
    add(Usage("GetNoPin", {"get"}, "no pin given"));
    // Bit 8 and port 16 are out of range, "1" lacks a bit, "1.0.0" has an extra part and "+1.0" a
    // sign; all give the same message.
    for (const char* pin : {"1.8", "16.0", "1", "1.0.0", "+1.0"})
        add(Usage("GetInvalidPin", {"get", pin},
                  "invalid pin '" + std::string(pin) + "': P.B with port 0-15 and bit 0-7, e.g. 1.0"));
    add(Usage("GetPinTwice", {"get", "1.0", "1.0"}, "pin 1.0 given twice"));
    // The good first setting is not sent, so every argument must be checked before the board is
    // opened.
    add(Usage("SetInvalidPinAfterAGoodOne", {"set", "0.6=1", "9.9=1"},
              "invalid pin '9.9': P.B with port 0-15 and bit 0-7, e.g. 1.0"));
    // Only 0, 1 and the words shown in SetWithWords are values; 2 is rejected.
    add(Usage("SetInvalidValue", {"set", "0.6=2"}, "invalid value '2' for 0.6: 0 or 1 (low or high, off or on)"));
    add(Usage("PullupInvalidWord", {"pullup", "0.6=1", "0.7=yes"},
              "invalid value 'yes' for 0.7: 0 or 1 (low or high, off or on)"));
    // A setting without "=" gets its own message, distinct from an invalid value.
    add(Usage("SetNoValue", {"set", "0.6"}, "invalid setting '0.6': PIN=0|1"));
    add(Usage("SetNothing", {"set"}, "nothing to set: give PIN=0|1"));
    // 16 and 0x10 are both one past the top level of 15; 0xg has a bad hex digit; -1 is negative.
    for (const char* level : {"16", "0x10", "0xg", "-1"})
        add(Usage("IsinkInvalidLevel", {"isink", "0.6=" + std::string(level)},
                  "invalid level '" + std::string(level) + "' for 0.6: 0-15, decimal or 0x hex"));
    // Zero is below the 1ms floor of intervals.
    add(Usage("WatchIntervalZero", {"watch", "--interval", "0", "1.0"},
              "invalid interval '0': a duration from 1ms to 60min, e.g. 500ms, 2s or 1min"));
    add(Usage("WatchIntervalWord", {"watch", "--interval=soon", "1.0"},
              "invalid interval 'soon': a duration from 1ms to 60min, e.g. 500ms, 2s or 1min"));
    add(Usage("WatchCountZero", {"watch", "--count", "0", "1.0"}, "invalid count '0': a number of changes from 1"));
    add(Usage("WatchEdgeUnknown", {"watch", "--edge", "up", "1.0"}, "invalid edge 'up': rising, falling or both"));
    // Idle-timeout allows up to 24 hours, unlike the 60min ceiling of interval, so 25h is just
    // over its limit.
    add(Usage("WatchIdleTimeoutTooLong", {"watch", "--idle-timeout", "25h", "1.0"},
              "invalid idle-timeout '25h': a duration from 1ms to 24 hours, e.g. 500ms, 2s or 1min"));
    add(Usage("GetTakesNoInterval", {"get", "--interval", "5", "1.0"}, "unknown option '--interval' for 'get'"));
    add(Usage("ListTakesNoPins", {"list", "1.0"}, "'list' takes no arguments: '1.0'"));
    add(Usage("BoardWithoutName", {"get", "-b"}, "option '-b' needs a board"));
    add(Usage("DoctorTakesNoJson", {"doctor", "--json"}, "unknown option '--json' for 'doctor'"));
    add(Usage("PulseWithoutFor", {"pulse", "0.6=1"}, "'pulse' needs --for DURATION: how long to hold the pins"));
    // 1.5ms lies inside the range, yet it is refused because it is a fraction of a millisecond.
    add(Usage("PulseForAFractionOfAMillisecond", {"pulse", "--for", "1.5ms", "0.6=1"},
              "invalid for '1.5ms': a duration from 0ms to 24 hours, e.g. 500ms, 2s or 1min"));
    add(Usage("PulsePinTwice", {"pulse", "--for", "1s", "0.6=1", "0.6=0"}, "pin 0.6 given twice"));
    add(Usage("WaitTimeoutZero", {"wait", "--timeout", "0", "1.0=1"},
              "invalid timeout '0': a duration from 1ms to 24 hours, e.g. 500ms, 2s or 1min"));
    // Wait needs PIN=V like set, so a bare pin gets the same "invalid setting" message.
    add(Usage("WaitWithoutValue", {"wait", "1.0"}, "invalid setting '1.0': PIN=0|1"));
    add(Usage("WaitPinTwice", {"wait", "1.0=1", "1.0=0"}, "pin 1.0 given twice"));

    group = "Help";
    // --- help: on stdout, each command with its own options ----------------
    {
        // With prefix set, OutMismatch compares only the start of stdout, so the rest of the help
        // text may change freely.
        Case c{"Help", {simboard::Board()}, {"--help"}, 0, "Usage: zorctl COMMAND [OPTIONS] [ARGUMENTS]\n"};
        c.prefix = true;
        add(c);
        // Only "zorctl " is pinned, leaving the version number itself unchecked.
        c = Case{"Version", {simboard::Board()}, {"--version"}, 0, "zorctl "};
        c.prefix = true;
        add(c);
        c = Case{"GetHelp", {simboard::Board()}, {"get", "--help"}};
        // outHas pieces must appear in stdout in this order, each after the end of the previous
        // match.
        c.outHas = {"Usage: zorctl get [-b BOARD] [--json] PIN...\n", "Options:\n", "  -b, --board BOARD", "--json",
                    "-h, --help"};
        add(c);
        c = Case{"WatchHelp", {simboard::Board()}, {"watch", "-h"}};
        c.outHas = {"Usage: zorctl watch", "--json", "--timeout DURATION", "--idle-timeout DURATION",
                    "--interval DURATION", "--count N", "--edge EDGE"};
        add(c);
        c = Case{"PulseHelp", {simboard::Board()}, {"pulse", "--help"}};
        c.outHas = {"Usage: zorctl pulse [-b BOARD] --for DURATION PIN=V...\n", "--for DURATION"};
        add(c);
        c = Case{"WaitHelp", {simboard::Board()}, {"wait", "--help"}};
        c.outHas = {"Usage: zorctl wait", "status is 3", "--timeout DURATION", "--interval DURATION"};
        add(c);
    }

    group = "List";
    // --- list -----------------------------------------------------------------
    add({"ListOneBoardPastStrangers", {Stranger(), Stranger(), simboard::Board()}, {"list"}, 0,
         "2\t{path:2}\t{location:2}\n"});
    // Braced names such as {path:2} and {jpath:2} are placeholders for the fill function passed to
    // OutMismatch, which substitutes them per interface index.
    add({"ListJson", {Stranger(), Stranger(), simboard::Board()}, {"list", "--json"}, 0,
         "[\n {\"index\": 2, \"path\": {jpath:2}, \"location\": {jlocation:2}, \"usable\": true}\n]\n"});
    // A lone board of another release is not usable: the note and kNoBoard go to stderr, and the
    // status is 1.
    add({"ListNotesAnotherRelease", {Release(0x0002)}, {"list"}, 1, "",
         "zorctl: {path:0}: another release (0x0002)\n" + kNoBoard});
    // JSON lists the unusable board with usable false and its reason instead of writing a note on
    // stderr, but still ends with status 1.
    add({"ListJsonOfAnotherRelease", {Release(0x0002)}, {"list", "--json"}, 1,
         "[\n {\"index\": 0, \"path\": {jpath:0}, \"location\": {jlocation:0}, \"usable\": false, "
         "\"reason\": \"another release (0x0002)\"}\n]\n"});
    // Indices 2 and 4 are listed and index 3 is noted on stderr; one usable board is enough for
    // status 0.
    add({"ListSeveralBoards", ThreeBoards(), {"list"}, 0, "2\t{path:2}\t{location:2}\n4\t{path:4}\t{location:4}\n",
         "zorctl: {path:3}: another release (0x0002)\n"});
    add({"ListJsonOfSeveralBoards", ThreeBoards(), {"list", "--json"}, 0,
         "[\n {\"index\": 2, \"path\": {jpath:2}, \"location\": {jlocation:2}, \"usable\": true},\n"
         " {\"index\": 3, \"path\": {jpath:3}, \"location\": {jlocation:3}, \"usable\": false, "
         "\"reason\": \"another release (0x0002)\"},\n"
         " {\"index\": 4, \"path\": {jpath:4}, \"location\": {jlocation:4}, \"usable\": true}\n]\n"});
    // The board that refuses to open is noted by path with the refusal text, and the board after
    // it is still listed.
    add({"ListNotesABoardThatCannotBeOpened", {simboard::Unopenable(), simboard::Board()}, {"list"}, 0,
         "1\t{path:1}\t{location:1}\n", "zorctl: {path:0}: cannot be opened: {refused}\n"});
    add({"ListASilentBoardWithoutAskingIt", {Silent()}, {"list"}, 0, "0\t{path:0}\t{location:0}\n"});
    // An empty layout needs a host on which no board is plugged in.
    add(Windows({"ListNoBoard", {}, {"list"}, 1, "", kNoBoard}, "zorsim always plugs in a board"));
    add(Windows({"ListJsonOfNoBoard", {Stranger()}, {"list", "--json"}, 1, "[]\n"}, "zorsim always plugs in a board"));

    group = "Pins";
    // --- get, set, pullup, isink ------------------------------------------------
    add({"GetInTheOrderAsked", {Stranger(), Pins({{1, 0, true}, {2, 7, true}})}, {"get", "2.7", "1.1", "1.0"}, 0,
         "2.7=1 1.1=0 1.0=1\n", "", {{1, {"read 2.7", "read 1.1", "read 1.0"}}}});
    // sent maps an interface index to the report patterns that Matches checks against what that
    // interface received.
    add({"GetJson", {Pins({{1, 0, true}})}, {"get", "--json", "1.0", "1.1"}, 0, "{\"1.0\": 1, \"1.1\": 0}\n", "",
         {{0, {"read 1.0", "read 1.1"}}}});
    // Non-read patterns are matched as HexOf text, one report per pin, in argument order.
    add({"SetInTheOrderGiven", {simboard::Board()}, {"set", "0.6=1", "0.7=0"}, 0, "", "",
         {{0, {"00 02 BF", "00 01 80"}}}});
    add({"SetWithWords", {simboard::Board()}, {"set", "0.6=high", "0.7=OFF", "0.5=on", "0.4=Low"}, 0, "", "",
         {{0, {"00 02 BF", "00 01 80", "00 02 DF", "00 01 10"}}}});
    add({"PullupInTheOrderGiven", {simboard::Board()}, {"pullup", "1.0=1", "1.0=0"}, 0, "", "",
         {{0, {"00 14 FE", "00 13 01"}}}});
    add({"IsinkInTheOrderGiven", {simboard::Board()}, {"isink", "0.6=15", "2.3=0x1", "15.7=0"}, 0, "", "",
         {{0, {"00 05 F6", "00 25 13", "00 F5 07"}}}});
    {
        // The before command runs first, so the get must see 3.3 high as set and 3.4 still low.
        Case c{"WhatIsSetReadsBack", {simboard::Board()}, {"get", "3.3", "3.4"}, 0, "3.3=1 3.4=0\n", "",
               {{0, {"00 32 F7", "read 3.3", "read 3.4"}}}};
        c.before = {{"set", "3.3=1"}};
        add(c);
    }
    // The first unanswered read ends the command, so no request for another pin follows.
    add({"GetFromASilentBoardIsAnError", {Silent()}, {"get", "1.0"}, 1, "",
         "zorctl: 1.0: no answer from the board\n", {{0, {"read 1.0"}}}});
    // JSON output is all or nothing: no partial object is printed when a later pin could not be
    // read.
    add({"GetJsonFromASilentBoardPrintsNothing", {Silent()}, {"get", "--json", "1.0", "2.0"}, 1, "",
         "zorctl: 1.0: no answer from the board\n", {{0, {"read 1.0"}}}});
    // The raw report pattern admits exactly that one report, so nothing may be sent after the
    // board is gone.
    add({"GetFromABoardUnpluggedByTheRead", {UnpluggedAt(1)}, {"get", "1.0", "1.1"}, 1, "",
         "zorctl: 1.0: the board is gone\n", {{0, {"00 16 01"}}}});
    for (auto timing : {simboard::Timing::Quiet, simboard::Timing::AnswersOnly}) {
        // Each timing produces a get case and a wait case, named for that timing.
        const bool quiet = timing == simboard::Timing::Quiet;
        add({quiet ? "GetFromABoardQuietWhenIdle" : "GetFromABoardThatOnlyAnswers",
             {Timed(timing, {{1, 0, true}, {2, 7, true}})}, {"get", "1.0", "1.1", "2.7"}, 0, "1.0=1 1.1=0 2.7=1\n", "",
             {{0, {"read 1.0", "read 1.1", "read 2.7"}}}});
        add({quiet ? "WaitOnABoardQuietWhenIdle" : "WaitOnABoardThatOnlyAnswers",
             {Timed(timing, {{1, 0, true}})}, {"wait", "--timeout", "10s", "1.0=1", "1.1=0"}, 0, "", "",
             {{0, {"read 1.0", "read 1.1"}}}});
    }
    // Of a stranger, another release and an unopenable board, the expected error names the
    // unopenable one at index 2, and nothing is sent to any of them.
    add({"NoUsableBoardSendsNothing", {Stranger(), Release(0x0003), simboard::Unopenable()}, {"get", "1.0"}, 1, "",
         "zorctl: {path:2}: cannot be opened: {refused} ('zorctl doctor' tells why)\n"});
    add({"NoBoardOfThisRelease", {Release(0x0003)}, {"set", "1.0=1"}, 1, "",
         "zorctl: {path:0}: another release (0x0003)\n"});

    group = "Boards";
    // --- choosing a board -------------------------------------------------------
    struct Choice {
        std::vector<std::string> board;
        int status;
        std::string out, err;
        // Choices with -1 add no sent entry for any interface.
        int asked;  // the interface read, or -1
    };
    // Index forms (separate, glued and long, with path or "="), then failures: 3 is another
    // release, 0 a stranger, and 5 and 256 lie past the five interfaces.
    const Choice choices[] = {
        {{}, 0, "1.0=0\n", "", 2},
        {{"-b", "2"}, 0, "1.0=0\n", "", 2},
        {{"-b", "4"}, 0, "1.0=1\n", "", 4},
        {{"-b4"}, 0, "1.0=1\n", "", 4},
        {{"--board", "{path:4}"}, 0, "1.0=1\n", "", 4},
        {{"--board={path:2}"}, 0, "1.0=0\n", "", 2},
        {{"-b", "3"}, 1, "", "zorctl: 3: another release of the board\n", -1},
        {{"-b", "{path:3}"}, 1, "", "zorctl: {path:3}: another release of the board\n", -1},
        {{"-b", "0"}, 1, "", "zorctl: no board at index 0 ('zorctl list' shows the boards)\n", -1},
        {{"-b", "5"}, 1, "", "zorctl: no board at index 5 ('zorctl list' shows the boards)\n", -1},
        {{"-b", "256"}, 1, "", "zorctl: no board at index 256 ('zorctl list' shows the boards)\n", -1},
    };
    // Every choice becomes "get BOARD-ARGS 1.0" against ThreeBoards; index 2 has 1.0 low and index
    // 4 has it high, which tells the chosen board by its output alone.
    for (const auto& [board, status, out, err, asked] : choices) {
        // All choices share one name; they differ only in their arguments and expectations.
        Case c{"BoardByIndexOrPath", ThreeBoards(), board, status, out, err};
        c.args.insert(c.args.begin(), "get");
        c.args.push_back("1.0");
        if (asked >= 0)
            c.sent = {{static_cast<size_t>(asked), std::vector<std::string>{"read 1.0"}}};
        add(c);
    }
    add(Linux({"BoardByLocation", ThreeBoards(), {"get", "-b", "{location:4}", "1.0"}, 0, "1.0=1\n", "",
               {{4, {"read 1.0"}}}},
              "Wine's paths carry no location"));
    add(Linux({"BoardByLocationOfAnotherRelease", ThreeBoards(), {"get", "-b", "{location:3}", "1.0"}, 1, "",
               "zorctl: {location:3}: another release of the board\n"},
              "Wine's paths carry no location"));
    // The 1ms pulse sends two reports to index 4 only.
    add(Linux({"BoardByLink", ThreeBoards(), {"pulse", "-b", "{link:4}", "--for", "1ms", "0.6=1"}, 0, "", "",
               {{4, {"00 02 BF", "00 01 40"}}}},
              "links to device nodes are a Linux thing"));
    add(Linux({"NoBoardAtAPath", ThreeBoards(), {"get", "-b", "/dev/hidraw9", "1.0"}, 1, "",
               "zorctl: no board at /dev/hidraw9 ('zorctl list' shows the boards)\n"},
              "a Linux path"));
    add(Windows({"NoBoardAtAPath", ThreeBoards(), {"get", "-b", "\\\\.\\pipe\\no-such-board", "1.0"}, 1, "",
                 "zorctl: no board at \\\\.\\pipe\\no-such-board ('zorctl list' shows the boards)\n"},
                "a Windows path"));
    // {upperpath:4} must still pick index 4, so path matching ignores case here.
    add(Windows({"BoardByPathInAnyCase", ThreeBoards(), {"get", "-b", "{upperpath:4}", "1.0"}, 0, "1.0=1\n", "",
                 {{4, {"read 1.0"}}}},
                "only Windows paths are the same in any case"));
    // An explicit choice of the unopenable board fails with its index in the message rather than
    // falling back to another board.
    add({"BoardThatCannotBeOpened", {Stranger(), simboard::Unopenable(), simboard::Board()},
         {"set", "-b", "1", "0.6=1"}, 1, "", "zorctl: 1: cannot be opened: {refused} ('zorctl doctor' tells why)\n"});

    group = "Pulse";
    // --- pulse -----------------------------------------------------------------
    add({"PulseSetsHoldsAndSetsBack", {simboard::Board()}, {"pulse", "--for", "200ms", "0.1=1"}, 0, "", "",
         {{0, {"00 02 FD", "00 01 02"}}}});
    // --for may come between the pin settings; both pins are set in order, then both are set back,
    // giving four reports.
    add({"PulseSeveralPinsInOrder", {simboard::Board()}, {"pulse", "0.6=off", "--for=0.1s", "0.7=on"}, 0, "", "",
         {{0, {"00 01 40", "00 02 7F", "00 02 BF", "00 01 80"}}}});
    // Both signals must make the pulse set its pin back before exiting with kInterrupted.
    for (int signal : {SIGTERM, SIGINT}) {
        Case c{signal == SIGTERM ? "PulseSetsBackOnSigterm" : "PulseSetsBackOnSigint", {simboard::Board()},
               {"pulse", "--for", "10min", "2.5=high"}, kInterrupted, "", "", {{0, {"00 22 DF", "00 21 20"}}}};
        c.interruptSignal = signal;
        c.interruptAfter = 1;  // once the first report has reached the board
        add(Linux(c, kNoConsole));
    }
    // No usable board means nothing is sent and no pulse starts.
    add({"PulseWithoutABoardSendsNothing", {Release(0x0002)}, {"pulse", "--for", "1ms", "0.1=1"}, 1, "",
         "zorctl: {path:0}: another release (0x0002)\n"});

    group = "Wait";
    // --- wait ------------------------------------------------------------------
    add({"WaitForValuesAlreadyThere", {Pins({{1, 0, true}})}, {"wait", "--timeout", "5s", "1.0=1", "1.1=low"}, 0,
         "", "", {{0, {"read 1.0", "read 1.1"}}}});
    // 1.0 rises at the fifth read request; "passes 1.0" absorbs however many reads happen before
    // it.
    add({"WaitUntilThePinChanges", {Changing({{{1, 0, false}, {{5, true}}}})},
         {"wait", "--timeout", "1min", "1.0=high"}, 0, "", "", {{0, {"passes 1.0"}}}});
    add({"WaitTimesOutNamingThePinsNotReached", {simboard::Board()},
         {"wait", "--timeout", "300ms", "1.0=1", "1.1=0", "2.0=on"}, 3, "",
         "zorctl: timed out after 300ms, not reached: 1.0=1 2.0=1\n",
         // A pass ends at the first pin not at its value; the last one, which
         // names those, reads them all.
         {{0, {"reads 1.0", "read 1.1", "read 2.0"}}}});
    // A silent board fails at the first read instead of waiting out the minute.
    add({"WaitOnASilentBoardFailsAtOnce", {Silent()}, {"wait", "--timeout", "1min", "1.0=1"}, 1, "",
         "zorctl: wait: no answer from the board\n", {{0, {"read 1.0"}}}});
    // The board goes at its third read request, after which wait reports it gone with status 1.
    add({"WaitOnAnUnpluggedBoardFails", {UnpluggedAt(3)}, {"wait", "1.0=1"}, 1, "",
         "zorctl: wait: the board is gone\n", {{0, {"passes 1.0"}}}});

    group = "Watch";
    // --- watch -----------------------------------------------------------------
    {
        // 1.0 goes high and low again, 1.1 low in between, each level held
        // over several requests: a read is one or two of them, so every level
        // is seen, in order.
        auto changing = [] { return Changing({{{1, 0, false}, {{6, true}, {18, false}}}, {{1, 1, true}, {{12, false}}}}); };
        // Changes at requests 6, 12 and 18 give 1.0 high, then 1.1 low, then 1.0 low: three change
        // lines after the initial values line, and --count 3 ends the command there.
        Case c{"WatchPrintsTheValuesThenEachChange", {changing()}, {"watch", "--count", "3", "1.0", "1.1"}, 0,
               "T 1.0=0 1.1=1\nT 1.0=1\nT 1.1=0\nT 1.0=0\n", "", {{0, {"passes 1.0 1.1"}}}};
        // Times are checked as rising and then replaced by "T" before comparing.
        c.times = true;
        add(c);
        // JSON has one object of all values first, then one object per change, each carrying its
        // own time.
        c = Case{"WatchJson", {changing()}, {"watch", "--json", "--count", "3", "1.0", "1.1"}, 0,
                 "{\"time\": T, \"values\": {\"1.0\": 0, \"1.1\": 1}}\n{\"time\": T, \"pin\": \"1.0\", \"value\": 1}\n"
                 "{\"time\": T, \"pin\": \"1.1\", \"value\": 0}\n{\"time\": T, \"pin\": \"1.0\", \"value\": 0}\n",
                 "", {{0, {"passes 1.0 1.1"}}}};
        c.times = true;
        add(c);
        // Changes at 4, 8 and 12 give high, low, high; the fall at 8 is not printed, and the
        // second rise reaches --count 2.
        c = Case{"WatchRisingEdgesOnly",
                 {Changing({{{1, 0, false}, {{4, true}, {8, false}, {12, true}}}})},
                 {"watch", "--edge", "rising", "--count", "2", "1.0"}, 0, "T 1.0=0\nT 1.0=1\nT 1.0=1\n", "",
                 {{0, {"passes 1.0"}}}};
        c.times = true;
        add(c);
        // The rise at 8 is not printed, and with no further fall the idle-timeout ends the command
        // with status 0.
        c = Case{"WatchFallingEdgesOnly", {Changing({{{1, 0, true}, {{4, false}, {8, true}}}})},
                 {"watch", "--edge=falling", "--idle-timeout", "500ms", "1.0"}, 0, "T 1.0=1\nT 1.0=0\n", "",
                 {{0, {"passes 1.0"}}}};
        c.times = true;
        add(c);
        // On a board that never changes, either limit ends watch with status 0 after the initial
        // line.
        for (const char* limit : {"--timeout", "--idle-timeout"}) {
            c = Case{"WatchEndsAtItsTimeLimit", {simboard::Board()}, {"watch", limit, "300ms", "1.0"}, 0, "T 1.0=0\n",
                     "", {{0, {"passes 1.0"}}}};
            c.times = true;
            add(c);
        }
        // Unlike pulse's kInterrupted, an interrupted watch expects status 0 and only its initial
        // line.
        c = Case{"WatchEndsCleanlyWhenInterrupted", {simboard::Board()}, {"watch", "1.0"}, 0, "T 1.0=0\n", "",
                 {{0, {"passes 1.0"}}}};
        c.times = true;
        c.interruptSignal = SIGINT;
        c.interruptAfter = 2;
        add(Linux(c, kNoConsole));
        // The board goes at its fourth read request; the initial line is already out, and the
        // status is 1.
        c = Case{"WatchEndsWithAnErrorWhenTheBoardIsUnplugged", {UnpluggedAt(4)}, {"watch", "1.0"}, 1,
                 "T 1.0=0\n", "zorctl: 1.0: the board is gone\n", {{0, {"passes 1.0"}}}};
        c.times = true;
        add(c);
        // The pin never changes, so no line of watch's own finds the pipe closed.
        c = Linux({"WatchEndsQuietlyWhenItsReaderGoes", {simboard::Board()}, {}, 0,
                   "1.0=0\nwatch ended with 0\n", "", {{0, {"passes 1.0"}}}},
                  "a shell's pipe");
        // PIPESTATUS[0] is the bash status of the first command in the pipe; cut keeps the second
        // space-separated field, which drops the time and leaves "1.0=0".
        c.shell = "\"$0\" watch 1.0 | head -n 1 | cut -d' ' -f2; echo \"watch ended with ${PIPESTATUS[0]}\"";
        add(c);
    }

    group = "Doctor";
    // --- doctor ------------------------------------------------------------------
    {
        // Doctor asks each candidate board with a read of 0.0 and sends nothing to the stranger.
        Case c{"DoctorFindsAUsableBoard", {Stranger(), simboard::Board()}, {"doctor"}, 0, "", "",
               {{1, {"read 0.0"}}}};
        c.outHas = {"Looking for the board", "  {path:1} (index 1{at:1}): a board, usable.\n", "1 usable board.\n"};
        add(c);
        // A board quiet when idle must still be found usable by asking it.
        c = Case{"DoctorAsksABoardQuietWhenIdle", {Timed(simboard::Timing::Quiet, {})}, {"doctor"}, 0, "", "",
                 {{0, {"read 0.0"}}}};
        c.outHas = {"  {path:0} (index 0{at:0}): a board, usable.\n", "1 usable board.\n"};
        add(c);
        // Nothing is expected to be sent to a board of another release.
        c = Case{"DoctorExplainsAnotherRelease", {Release(0x0002)}, {"doctor"}, 1};
        c.outHas = {"  {path:0} (index 0{at:0}): a board of release 0x0002; zoriolib drives release 0x0001 only.\n",
                    "No usable board.\n"};
        add(c);
        c = Case{"DoctorAsksTheBoardAndSaysASilentOneDoesNotAnswer", {Silent()}, {"doctor"}, 1, "", "",
                 {{0, {"read 0.0"}}}};
        c.outHas = {"  {path:0} (index 0{at:0}): a board, but it does not answer.\n", "No usable board.\n"};
        add(c);
        // One usable board after an unopenable one gives status 0.
        c = Case{"DoctorOnABoardThatCannotBeOpened", {simboard::Unopenable(), simboard::Board()}, {"doctor"}, 0, "",
                 "", {{1, {"read 0.0"}}}};
        c.outHas = {"  {path:0} (index 0{at:0}): a board, but it cannot be opened: {refused}.\n",
                    "  {path:1} (index 1{at:1}): a board, usable.\n", "1 usable board.\n"};
        add(c);
        // What a user meets where the udev rule is missing.
        c = Linux({"DoctorExplainsANodeThatRefusesTheUser", {simboard::Unopenable()}, {"doctor"}, 1},
                  "root opens any node, so this runs as another user, and the advice is about udev");
        // Gaps between pieces, such as the group name and the groups list, are left unchecked;
        // {user} and {uid} are filled per run.
        c.outHas = {"  /dev/hidraw0 (index 0, location 1-1): a board, but it cannot be opened: Permission denied.\n",
                    "    The node is owned by {user}, group ",
                    ", mode c---------.\n",
                    "    You are {user} (uid {uid}), in the groups: ",
                    "70-zoriolib.rules",
                    "/etc/udev/rules.d",
                    "      sudo udevadm control --reload-rules\n      sudo udevadm trigger --subsystem-match=hidraw\n",
                    "unplug the board and plug it in again",
                    "no local seat (SSH, or no desktop login)",
                    "the group plugdev",
                    "No usable board.\n"};
        add(c);
        // zorprobe is run from the same directory with stdin from /dev/null; its own two stdout
        // lines stay, and stderr points at doctor.
        c = Linux({"ZorprobeSaysWhyAndPointsAtDoctor", {simboard::Unopenable()}, {}, 1,
                   "ZOR libraries successfully initialized.\n"
                   "Cannot locate ZOR device. Please make sure it is plugged in.\n",
                   "zorprobe: /dev/hidraw0 is a board but cannot be opened: Permission denied; "
                   "'zorctl doctor' tells why and how to fix it.\n"},
                  "root opens any node, so this runs as another user");
        c.shell = "exec \"$(dirname \"$0\")/zorprobe\" </dev/null";
        add(c);
        c = Windows({"ListWithoutTheSystemsHidSupport", {simboard::Board()}, {"list"}, 1, "",
                     "zorctl: the system's HID support cannot be loaded (hid.dll)\n"},
                    "a hid.dll without HidD_GetAttributes");
        // Makes the run load a hid.dll lacking HidD_GetAttributes.
        c.hidWithoutAttributes = true;
        add(c);
        c = Windows({"DoctorWithoutTheSystemsHidSupport", {simboard::Board()}, {"doctor"}, 1},
                    "a hid.dll without HidD_GetAttributes");
        c.outHas = {"It cannot be loaded", "No usable board.\n"};
        c.hidWithoutAttributes = true;
        add(c);
    }

    group = "Together";
    // --- two at once ------------------------------------------------------------------
    {
        // Every other pin high, and the two read each port's pins in
        // opposite orders, so that they ask for the same port at once and
        // an answer taken from the other gives a wrong value.
        std::vector<PinLevel> levels;
        // up reads each port's bits 0 to 7 and down reads 7 to 0, with upLine and downLine
        // collecting the expected outputs.
        std::vector<std::string> up = {"get"}, down = {"get"};
        std::string upLine, downLine;
        // Four ports of eight bits: 32 pins per command.
        for (int port = 1; port <= 4; ++port) {
            for (int k = 0; k < 8; ++k) {
                // A pin is high when port plus bit is even, so 1.1 is high and 1.0 is low.
                levels.push_back({port, k, (port + k) % 2 == 0});
                // up takes bit k and down takes bit 7-k of the same port, so the two ask for the
                // same port at the same moment.
                for (auto [args, line, bit] : {std::make_tuple(&up, &upLine, k), std::make_tuple(&down, &downLine, 7 - k)}) {
                    std::string pin = std::to_string(port) + "." + std::to_string(bit);
                    args->push_back(pin);
                    *line += (line->empty() ? "" : " ") + pin + ((port + bit) % 2 == 0 ? "=1" : "=0");
                }
            }
        }
        // together runs the down command at the same time; "..." accepts any reports, since their
        // interleaving varies from run to run.
        Case c{"TwoReadingOneBoardBothGetTheirAnswers", {Pins(levels)}, up, 0, upLine + "\n"};
        c.together = down;
        c.togetherOut = downLine + "\n";
        c.sent = {{0, {"..."}}};
        add(c);
    }
    // Cases keep the order they were added in.
    return t;
}

// True when r is a read request on port whose argument equals zor::Mask of bit; either read opcode
// counts.
bool IsRead(const zor::OutputReport& r, int port, int bit)
{
    return zor::IsReadRequest(r.command) && zor::PortOf(r.command) == port &&
           r.argument == zor::Mask(static_cast<uint8_t>(bit));
}

std::string HexOf(const zor::OutputReport& r)
{
    // "XX XX XX" needs nine chars with the terminator, so 16 leaves room.
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X", r.reportId, r.command, r.argument);
    return text;
}

// Splits on single spaces and reads each "P.B" with atoi; for example, "1.0 2.7" gives
// {1,0},{2,7}.
std::vector<std::pair<int, int>> PinsOf(const std::string& text)
{
    std::vector<std::pair<int, int>> pins;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(' ', at);
        std::string pin = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        pins.push_back({std::atoi(pin.c_str()), std::atoi(pin.c_str() + pin.find('.') + 1)});
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return pins;
}

// How many of the reports from `at` on are one read of `pin`: a read request
// for it, and a second with the other opcode when the first answer might
// have been a repeat; or 0.
size_t ReadAt(const std::vector<zor::OutputReport>& got, size_t at, std::pair<int, int> pin)
{
    // No read for this pin at this position gives 0, which Matches treats as not found.
    if (at >= got.size() || !IsRead(got[at], pin.first, pin.second))
        return 0;
    // A second read of the same pin is absorbed only when its opcode differs from the first; two
    // reads with one opcode count as two reads.
    const bool second = at + 1 < got.size() && IsRead(got[at + 1], pin.first, pin.second) &&
                        got[at + 1].command != got[at].command;
    return second ? 2 : 1;
}

// Stdout with each line's leading time written "T"; false when a line has
// none, or the times go back.
bool WithoutTimes(const std::string& out, std::string* plain)
{
    // Handles both plain lines, "12.345 1.0=1", and JSON lines, "{\"time\": 12.345, ...}".
    plain->clear();
    double last = 0;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        const std::string json = "{\"time\": ";
        // For JSON the digits begin after the key; otherwise at the line start.
        size_t start = line.compare(0, json.size(), json) == 0 ? json.size() : 0;
        size_t digits = start;
        while (digits < line.size() && ((line[digits] >= '0' && line[digits] <= '9') || line[digits] == '.'))
            ++digits;
        // Plain times are followed by a space, JSON ones by a comma.
        const char after = start == 0 ? ' ' : ',';
        // Requires digits, a following separator, and a first dot exactly four places before the
        // end, which means three decimals: "12.345 " has its dot at 2 and ends its digits at 6.
        if (digits == start || digits + 1 > line.size() || line[digits] != after ||
            line.find('.', start) != digits - 4)
            return false;
        // Equal times pass; only a time earlier than the line before fails.
        double t = std::atof(line.substr(start, digits - start).c_str());
        if (t < last)
            return false;
        last = t;
        *plain += line.substr(0, start) + "T" + line.substr(digits) + "\n";
    }
    return true;
}

}  // namespace

const std::vector<Case>& Cases()
{
    // Built on the first call and shared by every later call.
    static const std::vector<Case> cases = Make();
    return cases;
}

// Consumes reports from left to right, one pattern after another; each pattern but "..." must
// consume at least one report, and no report may remain at the end; why gets the reason on
// failure.
bool Matches(const std::vector<zor::OutputReport>& got, const std::vector<std::string>& patterns, std::string* why)
{
    std::string all;
    for (const zor::OutputReport& r : got)
        all += (all.empty() ? "" : ", ") + HexOf(r);
    size_t at = 0;
    for (const std::string& p : patterns) {
        const size_t from = at;
        if (p == "...") {
            // Swallows every remaining report, so it only makes sense as the last pattern.
            at = got.size();
        } else if (p.compare(0, 5, "read ") == 0) {
            // One read of the pin: one report, or two when the second uses the other opcode.
            at += ReadAt(got, at, PinsOf(p.substr(5))[0]);
        } else if (p.compare(0, 6, "reads ") == 0) {
            // Any run of read requests for the pin, of either opcode; an empty run fails below.
            for (auto pin = PinsOf(p.substr(6))[0]; at < got.size() && IsRead(got[at], pin.first, pin.second);)
                ++at;
        } else if (p.compare(0, 7, "passes ") == 0) {
            // One or more whole passes over the pins, each read once a pass.
            const auto pins = PinsOf(p.substr(7));
            // Repeats whole passes over the pins while every pin is read; a partial pass at the
            // end is not consumed, and no whole pass at all fails below.
            for (bool whole = true; whole;) {
                size_t pass = at;
                for (const auto& pin : pins) {
                    const size_t n = ReadAt(got, pass, pin);
                    whole = whole && n > 0;
                    pass += n;
                }
                if (whole)
                    at = pass;
            }
        } else if (at < got.size() && HexOf(got[at]) == p) {
            // Any other pattern must equal the next report's hex text.
            ++at;
        }
        // Nothing consumed means the pattern did not match here.
        if (at == from && p != "...") {
            *why = "'" + p + "' not found at report " + std::to_string(at) + " of [" + all + "]";
            return false;
        }
    }
    // Extra reports after the last pattern fail the match as well.
    if (at != got.size()) {
        *why = std::to_string(got.size() - at) + " reports more than expected in [" + all + "]";
        return false;
    }
    return true;
}

std::string Replace(std::string text, const std::string& name, const std::string& value)
{
    const std::string key = "{" + name + "}";
    // Search resumes after the inserted value, so a value that contains the key is not replaced
    // again.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

// Returns an empty string when stdout is as the case expects, otherwise a message that shows what
// differs.
std::string OutMismatch(const Case& c, const std::string& given, const std::function<std::string(std::string)>& fill)
{
    std::string out = given;
    // Times are stripped before any comparison, so the expected text uses "T" for each time.
    if (c.times && !WithoutTimes(given, &out))
        return "a line without its time, or times going back:\n" + given;
    // A non-empty outHas takes the place of out; out is not compared then.
    if (!c.outHas.empty()) {
        size_t at = 0;
        for (const std::string& piece : c.outHas) {
            const std::string text = fill(piece);
            // Each piece is sought from the end of the previous match, so the pieces must appear
            // in order.
            const size_t found = out.find(text, at);
            if (found == std::string::npos)
                return "'" + text + "' not found after offset " + std::to_string(at) + " in:\n" + out;
            at = found + text.size();
        }
        return "";
    }
    const std::string expected = fill(c.out);
    // Prefix cases accept any text after the expected start; the others must equal it exactly.
    if (c.prefix ? out.compare(0, expected.size(), expected) == 0 : out == expected)
        return "";
    return "expected" + std::string(c.prefix ? " the start" : "") + ":\n" + expected + "\ngot:\n" + out;
}

}  // namespace zorctltable
