// SPDX-License-Identifier: MIT
#include "commands.h"

#include <cinttypes>
#include <cstdio>
#include <optional>

#include "system.h"
#include "zor.h"
#include "zor/cli.h"

namespace zorctl {
namespace {

// Every exchange ends within this: a silent board is an error, not a hang.
constexpr int kExchangeMs = 1000;

void Error(const std::string& message) { std::fprintf(stderr, "zorctl: %s\n", message.c_str()); }

// Only the low 16 bits are shown, always as four upper-case hex digits: 0x1 gives "0x0001",
// 0x12345 gives "0x2345".
std::string Hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFFu);
    return text;
}

// Why an interface the listing gave cannot be used.
std::string Reason(const zor_board_info& i)
{
    // An I/O error with release 0 and a nonzero system error means the interface's identity could
    // not be read. Any other I/O error, like an access error, is told as a failed open with the
    // system's text. Other states get the library's own text.
    switch (i.state) {
    case ZOR_ERROR_RELEASE: return "another release (" + Hex4(i.release) + ")";
    case ZOR_ERROR_ACCESS: return "cannot be opened: " + system::ErrorText(i.system_error);
    case ZOR_ERROR_IO:
        if (i.release == 0 && i.system_error != 0)
            return "its identity cannot be read: " + system::ErrorText(i.system_error);
        return "cannot be opened: " + system::ErrorText(i.system_error);
    default: return zor_strerror(i.state);
    }
}

// The library's listing, freed when it goes.
class Listing {
public:
    // head_ is declared before error_, so its default nullptr is in place before zor_list fills
    // it. With the two swapped, head_'s initializer would run after zor_list and overwrite the
    // list it returned.
    Listing() : error_(zor_list(&head_)) {}
    ~Listing() { zor_list_free(head_); }
    // Copies are refused so that the list is freed by one destructor only.
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    int error() const { return error_; }
    const zor_board_info* begin() const { return head_; }

private:
    zor_board_info* head_ = nullptr;
    int error_;
};

bool AllDigits(const std::string& text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return !text.empty();
}

// Says why the board `which` names (empty: the first) could not be opened
// with `error`. Which board that was is the library's to say: for the
// first board, the interface the listing gives that error is named.
void OpenFailed(const std::string& which, int error)
{
    // Read first, before the listing below makes further library calls, so that the error kept is
    // the one the failed open left.
    const int systemError = zor_system_error();
    if (error == ZOR_ERROR_UNAVAILABLE) {
        Error("the system's HID support cannot be loaded (hid.dll)");
        return;
    }
    if (error == ZOR_ERROR_NOT_FOUND) {
        // A board named by digits alone is shown as an index: "3" gives "no board at index 3",
        // while any other name stands as given.
        if (which.empty())
            Error("no board found ('zorctl doctor' tells why)");
        else
            Error("no board at " + std::string(AllDigits(which) ? "index " : "") + which +
                  " ('zorctl list' shows the boards)");
        return;
    }
    const std::string hint = error == ZOR_ERROR_ACCESS ? " ('zorctl doctor' tells why)" : "";
    // For the first board the listing is taken again, and the first interface in the same state is
    // named with its own reason. When none is in that state, the general message below is used.
    if (which.empty()) {
        Listing listing;
        for (const zor_board_info* i = listing.begin(); i != nullptr; i = i->next) {
            if (i->state == error) {
                Error(std::string(i->path) + ": " + Reason(*i) + hint);
                return;
            }
        }
    }
    // An access error carries the system's text as "cannot be opened: ..." and a release error
    // gets a fixed text. Any other error uses the library's text, with the system's text appended
    // when there is one.
    std::string reason = error == ZOR_ERROR_ACCESS && systemError != 0 ? "cannot be opened: " + system::ErrorText(systemError)
                         : error == ZOR_ERROR_RELEASE                 ? "another release of the board"
                                                                      : zor_strerror(error);
    if (systemError != 0 && error != ZOR_ERROR_ACCESS)
        reason += ": " + system::ErrorText(systemError);
    Error((which.empty() ? "the board" : which) + ": " + reason + hint);
}

// The board the options name, closed when it goes.
class Board {
public:
    // Public so that Pulse can close it early and set it to null before the destructor runs.
    zor_board* board = nullptr;

    Board() = default;
    ~Board() { zor_close(board); }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // An empty board option passes null, which picks the first board. Any failure is reported
    // here, so callers only return kFailed.
    bool Open(const Options& options)
    {
        int error = zor_open(options.board.empty() ? nullptr : options.board.c_str(), &board);
        if (error != 0)
            OpenFailed(options.board, error);
        return error == 0;
    }
};

