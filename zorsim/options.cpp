// SPDX-License-Identifier: MIT
#include "options.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace zorsim {

const char kUsage[] =
    "Usage: zorsim [OPTION]... [--] COMMAND [ARG]...\n"
    "Runs COMMAND with simulated ZOR boards plugged in: a faked /sys and /dev\n"
    "holding their hidraw nodes, served while COMMAND runs. No board and no root\n"
    "needed.\n"
    "\n"
    "There is one board to begin with, and --board plugs in another; the options\n"
    "of this first group apply to the latest board:\n"
    "      --board            plug in one more board (up to 56 in all)\n"
    "      --pin P.B=V[,V@TIME]...\n"
    "                         hold input pin B (0-7) of port P (0-15) at V (0 or\n"
    "                         1), then at each next V from its TIME on; e.g.\n"
    "                         1.0=0,1@200ms,0@1s; repeatable (\"1.0\" is bit 0 of\n"
    "                         port 1)\n"
    "      --release 0xNNNN   the release the board reports (default 0x0001; any\n"
    "                         other is not taken for the board)\n"
    "      --cadence MS       send an input report every MS milliseconds (default\n"
    "                         1; 0: send only the answer to each read)\n"
    "      --silent           send nothing at all, and answer no read\n"
    "      --denied           give the board's node mode 0000, as a missing udev\n"
    "                         rule leaves it: only root can open it\n"
    "      --unplug-at TIME   unplug the board at TIME (e.g. 500ms)\n"
    "\n"
    "For all boards:\n"
    "      --decoys N         put N other HID devices ahead of the boards (0-200)\n"
    "      --trace[=all]      print on standard error the reports the host sends\n"
    "                         and those that answer a read; =all: every report\n"
    "  -h, --help             print this help and exit\n"
    "      --version          print zorsim's version and exit\n"
    "\n"
    "TIME is a whole number of milliseconds (ms) or seconds (s) after COMMAND\n"
    "starts. The nodes are /dev/hidraw0 on: the decoys first, then the boards in\n"
    "the order given. With several boards each trace line starts with the\n"
    "board's node (\"hidraw1: \"). Trace lines that standard error does not take\n"
    "in time are dropped and counted, so that tracing never holds a board up.\n"
    "\n"
    "Signals that would end zorsim are passed on to COMMAND, and COMMAND ends when\n"
    "zorsim is killed. Exit status: COMMAND's, or 128+N when signal N ended it;\n"
    "125 when zorsim fails (a bad command line, boards that cannot be set up),\n"
    "126 when COMMAND cannot be run, 127 when it is not found.\n"
    "\n"
    "Examples:\n"
    "  zorsim --pin 1.0=1 -- zorprobe\n"
    "  zorsim --pin 1.0=0,1@200ms --board --release 0x0002 -- zorctl list\n";

