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

const char kUsage[] =
    "Usage: zorctl COMMAND [OPTIONS] [ARGUMENTS]\n"
    "Drive and read the pins of ZOR USB digital I/O boards.\n"
    "\n"
    "Commands:\n"
    "  list [--json]                         list the boards\n"
    "  get    [-b BOARD] [--json] PIN...     read pins\n"
    "  set    [-b BOARD] PIN=0|1...          set or clear pins' data bits\n"
    "  pullup [-b BOARD] PIN=0|1...          set or clear pins' pull-up bits\n"
    "  isink  [-b BOARD] PIN=LEVEL...        set pins' current-sink intensity\n"
    "  watch  [-b BOARD] [--interval MS] [--count N] [--json] PIN...\n"
    "                                        print pins' values as they change\n"
    "  doctor                                explain why no board can be used\n"
    "\n"
    "PIN is P.B: port 0-15 and bit 0-7, e.g. 1.0. LEVEL is 0-15, decimal or 0x hex.\n"
    "BOARD is an index as 'zorctl list' prints it, or a path; the first board\n"
    "when not given.\n"
    "\n"
    "Options:\n"
    "  -b, --board BOARD   the board to use\n"
    "      --json          machine-readable output\n"
    "      --interval MS   watch: read every MS milliseconds (default 10)\n"
    "      --count N       watch: end after N changes\n"
    "  -h, --help          show this help (or a command's: zorctl COMMAND --help)\n"
    "      --version       show the version\n"
    "\n"
    "Exit status: 0 success, 1 the operation failed, 2 a usage error.\n";

struct CommandHelp {
    const char* name;
    const char* usage;
    const char* text;
};

const CommandHelp kCommands[] = {
    {"list", "zorctl list [--json]",
     "Lists the usable boards, one line each: the enumeration index, a tab, the path.\n"
     "Interfaces with the board's identity that cannot be used get a note on stderr.\n"
     "--json prints every interface with the board's identity as a JSON array.\n"},
    {"get", "zorctl get [-b BOARD] [--json] PIN...",
     "Reads the pins and prints them in the order given, e.g. '1.0=1 1.1=0'.\n"
     "A pin the board does not answer for is an error, never printed as 0.\n"},
    {"set", "zorctl set [-b BOARD] PIN=0|1...",
     "Sets (1) or clears (0) the pins' data bits, in the order given.\n"},
    {"pullup", "zorctl pullup [-b BOARD] PIN=0|1...",
     "Sets (1) or clears (0) the pins' pull-up bits, in the order given.\n"},
    {"isink", "zorctl isink [-b BOARD] PIN=LEVEL...",
     "Sets the pins' current-sink intensity, 0-15, in the order given.\n"},
    {"watch", "zorctl watch [-b BOARD] [--interval MS] [--count N] [--json] PIN...",
     "Prints the pins' values, then one line for each change with the monotonic\n"
     "clock in seconds. Ends after N changes with --count, or on Ctrl-C.\n"},
    {"doctor", "zorctl doctor",
     "Explains, step by step, why a program cannot use a board here.\n"
     "Exits with 0 when a usable board was found.\n"},
};

const CommandHelp* FindCommand(const std::string& name)
{
    for (const CommandHelp& c : kCommands)
        if (name == c.name)
            return &c;
    return nullptr;
}

int Usage(const std::string& message)
{
    std::fprintf(stderr, "zorctl: %s\nTry 'zorctl --help'.\n", message.c_str());
    return 2;
}

// The options a command takes, and what it was given.
struct Parsed {
    Options options;
    std::vector<std::string> operands;
    bool help = false;
};

// Parses a command's options and operands. Returns an error message, or an
// empty string.
std::string ParseOptions(const std::string& command, int argc, char** argv, Parsed& parsed)
{
    const bool boards = command != "list" && command != "doctor";
    const bool json = command == "list" || command == "get" || command == "watch";
    const bool watch = command == "watch";
    bool operandsOnly = false;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (operandsOnly || arg.empty() || arg[0] != '-' || arg == "-") {
            parsed.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            operandsOnly = true;
            continue;
        }
        std::string name = arg, value;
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
        if (name == "-h" || name == "--help") {
            if (inlineValue)
                return "option '" + name + "' takes no value";
            parsed.help = true;
        } else if (json && name == "--json") {
            if (inlineValue)
                return "option '--json' takes no value";
            parsed.options.json = true;
        } else if (boards && (name == "-b" || name == "--board")) {
            if (!takeValue(parsed.options.board) || parsed.options.board.empty())
                return "option '" + name + "' needs a board";
        } else if (watch && name == "--interval") {
            std::string text;
            auto ms = takeValue(text) ? ParseNumber(text, 3600000) : std::nullopt;
            if (!ms || *ms == 0)
                return "invalid interval '" + text + "': milliseconds from 1 to 3600000";
            parsed.options.intervalMs = static_cast<unsigned>(*ms);
        } else if (watch && name == "--count") {
            std::string text;
            auto count = takeValue(text) ? ParseNumber(text, 1000000000) : std::nullopt;
            if (!count || *count == 0)
                return "invalid count '" + text + "': a number of changes from 1";
            parsed.options.count = *count;
        } else {
            return "unknown option '" + arg + "' for '" + command + "'";
        }
    }
    return "";
}

}  // namespace

int main(int argc, char** argv)
{
    zor::cli::StartUp();
    if (argc < 2)
        return Usage("no command given");
    std::string command = argv[1];
    if (command == "-h" || command == "--help") {
        std::fputs(kUsage, stdout);
        return zor::cli::Finish("zorctl", 0);
    }
    if (command == "--version") {
        std::printf("zorctl %s\n", ZORIOLIB_VERSION_STRING);
        return zor::cli::Finish("zorctl", 0);
    }
    const CommandHelp* help = FindCommand(command);
    if (help == nullptr)
        return Usage(command[0] == '-' ? "unknown option '" + command + "'" : "unknown command '" + command + "'");

    Parsed parsed;
    std::string error = ParseOptions(command, argc - 2, argv + 2, parsed);
    if (!error.empty())
        return Usage(error);
    if (parsed.help) {
        std::printf("Usage: %s\n%s", help->usage, help->text);
        return zor::cli::Finish("zorctl", 0);
    }

    int status;
    if (command == "list" || command == "doctor") {
        if (!parsed.operands.empty())
            return Usage("'" + command + "' takes no arguments: '" + parsed.operands[0] + "'");
        status = command == "list" ? List(parsed.options) : Doctor();
    } else if (command == "get" || command == "watch") {
        std::vector<Pin> pins;
        error = ParsePins(parsed.operands, pins);
        if (!error.empty())
            return Usage(error);
        status = command == "get" ? Get(parsed.options, pins) : Watch(parsed.options, pins);
    } else {
        std::vector<Setting> settings;
        error = ParseSettings(command, parsed.operands, settings);
        if (!error.empty())
            return Usage(error);
        status = Apply(parsed.options, settings);
    }
    return zor::cli::Finish("zorctl", status);
}