// Says why a pin could not be read or set.
void PinFailed(const Pin& pin, int error)
{
    std::string reason = zor_strerror(error);
    if (error == ZOR_ERROR_IO && zor_system_error() != 0)
        reason += ": " + system::ErrorText(zor_system_error());
    Error(pin.name() + ": " + reason);
}

// Reads the pins under one hold of the board; prints the error itself.
bool ReadAll(Board& board, const std::vector<Pin>& pins, std::vector<int>& values)
{
    // All pins go in one zor_get_many call, with a limit of one exchange per pin: three pins may
    // take up to 3000 ms.
    std::vector<unsigned> ports, bits;
    for (const Pin& p : pins) {
        ports.push_back(p.port);
        bits.push_back(p.bit);
    }
    // Each value starts at -1, so after a failure the first pin still at -1 is taken as the one
    // that failed. If every pin has a value, the last pin is named.
    values.assign(pins.size(), -1);
    int error = zor_get_many(board.board, ports.data(), bits.data(), pins.size(), values.data(),
                             kExchangeMs * static_cast<int>(pins.size()));
    if (error == 0)
        return true;
    size_t failed = 0;
    while (failed + 1 < pins.size() && values[failed] != -1)
        ++failed;
    PinFailed(pins[failed], error);
    return false;
}

// Pins 1.0 and 1.1 at 1 and 0 give "1.0=1 1.1=0", or in JSON {"1.0": 1, "1.1": 0}. pins and values
// must have the same length.
std::string Values(const std::vector<Pin>& pins, const std::vector<int>& values, bool json)
{
    std::string line = json ? "{" : "";
    for (size_t i = 0; i < pins.size(); ++i) {
        if (json)
            line += (i ? ", " : "") + JsonString(pins[i].name()) + ": " + std::to_string(values[i]);
        else
            line += (i ? " " : "") + pins[i].name() + "=" + std::to_string(values[i]);
    }
    return json ? line + "}" : line;
}

// Three decimals, the "12.345" form of the times Watch prints.
std::string Seconds(double t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", t);
    return text;
}

}  // namespace

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// Stops at the first bad operand and returns its message; pins accepted before it stay appended. A
// repeated pin is found by a scan of those accepted so far.
std::string ParsePins(const std::vector<std::string>& operands, std::vector<Pin>& pins)
{
    if (operands.empty())
        return "no pin given";
    for (const std::string& text : operands) {
        auto pin = ParsePin(text);
        if (!pin)
            return "invalid pin '" + text + "': P.B with port 0-15 and bit 0-7, e.g. 1.0";
        for (const Pin& p : pins)
            if (p == *pin)
                return "pin " + pin->name() + " given twice";
        pins.push_back(*pin);
    }
    return "";
}


std::string ParseSettings(const std::string& command, const std::vector<std::string>& operands,
                          std::vector<Setting>& settings)
{
    // isink takes a level from 0 to 15 in decimal or 0x hex, so "1.0=0xF" gives 15. Every other
    // command takes a 0 or 1 level word, and becomes Pullup for pullup and Set for anything else.
    const bool isink = command == "isink";
    const std::string form = isink ? "PIN=LEVEL" : "PIN=0|1";
    if (operands.empty())
        return "nothing to " + command + ": give " + form;
    for (const std::string& text : operands) {
        auto assignment = SplitAssignment(text);
        if (!assignment)
            return "invalid setting '" + text + "': " + form;
        auto pin = ParsePin(assignment->pin);
        if (!pin)
            return "invalid pin '" + assignment->pin + "': P.B with port 0-15 and bit 0-7, e.g. 1.0";
        if (isink) {
            auto level = ParseNumber(assignment->value, 15, true);
            if (!level)
                return "invalid level '" + assignment->value + "' for " + pin->name() + ": 0-15, decimal or 0x hex";
            settings.push_back({*pin, Command::Isink, static_cast<unsigned>(*level)});
            continue;
        }
        auto value = ParseLevel(assignment->value);
        if (!value)
            return "invalid value '" + assignment->value + "' for " + pin->name() + ": 0 or 1 (low or high, off or on)";
        // Pulse and wait give each pin one value; set and pullup send every
        // setting in turn.
        if (command == "pulse" || command == "wait")
            for (const Setting& s : settings)
                if (s.pin == *pin)
                    return "pin " + pin->name() + " given twice";
        settings.push_back({*pin, command == "pullup" ? Command::Pullup : Command::Set, static_cast<unsigned>(*value)});
    }
    return "";
}

