// SPDX-License-Identifier: MIT
// zorctl: drive and read the board's pins from the shell.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "args.h"
#include "commands.h"
#include "zor/cli.h"
#include "zoriolib.h"

using namespace zorctl;

namespace {

// The longest time any option takes: a day.
constexpr uint64_t kMaxDurationMs = 24ull * 60 * 60 * 1000;
// Upper bound for --interval, an hour; Duration prints it as max / 60000, so as '60min'.
constexpr uint64_t kMaxIntervalMs = 3600000;

// Printed whole to stdout only when -h or --help is the first argument; 'zorctl COMMAND --help'
// prints that command's kCommands entry instead.
const char kHelp[] =
    "Usage: zorctl COMMAND [OPTIONS] [ARGUMENTS]\n"
    "Drive and read the pins of ZOR USB digital I/O boards.\n"
    "\n"
    "Commands:\n"
    "  list [--json]                         list the boards\n"
    "  get    [-b BOARD] [--json] PIN...     read pins\n"
    "  set    [-b BOARD] PIN=V...            set or clear pins' data bits\n"
    "  pullup [-b BOARD] PIN=V...            set or clear pins' pull-up bits\n"
    "  isink  [-b BOARD] PIN=LEVEL...        set pins' current-sink intensity\n"
    "  pulse  [-b BOARD] --for DURATION PIN=V...\n"
    "                                        set pins, hold them, set them back\n"
    "  wait   [-b BOARD] [--timeout DURATION] [--interval DURATION] PIN=V...\n"
    "                                        wait until pins read their values\n"
    "  watch  [-b BOARD] [--interval DURATION] [--count N] [--timeout DURATION]\n"
    "         [--idle-timeout DURATION] [--edge rising|falling|both] [--json] PIN...\n"
    "                                        print pins' values as they change\n"
    "  doctor                                explain why no board can be used\n"
    "\n"
    "PIN is P.B: port 0-15 and bit 0-7, e.g. 1.0. V is 0 or 1, also low or high,\n"
    "off or on. LEVEL is 0-15, decimal or 0x hex. DURATION is a number with ms, s\n"
    "or min; a bare number is milliseconds (500, 1.5s, 2min).\n"
    "BOARD is an index or a location as 'zorctl list' prints them, or a path (a\n"
    "link such as /dev/zor/1-1.2 too); the first board when not given.\n"
    "\n"
    "Options:\n"
    "  -h, --help          show this help, or a command's: zorctl COMMAND --help\n"
    "      --version       show the version\n"
    "\n"
    "Exit status: 0 success, 1 the operation failed (output that cannot be\n"
    "written too), 2 a usage error, 3 wait timed out.\n";

// Bits of CommandHelp::options: ParseOptions accepts an option only for a command whose mask holds
// its bit, and PrintCommandHelp lists only those.
enum Option : unsigned {
    kBoard = 1 << 0,
    kJson = 1 << 1,
    kInterval = 1 << 2,
    kCount = 1 << 3,
    kTimeout = 1 << 4,
    kIdleTimeout = 1 << 5,
    kEdge = 1 << 6,
    kFor = 1 << 7,
};

// One row of a command's option list; names is padded to 28 columns when printed.
struct OptionHelp {
    Option option;
    const char* names;
    const char* text;
};

// Help lists options in this order, whatever their bit order; -h, --help is not here, since
// PrintCommandHelp appends it for every command.
const OptionHelp kOptions[] = {
    {kBoard, "-b, --board BOARD", "an index, a location or a path"},
    {kJson, "    --json", "machine-readable output"},
    {kFor, "    --for DURATION", "how long to hold the pins (required)"},
    {kTimeout, "    --timeout DURATION", "end after DURATION (wait: status 3)"},
    {kIdleTimeout, "    --idle-timeout DURATION", "end once nothing changed for DURATION"},
    {kInterval, "    --interval DURATION", "read every DURATION (default 10ms)"},
    {kCount, "    --count N", "end after N changes"},
    {kEdge, "    --edge EDGE", "rising (to 1), falling (to 0) or both"},
};

// name is matched exactly against the first argument; options is an OR of Option bits.
struct CommandHelp {
    const char* name;
    unsigned options;
    const char* usage;
    const char* text;
};

// Both the commands main accepts and their help. A new entry also needs its branch in main: a name
// other than list, doctor, get or watch falls to the settings path and, unless it is pulse or
// wait, to Apply.
const CommandHelp kCommands[] = {
    {"list", kJson, "zorctl list [--json]",
     "Lists the usable boards, one line each: the enumeration index, the path and the\n"
     "location (where the board is plugged in; '-' where the host has none), separated\n"
     "by tabs. Interfaces with the board's identity that cannot be used get a note on\n"
     "stderr. --json prints every such interface as a JSON array.\n"},
    {"get", kBoard | kJson, "zorctl get [-b BOARD] [--json] PIN...",
     "Reads the pins and prints them in the order given, e.g. '1.0=1 1.1=0'.\n"
     "A pin the board does not answer for is an error, never printed as 0.\n"},
    {"set", kBoard, "zorctl set [-b BOARD] PIN=V...",
     "Sets (1) or clears (0) the pins' data bits, in the order given.\n"},
    {"pullup", kBoard, "zorctl pullup [-b BOARD] PIN=V...",
     "Sets (1) or clears (0) the pins' pull-up bits, in the order given.\n"},
    {"isink", kBoard, "zorctl isink [-b BOARD] PIN=LEVEL...",
     "Sets the pins' current-sink intensity, 0-15, in the order given.\n"},
    {"pulse", kBoard | kFor, "zorctl pulse [-b BOARD] --for DURATION PIN=V...",
     "Sets the pins' data bits to V in the order given, holds them for DURATION, then\n"
     "sets each to the opposite. Ctrl-C, SIGTERM or SIGHUP while it holds ends the\n"
     "hold early: the pins are still set back, then zorctl ends as the signal would\n"
     "have ended it.\n"},
    {"wait", kBoard | kTimeout | kInterval, "zorctl wait [-b BOARD] [--timeout DURATION] [--interval DURATION] PIN=V...",
     "Reads the pins every interval until one pass reads each at its value, then\n"
     "exits with 0. With --timeout, gives up after DURATION: one line on stderr names\n"
     "the pins not reached, and the status is 3. Without it, waits until interrupted.\n"
     "A board that does not answer, or is unplugged, ends it at once with status 1.\n"
     "A pin that changes and changes back between two reads is not seen.\n"},
    {"watch", kBoard | kJson | kInterval | kCount | kTimeout | kIdleTimeout | kEdge,
     "zorctl watch [-b BOARD] [OPTIONS] PIN...",
     "Prints the pins' values, then one line for each change; every line starts with\n"
     "the monotonic clock in seconds. Ends after N changes with --count, at a time\n"
     "limit (status 0), or on Ctrl-C. It reads the pins every interval: a change that\n"
     "is undone before the next read is not seen, so a pulse shorter than the interval\n"
     "can be missed; lower --interval to see shorter ones, and give --timeout or\n"
     "--idle-timeout when a --count might never be reached.\n"},
    {"doctor", 0, "zorctl doctor",
     "Explains, step by step, why a program cannot use a board here, and asks each\n"
     "board that can be opened for a pin: one that does not answer is said so.\n"
     "Exits with 0 when a board that answers was found.\n"},
};

// Linear, case-sensitive search; nullptr tells main the name is no command.
const CommandHelp* FindCommand(const std::string& name)
{
    for (const CommandHelp& c : kCommands)
        if (name == c.name)
            return &c;
    return nullptr;
}

// For pulse (kBoard | kFor) this prints the -b row, then --for, then -h.
void PrintCommandHelp(const CommandHelp& c)
{
    // Each text ends with a newline, so this leaves a blank line before 'Options:'.
    std::printf("Usage: %s\n%s\nOptions:\n", c.usage, c.text);
    for (const OptionHelp& o : kOptions)
        if (c.options & o.option)
            std::printf("  %-28s %s\n", o.names, o.text);
    std::printf("  %-28s %s\n", "-h, --help", "show this help");
}

// Returns the status so a caller can end with 'return Usage(...)'.
int Usage(const std::string& message)
{
    std::fprintf(stderr, "zorctl: %s\nTry 'zorctl --help'.\n", message.c_str());
    return kUsage;
}

// The options a command takes, and what it was given.
struct Parsed {
    // An option given again overwrites what came before, so the last one wins.
    Options options;
    // Non-option arguments in the order given; options may come between them.
    std::vector<std::string> operands;
    // Set by -h or --help anywhere; main prints help only when the whole line parsed, and before
    // the operands are checked.
    bool help = false;
};

// A duration from `min` to `max` milliseconds.
std::string Duration(const std::string& option, const std::string& text, uint64_t min, uint64_t max, unsigned& out)
{
    // ParseDuration is passed max as its limit; min is checked here, so '--interval 0' gets 'a
    // duration from 1ms to 60min'.
    uint64_t ms = 0;
    // option.substr(2) drops the leading '--': every caller passes the long name, so '--timeout'
    // reads as 'invalid timeout'.
    if (!zor::cli::ParseDuration(text.c_str(), max, &ms) || ms < min)
        return "invalid " + option.substr(2) + " '" + text + "': a duration from " + std::to_string(min) + "ms to " +
               (max == kMaxDurationMs ? std::string("24 hours") : std::to_string(max / 60000) + "min") +
               ", e.g. 500ms, 2s or 1min";
    // Relies on ms being at most max; the largest max, 86,400,000, fits in 32 bits. On failure out
    // is left as it was.
    out = static_cast<unsigned>(ms);
    return "";
}

// Parses a command's options and operands. Returns an error message, or an
// empty string.
std::string ParseOptions(const CommandHelp& command, int argc, char** argv, Parsed& parsed)
{
    // argv here starts after the command's name; takes decides which option branches below can
    // match.
    const unsigned takes = command.options;
    Options& o = parsed.options;
    // After '--' every argument is an operand, even one starting with '-'.
    bool operandsOnly = false;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // An empty argument and a lone '-' count as operands too.
        if (operandsOnly || arg.empty() || arg[0] != '-' || arg == "-") {
            parsed.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            operandsOnly = true;
            continue;
        }
        // '--board=3' splits into '--board' and '3', '-b3' into '-b' and '3'. A single-dash word
        // such as '-json' becomes '-j' with value 'son', matches no branch, and is reported whole
        // as unknown.
        std::string name = arg, value;
        // Set even for an empty value, so '--json=' is refused and '--board=' gives an empty
        // board.
        bool inlineValue = false;
        if (arg.compare(0, 2, "--") == 0) {
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                inlineValue = true;
            }
        } else if (arg.size() > 2) {
            name = arg.substr(0, 2);  // -bVALUE
            value = arg.substr(2);
            inlineValue = true;
        }
        // An inline value wins; otherwise the next argument is consumed whatever it looks like
        // ('--board --json' takes '--json' as the board), and i moves past it so it is not parsed
        // again. False only when the option comes last.
        auto takeValue = [&](std::string& out) -> bool {
            if (inlineValue) {
                out = value;
                return true;
            }
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        // Uses name, not arg, so a bare trailing '--board' reads "option '--board' needs a board".
        auto needs = [&](const char* what) { return "option '" + name + "' needs " + what; };
        std::string text, error;
        unsigned ms = 0;
        // Help is accepted by every command, whatever its mask.
        if (name == "-h" || name == "--help") {
            if (inlineValue)
                return "option '" + name + "' takes no value";
            parsed.help = true;
        } else if ((takes & kJson) && name == "--json") {
            if (inlineValue)
                return "option '--json' takes no value";
            o.json = true;
        } else if ((takes & kBoard) && (name == "-b" || name == "--board")) {
            // An empty value, as in '--board=', is refused here; any other text is kept for the
            // command to resolve.
            if (!takeValue(o.board) || o.board.empty())
                return needs("a board");
        } else if ((takes & kInterval) && name == "--interval") {
            if (!takeValue(text))
                return needs("a duration");
            if (!(error = Duration(name, text, 1, kMaxIntervalMs, o.intervalMs)).empty())
                return error;
        } else if ((takes & kTimeout) && name == "--timeout") {
            if (!takeValue(text))
                return needs("a duration");
            // A timeout of 0 is refused: the minimum is 1ms.
            if (!(error = Duration(name, text, 1, kMaxDurationMs, ms)).empty())
                return error;
            o.timeoutMs = ms;
        } else if ((takes & kIdleTimeout) && name == "--idle-timeout") {
            if (!takeValue(text))
                return needs("a duration");
            if (!(error = Duration(name, text, 1, kMaxDurationMs, ms)).empty())
                return error;
            o.idleTimeoutMs = ms;
        } else if ((takes & kFor) && name == "--for") {
            if (!takeValue(text))
                return needs("a duration");
            // Unlike the other durations, 0 passes here.
            if (!(error = Duration(name, text, 0, kMaxDurationMs, ms)).empty())
                return error;
            o.holdMs = ms;
        } else if ((takes & kCount) && name == "--count") {
            // A missing value leaves text empty and count unset, so the message quotes '';
            // ParseNumber is passed a limit of 1,000,000,000, and 0 is refused here.
            auto count = takeValue(text) ? ParseNumber(text, 1000000000) : std::nullopt;
            if (!count || *count == 0)
                return "invalid count '" + text + "': a number of changes from 1";
            o.count = *count;
        } else if ((takes & kEdge) && name == "--edge") {
            if (!takeValue(text))
                return needs("an edge");
            if (text == "rising")
                o.edge = Edge::Rising;
            else if (text == "falling")
                o.edge = Edge::Falling;
            else if (text == "both")
                o.edge = Edge::Both;
            else
                return "invalid edge '" + text + "': rising, falling or both";
        } else {
            // Quotes the whole argument, e.g. "unknown option '--board=3' for 'list'".
            return "unknown option '" + arg + "' for '" + command.name + "'";
        }
    }
    return "";
}

}  // namespace

