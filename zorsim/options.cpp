// SPDX-License-Identifier: MIT
#include "options.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "zor/cli.h"

namespace zorsim {

// Printed as is by main for --help. The limits it states for boards, decoys and times are checked
// in ParseOptions through kMaxBoards, kMaxDecoys and kMaxTime, so a change to a limit belongs in
// both places.
const char kUsage[] =
    "Usage: zorsim [OPTION]... [--] COMMAND [ARG]...\n"
    "Runs COMMAND with simulated ZOR boards plugged in: a faked /sys and /dev\n"
    "holding their hidraw nodes, served while COMMAND runs. No board and no root\n"
    "needed.\n"
    "\n"
    "There is one board to begin with, and --board plugs in another; the options\n"
    "of this first group apply to the latest board:\n"
    "      --board            plug in one more board (up to 56 in all)\n"
    "      --pin P.B=V[,V@WHEN]...\n"
    "                         hold input pin B (0-7) of port P (0-15) at V (0 or\n"
    "                         1), then at each next V from its WHEN on; e.g.\n"
    "                         1.0=0,1@200ms,0@3req; repeatable (\"1.0\" is bit 0\n"
    "                         of port 1)\n"
    "      --release 0xNNNN   the release the board reports (default 0x0001; any\n"
    "                         other is not taken for the board)\n"
    "      --reports MODEL    when the board sends input reports: streaming (the\n"
    "                         default) sends its latest report all the time;\n"
    "                         quiet sends nothing until the host writes, then\n"
    "                         answers and repeats its latest report for a while;\n"
    "                         answers sends only the answer to each read\n"
    "      --quiet-after DURATION\n"
    "                         how long a quiet board repeats after the host last\n"
    "                         wrote (default 300ms)\n"
    "      --cadence MS       how often a streaming board sends, and a quiet one\n"
    "                         repeats, its latest report (default every 1\n"
    "                         millisecond; 0: a streaming board sends only the\n"
    "                         answer to each read and one repeat of it)\n"
    "      --silent           send nothing at all, and answer no read\n"
    "      --denied           give the board's node mode 0000, as a missing udev\n"
    "                         rule leaves it: only root can open it\n"
    "      --unplug-at WHEN   unplug the board at WHEN (e.g. 500ms, or 2req: as its\n"
    "                         second read request arrives, unanswered)\n"
    "\n"
    "For all boards:\n"
    "      --decoys N         put N other HID devices ahead of the boards (0-200)\n"
    "      --trace[=all]      print on standard error the reports the host sends\n"
    "                         and those that answer a read; =all: every report\n"
    "  -h, --help             print this help and exit\n"
    "      --version          print zorsim's version and exit\n"
    "\n"
    "WHEN is a TIME after COMMAND starts, or Nreq: as the board's Nth read request\n"
    "arrives (from 1), before it is answered. TIME and DURATION are a number with\n"
    "ms, s or min, a bare number being milliseconds (500, 1.5s, 2min), up to 24\n"
    "hours. The nodes are /dev/hidraw0 on: the decoys first, then the boards in\n"
    "the order given. With several boards each trace line starts with the board's\n"
    "node (\"hidraw1: \"). Trace lines that standard error does not take in time\n"
    "are dropped and counted, so that tracing never holds a board up.\n"
    "\n"
    "Signals that would end zorsim are passed on to COMMAND, and COMMAND ends when\n"
    "zorsim is killed. Exit status: COMMAND's, or 128+N when signal N ended it;\n"
    "125 when zorsim fails (a bad command line, boards that cannot be set up),\n"
    "126 when COMMAND cannot be run, 127 when it is not found.\n"
    "\n"
    "Examples:\n"
    "  zorsim --pin 1.0=1 -- zorprobe\n"
    "  zorsim --pin 1.0=0,1@200ms --board --release 0x0002 -- zorctl list\n"
    "  zorsim --reports quiet --pin 1.0=0,1@2req -- zorctl get 1.0 1.0\n";

namespace {

// Values start at 256 so that none can equal a short option letter or the '?' and ':' that
// getopt_long returns on errors; each is returned as the `val` of its entry in kOptions.
enum Option {
    kBoard = 256,
    kPin,
    kRelease,
    kReports,
    kQuietAfter,
    kCadence,
    kSilent,
    kDenied,
    kUnplugAt,
    kDecoys,
    kTrace,
    kVersion,
};

// The flag pointer is null in every entry, so getopt_long returns `val` itself. The all-null last
// entry ends the table both for getopt_long and for the lookup in ParseOptions' default case.
// --trace takes its value only in the attached form "--trace=all"; in "--trace all" the word "all"
// is left as COMMAND.
const option kOptions[] = {
    {"board", no_argument, nullptr, kBoard},
    {"pin", required_argument, nullptr, kPin},
    {"release", required_argument, nullptr, kRelease},
    {"reports", required_argument, nullptr, kReports},
    {"quiet-after", required_argument, nullptr, kQuietAfter},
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
    // Only base 16 may carry the prefix, and it is optional: "0x0002" and "0002" both give 2. A
    // bare "0x" is left empty and refused on the next check.
    if (base == 16 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    // Needed: strtoul on "" returns 0 with `end` at the terminator, which would pass the final
    // test as the value 0.
    if (*text == '\0')
        return false;
    // Every character must be a digit of the base, which refuses "+1", " 1" and "-1"; strtoul
    // itself would wrap "-1" to ULONG_MAX.
    for (const char* c = text; *c != '\0'; ++c) {
        if (base == 16 ? !std::isxdigit(static_cast<unsigned char>(*c))
                       : !std::isdigit(static_cast<unsigned char>(*c)))
            return false;
    }
    // strtoul sets errno only on failure, so it is cleared first; an over-long number such as
    // thirty 9s gives ERANGE and is refused. *value may be written even when false is returned, so
    // callers use it only on success.
    errno = 0;
    char* end;
    *value = std::strtoul(text, &end, base);
    return errno == 0 && *end == '\0' && *value <= max;
}

// Appended to the messages for --quiet-after; kWantWhen does the same for --unplug-at and for the
// points in --pin.
const char kWantTime[] = "want a number with ms, s or min (a bare number is milliseconds), up to 24 hours";
const char kWantWhen[] =
    "want a time (a number with ms, s or min; a bare number is milliseconds) up to 24 hours, or Nreq: the "
    "board's Nth read request";

// The bound is kMaxTime counted in milliseconds. *time is written only when
// zor::cli::ParseDuration accepts the text.
bool ParseTime(const std::string& text, std::chrono::milliseconds* time)
{
    uint64_t ms;
    if (!zor::cli::ParseDuration(text.c_str(), static_cast<uint64_t>(kMaxTime.count()), &ms))
        return false;
    *time = std::chrono::milliseconds(ms);
    return true;
}

// A TIME, or "Nreq": the Nth read request, from 1.
struct When {
    std::chrono::milliseconds time{0};
    // When `request` is set, `time` stays 0 and is not looked at.
    int request = 0;  // when nonzero, the point is this request
};

bool ParseWhen(const std::string& text, When* when)
{
    const std::string suffix = "req";
    // The suffix needs at least one character before it, so a bare "req" goes on to ParseTime,
    // which refuses it. For "3req" the count is 3. "0req" is refused, because requests count from
    // 1.
    if (text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
        unsigned long n;
        if (!ParseUnsigned(text.substr(0, text.size() - suffix.size()).c_str(), 10, kMaxRequest, &n) || n == 0)
            return false;
        *when = When{std::chrono::milliseconds(0), static_cast<int>(n)};
        return true;
    }
    *when = When{};
    return ParseTime(text, &when->time);
}

// Exactly "0" or "1": "01", " 1" and "true" are refused.
bool ParseLevel(const std::string& text, bool* level)
{
    if (text != "0" && text != "1")
        return false;
    *level = text == "1";
    return true;
}

// P.B=V[,V@WHEN]...: the level from the start, then each change.
std::string ParsePin(const std::string& text, BoardOptions* board)
{
    // Built up front because most of the failures below return this same message.
    const std::string bad = "bad pin '" + text + "': want P.B=0|1, port 0-15, bit 0-7, then any ,0|1@WHEN";
    size_t dot = text.find('.');
    size_t equals = text.find('=');
    // Uses the first '.' and the first '='. "1=0.5" is refused because its '=' comes first.
    // "1.2.3=0" gets through here, but its bit text "2.3" then fails ParseUnsigned.
    if (dot == std::string::npos || equals == std::string::npos || equals < dot)
        return bad;
    unsigned long port, bit;
    if (!ParseUnsigned(text.substr(0, dot).c_str(), 10, 15, &port) ||
        !ParseUnsigned(text.substr(dot + 1, equals - dot - 1).c_str(), 10, 7, &bit))
        return bad;

    // The level false is only a placeholder; the first item always sets it or the pin is refused.
    simboard::PinLevel start{static_cast<int>(port), static_cast<int>(bit), false};
    std::vector<simboard::PinChange> changes;
    std::vector<simboard::PinChangeAtRequest> atRequest;
    std::string values = text.substr(equals + 1);
    size_t at = 0;
    // Splits the values at commas. The first item is a bare level, so "1.0=0@5ms" is refused. A
    // trailing comma leaves an empty last item, which fails ParseLevel.
    for (bool first = true;; first = false) {
        size_t comma = values.find(',', at);
        std::string item = values.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        size_t sign = item.find('@');
        if (first) {
            if (!ParseLevel(item, &start.level))
                return bad;
        } else {
            // Copies port and bit from the start level; only the level is replaced.
            simboard::PinLevel level = start;
            When when;
            if (sign == std::string::npos || !ParseLevel(item.substr(0, sign), &level.level))
                return bad;
            if (!ParseWhen(item.substr(sign + 1), &when))
                return "bad point '" + item.substr(sign + 1) + "' in pin '" + text + "': " + kWantWhen +
                       ", e.g. 200ms or 3req";
            // Each kind in its own order: times after the start, requests from the first.
            if (when.request > 0 ? !atRequest.empty() && when.request <= atRequest.back().request
                                 : when.time.count() == 0 || (!changes.empty() && when.time <= changes.back().at))
                return "times and request counts in pin '" + text + "' must each increase after the start";
            // Times and request counts each rise strictly and are never compared with each other.
            // For example "0,1@3req,0@200ms" passes: request 3 goes into an empty list, and 200ms
            // is nonzero in an empty list. A time of 0 is refused, since the start level already
            // holds at 0.
            if (when.request > 0)
                atRequest.push_back({when.request, level});
            else
                changes.push_back({when.time, level});
        }
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }

    // A pin given again is given anew.
    auto same = [&](const simboard::PinLevel& p) { return p.port == start.port && p.bit == start.bit; };
    // Drops every earlier entry for this port and bit before adding the new ones. After "--pin
    // 1.0=1,0@5ms --pin 1.0=0" the board keeps one level 0 and no change for 1.0. Other pins keep
    // their entries.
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
    // New changes go after those kept for other pins. board->changes is therefore ordered per pin
    // only, not by time across pins; the same holds for changesAtRequest below.
    kept.insert(kept.end(), changes.begin(), changes.end());
    board->changes = kept;
    std::vector<simboard::PinChangeAtRequest> keptAtRequest;
    for (const simboard::PinChangeAtRequest& c : board->changesAtRequest)
        if (!same(c.pin))
            keptAtRequest.push_back(c);
    keptAtRequest.insert(keptAtRequest.end(), atRequest.begin(), atRequest.end());
    board->changesAtRequest = keptAtRequest;
    return "";
}

// For example "bad number 'x' for --decoys: want 0 to " followed by the limit.
std::string BadNumber(const char* value, const char* option, const std::string& want)
{
    return "bad number '" + std::string(value) + "' for " + option + ": want " + want;
}

}  // namespace

// Returns "" when parsing succeeds, and otherwise a message to print after "zorsim: ".
// options->boards must not be empty on entry, because every board option applies to its back().
std::string ParseOptions(int argc, char** argv, Options* options)
{
    // '+': options end at COMMAND, as env's do; ':': a missing value is
    // told apart from an unknown option. Our own messages, not getopt's.
    opterr = 0;
    // Starts the scan at argv[1], just after the program name.
    optind = 1;
    // Counts every option but --version, for the check after the loop.
    int others = 0;
    for (;;) {
        int index = -1;
        int c = getopt_long(argc, argv, "+:h", kOptions, &index);
        if (c == -1)
            break;
        // Used only for the messages in the ':' and default cases, where it is the argument word
        // that holds the offending option.
        const char* arg = argv[optind - 1];
        // The latest board at the time the option is met, so options given before any --board go
        // to the first board.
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
            // The count includes the first board, so at most kMaxBoards boards exist, not
            // kMaxBoards more.
            if (options->boards.size() == kMaxBoards)
                return "too many boards: " + std::to_string(kMaxBoards) + " at most";
            options->boards.emplace_back();
            break;
        case kPin: {
            // On error the board's pins stay as they were, since ParsePin changes the board only
            // after everything has parsed.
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
        case kReports: {
            const std::string model = optarg;
            if (model == "streaming")
                board.timing = simboard::Timing::Streaming;
            else if (model == "quiet")
                board.timing = simboard::Timing::Quiet;
            else if (model == "answers")
                board.timing = simboard::Timing::AnswersOnly;
            else
                return "bad value '" + model + "' for --reports: want streaming, quiet or answers";
            break;
        }
        case kQuietAfter: {
            std::chrono::milliseconds time;
            if (!ParseTime(optarg, &time))
                return "bad duration '" + std::string(optarg) + "' for --quiet-after: " + kWantTime + ", e.g. 300ms";
            board.quietAfter = time;
            break;
        }
        case kCadence:
            if (!ParseUnsigned(optarg, 10, kMaxCadenceMs, &number))
                return BadNumber(optarg, "--cadence", "0 to " + std::to_string(kMaxCadenceMs) + " milliseconds");
            // 0 is accepted here; whether it is allowed depends on --reports and is checked after
            // the loop.
            board.cadenceMs = static_cast<unsigned>(number);
            break;
        case kSilent:
            board.silent = true;
            break;
        case kDenied:
            board.denied = true;
            break;
        case kUnplugAt: {
            When when;
            if (!ParseWhen(optarg, &when))
                return "bad point '" + std::string(optarg) + "' for --unplug-at: " + kWantWhen + ", e.g. 500ms or 2req";
            // Clears both forms, so the last --unplug-at wins. After "--unplug-at 2req" the board
            // has unplugAtRequest 2 and no time; after "500ms" it has unplugAtRequest 0 and a
            // time.
            board.unplugAt.reset();
            board.unplugAtRequest = when.request;
            if (when.request == 0)
                board.unplugAt = when.time;
            break;
        }
        case kDecoys:
            if (!ParseUnsigned(optarg, 10, kMaxDecoys, &number))
                return BadNumber(optarg, "--decoys", "0 to " + std::to_string(kMaxDecoys));
            options->decoys = static_cast<unsigned>(number);
            break;
        // Applies to all boards, and the last --trace given wins.
        case kTrace:
            if (optarg == nullptr)
                options->trace = Trace::Answers;
            else if (std::string(optarg) == "all")
                options->trace = Trace::All;
            else
                return "bad value '" + std::string(optarg) + "' for --trace: want --trace or --trace=all";
            break;
        // Returned only because the option string starts with "+:"; without the ':' a missing
        // value would arrive as '?'.
        case ':':
            return "option '" + std::string(arg) + "' needs a value";
        default: {
            // An unknown long option, one given a value it does not take, or
            // an unknown letter.
            std::string name = arg;
            // For a short option optopt holds the letter, which names it even inside a cluster.
            // For a long option the word itself is used. If it has "=value" and names a
            // no-argument option, as "--board=1" does, it gets its own message; "--foo=1" is
            // reported whole.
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
    // This check comes before --help, so "--help --version" is refused as well, since --help
    // counts in `others`.
    if (options->version) {
        // Before the board's release had an option of its own, --version
        // was it: never take "--version 0x0002" for a request to print it.
        if (others > 0 || optind < argc)
            return "--version takes nothing else (the board's release is --release 0xNNNN)";
        return "";
    }
    // Skips the per-board checks and the need for COMMAND, so "zorsim --help" alone is a valid
    // command line.
    if (options->help)
        return "";
    // Checked only after the whole scan, because --reports may follow --quiet-after or --cadence
    // for the same board. The board is named by its 1-based place only when there are several.
    for (size_t i = 0; i < options->boards.size(); ++i) {
        const BoardOptions& board = options->boards[i];
        std::string which = options->boards.size() > 1 ? " (board " + std::to_string(i + 1) + ")" : "";
        if (board.quietAfter && board.timing != simboard::Timing::Quiet)
            return "--quiet-after applies to --reports quiet only" + which;
        if (board.cadenceMs && board.timing == simboard::Timing::AnswersOnly)
            return "--cadence does not apply to --reports answers, which repeats nothing" + which;
    }
    // optind is now at the first word after the options, past a "--" if one was given.
    if (optind >= argc)
        return "missing COMMAND";
    options->command.assign(argv + optind, argv + argc);
    // The null terminator makes command.data() an execv-style argument vector, which is what
    // RunCommand hands to zorsim::Start.
    options->command.push_back(nullptr);
    return "";
}

}  // namespace zorsim
