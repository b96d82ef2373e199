// SPDX-License-Identifier: MIT
#include "commands.h"

#include <cinttypes>
#include <cstdio>
#include <optional>

#include "system.h"
#include "zor/cli.h"
#include "zor/core.h"

namespace zorctl {
namespace {

// Every exchange ends within this: a silent board is an error, not a hang.
constexpr uint32_t kExchangeMs = 1000;

void Error(const std::string& message) { std::fprintf(stderr, "zorctl: %s\n", message.c_str()); }

std::string Hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFFu);
    return text;
}

// Why an interface with the board's vendor and product cannot be used.
std::string Reason(const zor::Examined& e)
{
    if (e.outcome == zor::Outcome::CannotOpen)
        return "cannot be opened: " + system::ErrorText(e.error);
    if (e.identityKnown && e.identity.release != zor::kBoardIdentity.release)
        return "another release (" + Hex4(e.identity.release) + ")";
    return "its identity cannot be read";
}

bool HasBoardIds(const zor::Examined& e)
{
    return e.identityKnown && e.identity.vendor == zor::kBoardIdentity.vendor &&
           e.identity.product == zor::kBoardIdentity.product;
}

// Every interface examined, boards still open.
std::vector<zor::Examined> Survey()
{
    std::vector<zor::Examined> found;
    zor::Survey({[](void* context, zor::Examined& e) {
                     static_cast<std::vector<zor::Examined>*>(context)->push_back(std::move(e));
                 },
                 &found});
    return found;
}

// The board the options name, opened into a record that closes it when it
// goes.
class Board {
public:
    ZorDevice record{};

    Board() = default;
    ~Board() { zor::Device::TakeFrom(record); }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    bool Open(const Options& options)
    {
        if (!zor::Init()) {
            Error("the system's HID support cannot be loaded (hid.dll)");
            return false;
        }
        std::optional<unsigned long> index;
        if (!options.board.empty())
            index = ParseNumber(options.board, zor::kMaxInterfaceIndex - 1);
        for (zor::Examined& e : Survey()) {
            bool asked = options.board.empty() ||
                         (index ? e.index == *index : system::SamePath(options.board, e.device.path()));
            if (!asked || e.outcome == zor::Outcome::Absent)
                continue;
            if (e.outcome == zor::Outcome::Opened) {
                e.device.MoveInto(record);
                record.interfaceIndex = e.index;
                return true;
            }
            if (!options.board.empty()) {
                std::string what = e.device.path()[0] != '\0' ? e.device.path() : "index " + options.board;
                Error(what + ": " + (HasBoardIds(e) ? Reason(e) : "not a board"));
                return false;
            }
        }
        if (options.board.empty())
            Error("no board found ('zorctl doctor' tells why)");
        else if (index)
            Error("no board at index " + options.board);
        else
            Error("no board at " + options.board);
        return false;
    }
};

// Reads one pin; prints the error itself.
bool Read(Board& board, system::BoardLock& lock, const Pin& pin, int& value)
{
    zor::ReadOutcome outcome;
    {
        system::Exchange exchange(lock);
        outcome = zor::ReadPin(board.record, pin.port, pin.bit, zor::DeadlineIn(kExchangeMs), zor::Start::Fresh);
    }
    switch (outcome) {
    case zor::ReadOutcome::High:
    case zor::ReadOutcome::Low:
        value = outcome == zor::ReadOutcome::High;
        return true;
    case zor::ReadOutcome::NoAnswer:
        Error(pin.name() + ": no answer from the board");
        return false;
    case zor::ReadOutcome::Ended:
        Error(pin.name() + ": the board is gone");
        return false;
    }
    return false;
}

bool ReadAll(Board& board, system::BoardLock& lock, const std::vector<Pin>& pins, std::vector<int>& values)
{
    values.assign(pins.size(), 0);
    for (size_t i = 0; i < pins.size(); ++i)
        if (!Read(board, lock, pins[i], values[i]))
            return false;
    return true;
}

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
    if (operands.empty())
        return "nothing to " + command + ": give PIN=" + (command == "isink" ? "LEVEL" : "0|1");
    for (const std::string& text : operands) {
        auto assignment = SplitAssignment(text);
        if (!assignment)
            return "invalid setting '" + text + "': PIN=" + (command == "isink" ? "LEVEL" : "0|1");
        auto pin = ParsePin(assignment->pin);
        if (!pin)
            return "invalid pin '" + assignment->pin + "': P.B with port 0-15 and bit 0-7, e.g. 1.0";
        if (command == "isink") {
            auto level = ParseNumber(assignment->value, 15, true);
            if (!level)
                return "invalid level '" + assignment->value + "' for " + pin->name() + ": 0-15, decimal or 0x hex";
            settings.push_back({*pin, zor::ISinkReport(pin->port, pin->bit, static_cast<uint8_t>(*level))});
        } else {
            if (assignment->value != "0" && assignment->value != "1")
                return "invalid value '" + assignment->value + "' for " + pin->name() + ": 0 or 1";
            uint8_t value = assignment->value == "1";
            settings.push_back({*pin, command == "set" ? zor::DataBitReport(pin->port, pin->bit, value)
                                                       : zor::PullupBitReport(pin->port, pin->bit, value)});
        }
    }
    return "";
}