int List(const Options& options)
{
    Listing listing;
    if (listing.error() != 0) {
        OpenFailed("", listing.error());
        return kFailed;
    }
    // In JSON every interface is listed, unusable ones with their reason. In text only usable ones
    // go to stdout, as index, path and location ("-" when none); the others go to stderr. With no
    // interfaces the JSON output is "[]".
    std::string json = "[";
    int usable = 0, listed = 0;
    for (const zor_board_info* i = listing.begin(); i != nullptr; i = i->next) {
        bool ok = i->state == 0;
        usable += ok;
        if (options.json) {
            // The first object is preceded by a line break and later ones by a comma and a line
            // break, so the closing bracket gets its own line only when something was listed.
            json += std::string(listed++ ? ",\n " : "\n ") + "{\"index\": " + std::to_string(i->index) +
                    ", \"path\": " + JsonString(i->path) +
                    ", \"location\": " + (i->location != nullptr ? JsonString(i->location) : "null") +
                    ", \"usable\": " + (ok ? "true" : "false") +
                    (ok ? "" : ", \"reason\": " + JsonString(Reason(*i))) + "}";
        } else if (ok) {
            std::printf("%" PRIu32 "\t%s\t%s\n", i->index, i->path, i->location != nullptr ? i->location : "-");
        } else {
            Error(std::string(i->path) + ": " + Reason(*i));
        }
    }
    if (options.json)
        std::printf("%s%s]\n", json.c_str(), listed ? "\n" : "");
    // The no-board error is left out in JSON so that stdout holds only the array; the status still
    // tells, as kFailed when nothing is usable.
    if (usable == 0 && !options.json)
        Error("no board found ('zorctl doctor' tells why)");
    return usable > 0 ? kDone : kFailed;
}

int Get(const Options& options, const std::vector<Pin>& pins)
{
    Board board;
    if (!board.Open(options))
        return kFailed;
    std::vector<int> values;
    // Nothing is printed unless every pin was read.
    if (!ReadAll(board, pins, values))
        return kFailed;
    std::printf("%s\n", Values(pins, values, options.json).c_str());
    return kDone;
}

namespace {

// The value is passed apart from the setting so that Pulse can send its opposite. isink gets it
// unsigned, set and pullup as int.
int Send(Board& board, const Setting& s, unsigned value)
{
    const int v = static_cast<int>(value);
    int error = s.command == Command::Set      ? zor_set(board.board, s.pin.port, s.pin.bit, v)
                : s.command == Command::Pullup ? zor_pullup(board.board, s.pin.port, s.pin.bit, v)
                                               : zor_isink(board.board, s.pin.port, s.pin.bit, value);
    if (error != 0)
        PinFailed(s.pin, error);
    return error;
}

}  // namespace

int Apply(const Options& options, const std::vector<Setting>& settings)
{
    Board board;
    if (!board.Open(options))
        return kFailed;
    for (const Setting& s : settings)
        if (Send(board, s, s.value) != 0)
            return kFailed;
    return kDone;
}

int Pulse(const Options& options, const std::vector<Setting>& settings)
{
    // From here on a SIGINT, SIGTERM or SIGHUP (Ctrl-C or Ctrl-Break) waits
    // for the pins to be put back.
    system::CatchSignals(system::Catch::Ending);
    Board board;
    if (!board.Open(options))
        return kFailed;
    // sent counts the settings that went out. When one fails, it and those after it are never put
    // back, only the ones sent before it.
    int status = kDone;
    size_t sent = 0;
    // A signal that came while the board was opening skips the setting and the hold, but still
    // reaches the close and EndAsInterrupted below.
    if (!system::Interrupted()) {
        for (; sent < settings.size(); ++sent)
            if (Send(board, settings[sent], settings[sent].value) != 0)
                break;
        if (sent == settings.size()) {
            // holdMs must be set by the caller: it is read without a check.
            const double end = system::MonotonicSeconds() + *options.holdMs / 1000.0;
            // The hold is timed on the monotonic clock and rechecked after every pause, so a
            // signal cuts it short. The extra millisecond keeps a pause that truncates to 0, say
            // with 0.4 ms left, from waking early and spinning.
            for (double now = system::MonotonicSeconds(); now < end && !system::Interrupted();
                 now = system::MonotonicSeconds())
                system::Pause(static_cast<unsigned>((end - now) * 1000) + 1);
        } else {
            status = kFailed;
        }
    }
    // Every pin that was set is put back, whatever came in between.
    for (size_t i = 0; i < sent; ++i)
        if (Send(board, settings[i], 1 - settings[i].value) != 0)
            status = kFailed;
    // Closed here so that the board is closed before EndAsInterrupted, which may end the process
    // as the signal would.
    zor_close(board.board);
    board.board = nullptr;
    system::EndAsInterrupted();
    return status;
}

