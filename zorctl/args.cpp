// SPDX-License-Identifier: MIT
#include "args.h"

namespace zorctl {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// Digits are added left to right and the total is checked against max after each one, so "300"
// with max 255 fails at its third digit; leading zeros pass, and "007" is 7.
std::optional<unsigned long> ParseNumber(const std::string& text, unsigned long max, bool hex)
{
    unsigned long value = 0;
    size_t at = 0;
    unsigned base = 10;
    // The prefix counts only with at least one digit after it: "0x" alone stays decimal and then
    // fails at its 'x'.
    if (hex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        at = 2;
    }
    // An empty text, or a prefix with nothing after it, has no digits and is refused.
    if (at == text.size())
        return std::nullopt;
    for (; at < text.size(); ++at) {
        int digit = base == 16 ? HexValue(text[at]) : (IsDigit(text[at]) ? text[at] - '0' : -1);
        if (digit < 0)
            return std::nullopt;
        value = value * base + static_cast<unsigned long>(digit);
        if (value > max)
            return std::nullopt;
    }
    return value;
}

std::optional<Pin> ParsePin(const std::string& text)
{
    size_t dot = text.find('.');
    if (dot == std::string::npos)
        return std::nullopt;
    auto port = ParseNumber(text.substr(0, dot), 15);
    auto bit = ParseNumber(text.substr(dot + 1), 7);
    if (!port || !bit)
        return std::nullopt;
    return Pin{static_cast<uint8_t>(*port), static_cast<uint8_t>(*bit)};
}

std::optional<int> ParseLevel(const std::string& text)
{
    std::string lower;
    // Only ASCII capitals are lowered, so "HIGH" and "On" match while every other byte stays as it
    // is.
    for (char c : text)
        lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower == "0" || lower == "low" || lower == "off")
        return 0;
    if (lower == "1" || lower == "high" || lower == "on")
        return 1;
    return std::nullopt;
}

std::optional<Assignment> SplitAssignment(const std::string& text)
{
    // Splitting at the last '=' leaves any earlier '=' in the pin, so "1.0==1" gives pin "1.0="
    // and value "1", which ParsePin then refuses.
    size_t eq = text.rfind('=');
    if (eq == std::string::npos)
        return std::nullopt;
    return Assignment{text.substr(0, eq), text.substr(eq + 1)};
}

}  // namespace zorctl
