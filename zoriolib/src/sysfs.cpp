// SPDX-License-Identifier: MIT
#include "sysfs.h"

#include <cstring>

namespace zor::sysfs {
namespace {

// -1 for anything that is not a hex digit.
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
    // Stops at the first non-hex character; more than maxDigits digits fails rather than
    // truncating, so with 4, "0003:" gives 3 and "12345" fails.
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

// A small text buffer for paths built without snprintf.
struct Path {
    // Text that does not fit is dropped, and text stays NUL-terminated.
    char text[96];
    size_t length = 0;

    Path& operator<<(const char* s)
    {
        size_t n = std::strlen(s);
        // < rather than <= keeps a byte for the NUL.
        if (length + n < sizeof text) {
            std::memcpy(text + length, s, n);
            length += n;
        }
        text[length] = '\0';
        return *this;
    }
    Path& operator<<(uint32_t value)
    {
        // Ten digits hold any uint32_t; they are made lowest first and copied back highest first,
        // so a number that does not fit keeps its leading digits.
        char digits[11];
        size_t n = 0;
        do
            digits[n++] = static_cast<char>('0' + value % 10);
        while ((value /= 10) != 0);
        while (n > 0 && length + 1 < sizeof text)
            text[length++] = digits[--n];
        text[length] = '\0';
        return *this;
    }
};

constexpr char kNodeName[] = "hidraw";

}  // namespace

bool ParseHidId(const char* text, size_t length, HidId& id)
{
    static const char kKey[] = "HID_ID=";
    const size_t keyLength = sizeof kKey - 1;
    // The first HID_ID line decides; later ones are never seen.
    for (size_t line = 0; line < length;) {
        size_t end = line;
        while (end < length && text[end] != '\n')
            ++end;
        // The key must be followed by at least one character.
        bool match = end - line > keyLength;
        for (size_t k = 0; match && k < keyLength; ++k)
            match = text[line + k] == kKey[k];
        if (match) {
            size_t at = line + keyLength;
            // Exactly three ':'-separated fields of 1 to 8 hex digits, nothing after the third:
            // "HID_ID=0003:00001234:00005678" gives bus 3, vendor 0x1234, product 0x5678.
            return ParseHex(text, end, at, 8, id.bus) && at < end && text[at++] == ':' &&
                   ParseHex(text, end, at, 8, id.vendor) && at < end && text[at++] == ':' &&
                   ParseHex(text, end, at, 8, id.product) && at == end;
        }
        // For a last line with no newline end is length, so line passes it and the loop ends.
        line = end + 1;
    }
    return false;
}

bool ParseHex16(const char* text, size_t length, uint16_t& value)
{
    size_t at = 0;
    uint32_t parsed;
    // At most 4 digits keeps the value within 16 bits.
    if (!ParseHex(text, length, at, 4, parsed))
        return false;
    // One newline may follow, and anything after it is ignored: "0110\n" gives 0x110.
    if (at < length && text[at] != '\n')
        return false;
    value = static_cast<uint16_t>(parsed);
    return true;
}

bool ParseNodeName(const char* name, uint32_t& index)
{
    if (std::strncmp(name, kNodeName, sizeof kNodeName - 1) != 0)
        return false;
    const char* digits = name + sizeof kNodeName - 1;
    uint32_t value = 0;
    size_t count = 0;
    for (; digits[count] != '\0'; ++count) {
        // count reaching 3 rejects a fourth digit, so at most 3 digits.
        if (digits[count] < '0' || digits[count] > '9' || count == 3)
            return false;
        value = value * 10 + static_cast<uint32_t>(digits[count] - '0');
    }
    // A leading zero is rejected, so each index has one name; "hidraw" alone is rejected too.
    if (count == 0 || (count > 1 && digits[0] == '0') || value >= kMaxInterfaceIndex)
        return false;
    index = value;
    return true;
}

uint32_t NodePath(uint32_t index, char* out)
{
    Path path;
    path << "/dev/" << kNodeName << (index % kMaxInterfaceIndex);
    // Copies the NUL too; the returned length leaves it out.
    std::memcpy(out, path.text, path.length + 1);
    return static_cast<uint32_t>(path.length);
}

bool ReadIdentity(AttributeReader read, uint32_t index, Identity& identity)
{
    char text[4096];
    Path uevent;
    uevent << "/sys/class/hidraw/" << kNodeName << index << "/device/uevent";
    // One buffer serves both attribute reads.
    ssize_t n = read(uevent.text, text, sizeof text);
    HidId id;
    // n above the buffer size guards against a reader reporting more than it could store.
    if (n <= 0 || static_cast<size_t>(n) > sizeof text || !ParseHidId(text, static_cast<size_t>(n), id))
        return false;
    // Vendor and product are cut to 16 bits; the release stays 0 unless read below.
    identity = Identity{static_cast<uint16_t>(id.vendor), static_cast<uint16_t>(id.product), 0};
    // The release is read only where it could make the board: a Bluetooth
    // device behind a USB dongle must not get the dongle's.
    if (id.bus == kBusUsb && identity.vendor == kBoardIdentity.vendor &&
        identity.product == kBoardIdentity.product) {
        // The hid device's parent is the USB interface, and its parent the
        // USB device.
        Path release;
        release << "/sys/class/hidraw/" << kNodeName << index << "/device/../../bcdDevice";
        n = read(release.text, text, sizeof text);
        uint16_t bcd;
        // A release that cannot be read leaves 0, and the identity still counts as read.
        if (n > 0 && static_cast<size_t>(n) <= sizeof text && ParseHex16(text, static_cast<size_t>(n), bcd))
            identity.release = bcd;
    }
    return true;
}

namespace {

// The text of an attribute without its trailing newline.
size_t Trimmed(const char* text, size_t length)
{
    // Only one trailing newline is removed.
    return length > 0 && text[length - 1] == '\n' ? length - 1 : length;
}

// One to `max` decimal digits, no leading zero, value above 0.
bool PortNumber(const char* text, size_t length, size_t max)
{
    // A leading zero is rejected, which also rejects "0".
    if (length == 0 || length > max || text[0] == '0')
        return false;
    for (size_t i = 0; i < length; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

}  // namespace

bool ParseLocation(const char* busnum, size_t busLength, const char* devpath, size_t pathLength, char* out)
{
    busLength = Trimmed(busnum, busLength);
    pathLength = Trimmed(devpath, pathLength);
    // Bus number, '-', port path and NUL must all fit in kLocationSize.
    if (!PortNumber(busnum, busLength, 3) || busLength + 1 + pathLength >= kLocationSize)
        return false;
    // Port numbers joined by dots: "1", "1.2", "4.1.3".
    for (size_t at = 0, end; at <= pathLength; at = end + 1) {
        for (end = at; end < pathLength && devpath[end] != '.';)
            ++end;
        if (!PortNumber(devpath + at, end - at, 3))
            return false;
    }
    // busnum "1\n" and devpath "1.2\n" give "1-1.2".
    std::memcpy(out, busnum, busLength);
    out[busLength] = '-';
    std::memcpy(out + busLength + 1, devpath, pathLength);
    out[busLength + 1 + pathLength] = '\0';
    return true;
}

bool ReadLocation(AttributeReader read, uint32_t index, char* out)
{
    char busnum[16];
    char devpath[kLocationSize];
    Path bus, path;
    // The hid device's parent is the USB interface, and its parent the USB
    // device, whose sysfs name this is.
    bus << "/sys/class/hidraw/" << kNodeName << index << "/device/../../busnum";
    path << "/sys/class/hidraw/" << kNodeName << index << "/device/../../devpath";
    // Either read failing gives false, with `out` untouched.
    const ssize_t b = read(bus.text, busnum, sizeof busnum);
    if (b <= 0 || static_cast<size_t>(b) > sizeof busnum)
        return false;
    const ssize_t p = read(path.text, devpath, sizeof devpath);
    if (p <= 0 || static_cast<size_t>(p) > sizeof devpath)
        return false;
    return ParseLocation(busnum, static_cast<size_t>(b), devpath, static_cast<size_t>(p), out);
}

}  // namespace zor::sysfs