int Wait(const Options& options, const std::vector<Setting>& targets)
{
    Board board;
    if (!board.Open(options))
        return kFailed;
    std::vector<unsigned> ports, bits;
    std::vector<int> values;
    std::vector<Pin> pins;
    for (const Setting& t : targets) {
        ports.push_back(t.pin.port);
        bits.push_back(t.pin.bit);
        values.push_back(static_cast<int>(t.value));
        pins.push_back(t.pin);
    }
    // With no timeout, -1 is passed to zor_wait.
    const int timeout = options.timeoutMs ? static_cast<int>(*options.timeoutMs) : -1;
    int error = zor_wait(board.board, ports.data(), bits.data(), values.data(), targets.size(), timeout,
                         static_cast<int>(options.intervalMs));
    if (error == 0)
        return kDone;
    if (error != ZOR_ERROR_TIMEOUT) {
        std::string reason = zor_strerror(error);
        if (error == ZOR_ERROR_IO && zor_system_error() != 0)
            reason += ": " + system::ErrorText(zor_system_error());
        Error("wait: " + reason);
        return kFailed;
    }
    // Which pins were not there: one more look, to name them.
    std::vector<int> now;
    std::string missing;
    // If this read fails, ReadAll prints its own error, missing stays empty and every target is
    // listed as not reached.
    if (ReadAll(board, pins, now)) {
        for (size_t i = 0; i < targets.size(); ++i)
            if (now[i] != values[i])
                missing += (missing.empty() ? "" : " ") + pins[i].name() + "=" + std::to_string(values[i]);
    }
    if (missing.empty())  // they all got there, but too late
        missing = Values(pins, values, false);
    // A 2000 ms limit is written "2s" and 1500 ms "1500ms". A timeout error is taken to come only
    // with a limit set: timeoutMs is read unchecked.
    const unsigned ms = *options.timeoutMs;
    const std::string within = ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
    Error("timed out after " + within + ", not reached: " + missing);
    return kTimedOut;
}

int Watch(const Options& options, const std::vector<Pin>& pins)
{
    Board board;
    if (!board.Open(options))
        return kFailed;
    // Signals are caught only once the board is open. From then on an interrupt ends the loop, and
    // the run returns kDone.
    system::CatchSignals(system::Catch::Interrupt);
    std::vector<int> values, now;
    if (!ReadAll(board, pins, values))
        return kFailed;
    double t = system::MonotonicSeconds();
    const double start = t;
    double lastChange = t;
    // The first line gives every pin's value at the start; each later line gives one change.
    if (options.json)
        std::printf("{\"time\": %s, \"values\": %s}\n", Seconds(t).c_str(), Values(pins, values, true).c_str());
    else
        std::printf("%s %s\n", Seconds(t).c_str(), Values(pins, values, false).c_str());
    unsigned long changes = 0;
    // The loop goes on only while the last output was written, so a reader that has closed ends
    // it.
    while (zor::cli::Flush() == zor::cli::Output::Written) {
        if (options.count != 0 && changes >= options.count)
            break;
        // The earlier of the two time limits, if any.
        double deadline = -1;
        // With a 10 s limit and a 2 s idle limit, a change at 9 s puts the idle deadline at 11 s,
        // so the overall 10 s deadline stands.
        if (options.timeoutMs)
            deadline = start + *options.timeoutMs / 1000.0;
        if (options.idleTimeoutMs && (deadline < 0 || lastChange + *options.idleTimeoutMs / 1000.0 < deadline))
            deadline = lastChange + *options.idleTimeoutMs / 1000.0;
        double pause = options.intervalMs / 1000.0;
        if (deadline >= 0) {
            double left = deadline - system::MonotonicSeconds();
            if (left <= 0)
                break;
            pause = left < pause ? left : pause;
        }
        // With a deadline the pause gets one extra millisecond, so truncating the remaining time
        // to whole milliseconds does not wake it just short of the deadline.
        system::Pause(static_cast<unsigned>(pause * 1000) + (deadline >= 0 ? 1 : 0));
        // Pins may stay as they are for hours: a reader that has gone is
        // not left to the next change to find out.
        if (system::Interrupted() || zor::cli::OutputGone())
            break;
        if (deadline >= 0 && system::MonotonicSeconds() >= deadline)
            break;
        if (!ReadAll(board, pins, now))
            return kFailed;
        t = system::MonotonicSeconds();
        // The count is checked for each pin too. With a count of 1 and two pins changing in one
        // read, only the first is printed, and the second's new value is not recorded.
        for (size_t i = 0; i < pins.size() && (options.count == 0 || changes < options.count); ++i) {
            if (now[i] == values[i])
                continue;
            values[i] = now[i];
            // A change the edge filters out still updates the stored value. With Rising, a pin
            // going 0, 1, 0, 1 prints both rises and no fall.
            if ((options.edge == Edge::Rising && now[i] == 0) || (options.edge == Edge::Falling && now[i] == 1))
                continue;
            ++changes;
            lastChange = t;
            if (options.json)
                std::printf("{\"time\": %s, \"pin\": \"%s\", \"value\": %d}\n", Seconds(t).c_str(),
                            pins[i].name().c_str(), now[i]);
            else
                std::printf("%s %s=%d\n", Seconds(t).c_str(), pins[i].name().c_str(), now[i]);
        }
    }
    return kDone;
}

