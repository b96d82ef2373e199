// SPDX-License-Identifier: MIT
#include "sysfs.h"

namespace zor::sysfs {
namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One to `maxDigits` hex digits from text[at], up to `end`; `at` moves past them.
bool ParseHex(const char* text, size_t end, size_t& at, size_t maxDigits, uint32_t& value)
{
    value = 0;
    size_t digits = 0;
    for (; at < end; ++at, ++digits) {
        int d = HexDigit(text[at]);
        if (d < 0)
            break;
        if (digits == maxDigits)
            return false;
        value = value << 4 | static_cast<uint32_t>(d);
    }
    return digits > 0;
}

}  // namespace

bool ParseHidId(const char* text, size_t length, HidId& id)
{
    static const char kKey[] = "HID_ID=";
    const size_t keyLength = sizeof kKey - 1;
    for (size_t line = 0; line < length;) {
        size_t end = line;
        while (end < length && text[end] != '\n')
            ++end;
        bool match = end - line > keyLength;
        for (size_t k = 0; match && k < keyLength; ++k)
            match = text[line + k] == kKey[k];
        if (match) {
            size_t at = line + keyLength;
            return ParseHex(text, end, at, 8, id.bus) && at < end && text[at++] == ':' &&
                   ParseHex(text, end, at, 8, id.vendor) && at < end && text[at++] == ':' &&
                   ParseHex(text, end, at, 8, id.product) && at == end;
        }
        line = end + 1;
    }
    return false;
}

bool ParseHex16(const char* text, size_t length, uint16_t& value)
{
    size_t at = 0;
    uint32_t parsed;
    if (!ParseHex(text, length, at, 4, parsed))
        return false;
    if (at < length && text[at] != '\n')
        return false;
    value = static_cast<uint16_t>(parsed);
    return true;
}

}  // namespace zor::sysfs