int List(const Options& options)
{
    if (!zor::Init()) {
        Error("the system's HID support cannot be loaded (hid.dll)");
        return 1;
    }
    std::string json = "[";
    int usable = 0, listed = 0;
    for (const zor::Examined& e : Survey()) {
        if (!HasBoardIds(e))
            continue;
        bool ok = e.outcome == zor::Outcome::Opened;
        usable += ok;
        if (options.json) {
            json += std::string(listed++ ? ",\n " : "\n ") + "{\"index\": " + std::to_string(e.index) +
                    ", \"path\": " + JsonString(e.device.path()) + ", \"usable\": " + (ok ? "true" : "false") +
                    (ok ? "" : ", \"reason\": " + JsonString(Reason(e))) + "}";
        } else if (ok) {
            std::printf("%" PRIu32 "\t%s\n", e.index, e.device.path());
        } else {
            Error(std::string(e.device.path()) + ": " + Reason(e));
        }
    }
    if (options.json)
        std::printf("%s%s]\n", json.c_str(), listed ? "\n" : "");
    if (usable == 0 && !options.json)
        Error("no board found ('zorctl doctor' tells why)");
    return usable > 0 ? 0 : 1;
}

int Get(const Options& options, const std::vector<Pin>& pins)
{
    Board board;
    if (!board.Open(options))
        return 1;
    system::BoardLock lock(board.record);
    std::vector<int> values;
    // Nothing is printed unless every pin was read.
    if (!ReadAll(board, lock, pins, values))
        return 1;
    std::printf("%s\n", Values(pins, values, options.json).c_str());
    return 0;
}

int Apply(const Options& options, const std::vector<Setting>& settings)
{
    Board board;
    if (!board.Open(options))
        return 1;
    system::BoardLock lock(board.record);
    for (const Setting& s : settings) {
        system::Exchange exchange(lock);
        if (!zor::Send(board.record, s.report)) {
            Error(s.pin.name() + ": the board did not take the command");
            return 1;
        }
    }
    return 0;
}

int Watch(const Options& options, const std::vector<Pin>& pins)
{
    Board board;
    if (!board.Open(options))
        return 1;
    system::BoardLock lock(board.record);
    system::CatchInterrupt();
    std::vector<int> values, now;
    if (!ReadAll(board, lock, pins, values))
        return 1;
    double t = system::MonotonicSeconds();
    if (options.json)
        std::printf("{\"time\": %s, \"values\": %s}\n", Seconds(t).c_str(), Values(pins, values, true).c_str());
    else
        std::printf("%s\n", Values(pins, values, false).c_str());
    unsigned long changes = 0;
    while (zor::cli::Flush() == zor::cli::Output::Written) {
        if (options.count != 0 && changes >= options.count)
            break;
        system::Pause(options.intervalMs);
        // Pins may stay as they are for hours: a reader that has gone is
        // not left to the next change to find out.
        if (system::Interrupted() || zor::cli::OutputGone())
            break;
        if (!ReadAll(board, lock, pins, now))
            return 1;
        t = system::MonotonicSeconds();
        for (size_t i = 0; i < pins.size() && (options.count == 0 || changes < options.count); ++i) {
            if (now[i] == values[i])
                continue;
            values[i] = now[i];
            ++changes;
            if (options.json)
                std::printf("{\"time\": %s, \"pin\": \"%s\", \"value\": %d}\n", Seconds(t).c_str(),
                            pins[i].name().c_str(), now[i]);
            else
                std::printf("%s %s=%d\n", Seconds(t).c_str(), pins[i].name().c_str(), now[i]);
        }
    }
    return 0;
}

int Doctor()
{
    if (!system::DoctorInit()) {
        std::printf("No usable board.\n");
        return 1;
    }
    std::printf("Looking for the board: HID interfaces with vendor 0x%04X and product 0x%04X.\n",
                zor::kBoardIdentity.vendor, zor::kBoardIdentity.product);
    std::vector<zor::Examined> boards;
    for (zor::Examined& e : Survey())
        if (HasBoardIds(e))
            boards.push_back(std::move(e));
    if (boards.empty())
        std::printf("  None found. %s\n", system::NotFoundHint());
    int usable = 0;
    for (const zor::Examined& e : boards) {
        std::printf("  %s (index %u): ", e.device.path(), static_cast<unsigned>(e.index));
        if (e.outcome == zor::Outcome::Opened) {
            ++usable;
            std::printf("a board, usable.\n");
        } else if (e.identity.release != zor::kBoardIdentity.release) {
            std::printf("a board of release 0x%04X; zoriolib drives release 0x%04X only.\n", e.identity.release,
                        zor::kBoardIdentity.release);
        } else if (e.outcome == zor::Outcome::CannotOpen) {
            std::printf("a board, but it cannot be opened: %s.\n", system::ErrorText(e.error).c_str());
            system::ExplainRefusal(e);
        } else {
            std::printf("a board, but its identity could not be confirmed.\n");
        }
    }
    if (usable == 0)
        std::printf("No usable board.\n");
    else
        std::printf("%d usable board%s.\n", usable, usable == 1 ? "" : "s");
    return usable > 0 ? 0 : 1;
}

}  // namespace zorctl