namespace {

enum Option {
    kBoard = 256,
    kPin,
    kRelease,
    kCadence,
    kSilent,
    kDenied,
    kUnplugAt,
    kDecoys,
    kTrace,
    kVersion,
};

const option kOptions[] = {
    {"board", no_argument, nullptr, kBoard},
    {"pin", required_argument, nullptr, kPin},
    {"release", required_argument, nullptr, kRelease},
    {"cadence", required_argument, nullptr, kCadence},
    {"silent", no_argument, nullptr, kSilent},
    {"denied", no_argument, nullptr, kDenied},
    {"unplug-at", required_argument, nullptr, kUnplugAt},
    {"decoys", required_argument, nullptr, kDecoys},
    {"trace", optional_argument, nullptr, kTrace},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Whole digits only: strtoul alone would take signs, spaces and a prefix.
bool ParseUnsigned(const char* text, int base, unsigned long max, unsigned long* value)
{
    if (base == 16 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    if (*text == '\0')
        return false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (base == 16 ? !std::isxdigit(static_cast<unsigned char>(*c))
                       : !std::isdigit(static_cast<unsigned char>(*c)))
            return false;
    }
    errno = 0;
    char* end;
    *value = std::strtoul(text, &end, base);
    return errno == 0 && *end == '\0' && *value <= max;
}

// "200ms" or "2s".
bool ParseTime(const std::string& text, std::chrono::milliseconds* time)
{
    bool ms = text.size() > 2 && text.compare(text.size() - 2, 2, "ms") == 0;
    bool s = !ms && text.size() > 1 && text.back() == 's';
    if (!ms && !s)
        return false;
    std::string digits = text.substr(0, text.size() - (ms ? 2 : 1));
    unsigned long value;
    unsigned long scale = ms ? 1 : 1000;
    if (!ParseUnsigned(digits.c_str(), 10, static_cast<unsigned long>(kMaxTime.count()) / scale, &value))
        return false;
    *time = std::chrono::milliseconds(value * scale);
    return true;
}

bool ParseLevel(const std::string& text, bool* level)
{
    if (text != "0" && text != "1")
        return false;
    *level = text == "1";
    return true;
}

// P.B=V[,V@TIME]...: the level from the start, then each change.
std::string ParsePin(const std::string& text, BoardOptions* board)
{
    const std::string bad = "bad pin '" + text + "': want P.B=0|1, port 0-15, bit 0-7, then any ,0|1@TIME";
    size_t dot = text.find('.');
    size_t equals = text.find('=');
    if (dot == std::string::npos || equals == std::string::npos || equals < dot)
        return bad;
    unsigned long port, bit;
    if (!ParseUnsigned(text.substr(0, dot).c_str(), 10, 15, &port) ||
        !ParseUnsigned(text.substr(dot + 1, equals - dot - 1).c_str(), 10, 7, &bit))
        return bad;

    simboard::PinLevel start{static_cast<int>(port), static_cast<int>(bit), false};
    std::vector<simboard::PinChange> changes;
    std::string values = text.substr(equals + 1);
    size_t at = 0;
    for (bool first = true;; first = false) {
        size_t comma = values.find(',', at);
        std::string item = values.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        size_t sign = item.find('@');
        if (first) {
            if (!ParseLevel(item, &start.level))
                return bad;
        } else {
            simboard::PinChange change{{}, start};
            std::chrono::milliseconds time;
            if (sign == std::string::npos || !ParseLevel(item.substr(0, sign), &change.pin.level))
                return bad;
            if (!ParseTime(item.substr(sign + 1), &time))
                return "bad time '" + item.substr(sign + 1) + "' in pin '" + text +
                       "': want whole milliseconds (ms) or seconds (s) up to 24 hours, e.g. 200ms";
            if ((!changes.empty() && time <= changes.back().at) || (changes.empty() && time.count() == 0))
                return "times in pin '" + text + "' must increase after the start";
            change.at = time;
            changes.push_back(change);
        }
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }

    // A pin given again is given anew.
    auto same = [&](const simboard::PinLevel& p) { return p.port == start.port && p.bit == start.bit; };
    std::vector<simboard::PinLevel> pins;
    for (const simboard::PinLevel& p : board->pins)
        if (!same(p))
            pins.push_back(p);
    pins.push_back(start);
    board->pins = pins;
    std::vector<simboard::PinChange> kept;
    for (const simboard::PinChange& c : board->changes)
        if (!same(c.pin))
            kept.push_back(c);
    kept.insert(kept.end(), changes.begin(), changes.end());
    board->changes = kept;
    return "";
}

std::string BadNumber(const char* value, const char* option, const std::string& want)
{
    return "bad number '" + std::string(value) + "' for " + option + ": want " + want;
}

}  // namespace

std::string ParseOptions(int argc, char** argv, Options* options)
{
    // '+': options end at COMMAND, as env's do; ':': a missing value is
    // told apart from an unknown option. Our own messages, not getopt's.
    opterr = 0;
    optind = 1;
    int others = 0;
    for (;;) {
        int index = -1;
        int c = getopt_long(argc, argv, "+:h", kOptions, &index);
        if (c == -1)
            break;
        const char* arg = argv[optind - 1];
        BoardOptions& board = options->boards.back();
        unsigned long number;
        others += c != kVersion;
        switch (c) {
        case 'h':
            options->help = true;
            break;
        case kVersion:
            options->version = true;
            break;
        case kBoard:
            if (options->boards.size() == kMaxBoards)
                return "too many boards: " + std::to_string(kMaxBoards) + " at most";
            options->boards.emplace_back();
            break;
        case kPin: {
            std::string error = ParsePin(optarg, &board);
            if (!error.empty())
                return error;
            break;
        }
        case kRelease:
            if (!ParseUnsigned(optarg, 16, 0xFFFF, &number))
                return BadNumber(optarg, "--release", "0x0000 to 0xFFFF (hexadecimal)");
            board.release = static_cast<uint16_t>(number);
            break;
        case kCadence:
            if (!ParseUnsigned(optarg, 10, kMaxCadenceMs, &number))
                return BadNumber(optarg, "--cadence", "0 to " + std::to_string(kMaxCadenceMs) + " milliseconds");
            board.cadenceMs = static_cast<unsigned>(number);
            break;
        case kSilent:
            board.silent = true;
            break;
        case kDenied:
            board.denied = true;
            break;
        case kUnplugAt: {
            std::chrono::milliseconds time;
            if (!ParseTime(optarg, &time))
                return "bad time '" + std::string(optarg) +
                       "' for --unplug-at: want whole milliseconds (ms) or seconds (s) up to 24 hours, e.g. 500ms";
            board.unplugAt = time;
            break;
        }
        case kDecoys:
            if (!ParseUnsigned(optarg, 10, kMaxDecoys, &number))
                return BadNumber(optarg, "--decoys", "0 to " + std::to_string(kMaxDecoys));
            options->decoys = static_cast<unsigned>(number);
            break;
        case kTrace:
            if (optarg == nullptr)
                options->trace = Trace::Answers;
            else if (std::string(optarg) == "all")
                options->trace = Trace::All;
            else
                return "bad value '" + std::string(optarg) + "' for --trace: want --trace or --trace=all";
            break;
        case ':':
            return "option '" + std::string(arg) + "' needs a value";
        default: {
            // An unknown long option, one given a value it does not take, or
            // an unknown letter.
            std::string name = arg;
            if (optopt != 0 && name.compare(0, 2, "--") != 0)
                name = std::string("-") + static_cast<char>(optopt);
            else if (name.find('=') != std::string::npos && name.compare(0, 2, "--") == 0) {
                std::string bare = name.substr(0, name.find('='));
                for (const option* o = kOptions; o->name != nullptr; ++o)
                    if (bare == std::string("--") + o->name && o->has_arg == no_argument)
                        return "option '" + bare + "' takes no value";
            }
            return "unknown option '" + name + "'";
        }
        }
    }
    if (options->version) {
        // Before the board's release had an option of its own, --version
        // was it: never take "--version 0x0002" for a request to print it.
        if (others > 0 || optind < argc)
            return "--version takes nothing else (the board's release is --release 0xNNNN)";
        return "";
    }
    if (options->help)
        return "";
    if (optind >= argc)
        return "missing COMMAND";
    options->command.assign(argv + optind, argv + argc);
    options->command.push_back(nullptr);
    return "";
}

}  // namespace zorsim