int main(int argc, char** argv)
{
    zor::cli::StartUp();
    // Without a command there is nothing to parse options against.
    if (argc < 2)
        return Usage("no command given");
    std::string command = argv[1];
    // Recognised only as the first argument; 'zorctl --version list' prints the version and
    // ignores the rest.
    if (command == "-h" || command == "--help") {
        std::fputs(kHelp, stdout);
        return zor::cli::Finish("zorctl", kDone);
    }
    if (command == "--version") {
        std::printf("zorctl %s\n", ZORIOLIB_VERSION_STRING);
        return zor::cli::Finish("zorctl", kDone);
    }
    const CommandHelp* help = FindCommand(command);
    if (help == nullptr)
        return Usage(command[0] == '-' ? "unknown option '" + command + "'" : "unknown command '" + command + "'");

    Parsed parsed;
    // argc - 2 and argv + 2 skip the program's name and the command.
    std::string error = ParseOptions(*help, argc - 2, argv + 2, parsed);
    if (!error.empty())
        return Usage(error);
    // Help wins over missing or bad operands, which are checked only after this.
    if (parsed.help) {
        PrintCommandHelp(*help);
        return zor::cli::Finish("zorctl", kDone);
    }

    int status;
    // These take no operands; the first extra one is named in the error.
    if (command == "list" || command == "doctor") {
        if (!parsed.operands.empty())
            return Usage("'" + command + "' takes no arguments: '" + parsed.operands[0] + "'");
        status = command == "list" ? List(parsed.options) : Doctor();
    } else if (command == "get" || command == "watch") {
        // get and watch take bare pins such as 1.0.
        std::vector<Pin> pins;
        error = ParsePins(parsed.operands, pins);
        if (!error.empty())
            return Usage(error);
        status = command == "get" ? Get(parsed.options, pins) : Watch(parsed.options, pins);
    } else {
        // The rest (set, pullup, isink, pulse, wait) take PIN=V or PIN=LEVEL settings.
        std::vector<Setting> settings;
        error = ParseSettings(command, parsed.operands, settings);
        if (!error.empty())
            return Usage(error);
        // Required here, not in ParseOptions, which knows no required options; settings are
        // checked first, so a bad setting is reported before a missing --for.
        if (command == "pulse" && !parsed.options.holdMs)
            return Usage("'pulse' needs --for DURATION: how long to hold the pins");
        // set, pullup and isink all end in Apply.
        status = command == "pulse" ? Pulse(parsed.options, settings)
                 : command == "wait" ? Wait(parsed.options, settings)
                                     : Apply(parsed.options, settings);
    }
    // Every command's status, success or failure, passes through Finish.
    return zor::cli::Finish("zorctl", status);
}