int Doctor()
{
    system::DoctorIntroduce();
    Listing listing;
    if (listing.error() == ZOR_ERROR_UNAVAILABLE) {
        std::printf("%sNo usable board.\n", system::UnavailableHint());
        return kFailed;
    }
    std::printf("Looking for the board: HID interfaces with vendor 0xFF00 and product 0xFF00.\n");
    if (listing.begin() == nullptr)
        std::printf("  None found. %s\n", system::NotFoundHint());
    int usable = 0;
    // Each interface is judged in turn. Another release, an unreadable identity and a refused open
    // are explained without touching the board; the rest are opened and asked for pin 0.0.
    for (const zor_board_info* i = listing.begin(); i != nullptr; i = i->next) {
        std::printf("  %s (index %u%s%s): ", i->path, static_cast<unsigned>(i->index),
                    i->location != nullptr ? ", location " : "", i->location != nullptr ? i->location : "");
        if (i->state == ZOR_ERROR_RELEASE) {
            std::printf("a board of release 0x%04X; zoriolib drives release 0x0001 only.\n", i->release);
            continue;
        }
        if (i->state == ZOR_ERROR_IO && i->release == 0) {
            std::printf("a HID interface whose identity cannot be read (%s).\n",
                        system::ErrorText(i->system_error).c_str());
            continue;
        }
        if (i->state != 0) {
            std::printf("a board, but it cannot be opened: %s.\n", system::ErrorText(i->system_error).c_str());
            system::ExplainRefusal(*i);
            continue;
        }
        // Usable as far as the system can tell: whether it answers is the
        // board's to show.
        zor_board* board = nullptr;
        int error = zor_open_info(i, &board);
        if (error == 0)
            error = zor_get(board, 0, 0, kExchangeMs);
        const int systemError = zor_system_error();
        zor_close(board);
        // A result of 0 or more counts as answering. A busy board counts as usable too, since only
        // another program's hold stood in the way.
        if (error >= 0) {
            ++usable;
            std::printf("a board, usable.\n");
            if (!i->classic)
                std::printf("    Classic programs (zorprobe, and those built on OpenFirstZorDevice and\n"
                            "    OpenNextZorDevice) do not reach it: their scan ends at the interface\n"
                            "    above whose identity cannot be read.\n");
        } else if (error == ZOR_ERROR_NO_ANSWER) {
            std::printf("a board, but it does not answer.\n"
                        "    It took a read request and sent nothing back within a second. Unplug it\n"
                        "    and plug it in again; a board that stays silent needs its firmware looked at.\n");
        } else if (error == ZOR_ERROR_BUSY) {
            ++usable;
            std::printf("a board, usable, but another program held it for a second while asked.\n");
        } else {
            std::string reason = zor_strerror(error);
            if (systemError != 0)
                reason += ": " + system::ErrorText(systemError);
            std::printf("a board, but asking it for a pin failed: %s.\n", reason.c_str());
        }
    }
    if (usable == 0)
        std::printf("No usable board.\n");
    else
        std::printf("%d usable board%s.\n", usable, usable == 1 ? "" : "s");
    return usable > 0 ? kDone : kFailed;
}

}  // namespace zorctl
