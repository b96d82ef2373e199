// SPDX-License-Identifier: MIT
// The Linux host's sysfs parsing: uevent text, hex attributes, the names in
// /sys/class/hidraw, and the identity read through a scripted attribute
// reader whose reads fail, come back empty, carry any bytes at all, or
// claim more than was asked for. Each result is checked against a plain
// reading of what the text says.
//
// Input: a selector byte, then for 0 uevent text, 1 an attribute's text,
// 2 a node name; for 3 the node's index (4 bytes, little-endian) and up to
// two reads, each a mode byte (failed, whole, empty, oversized), a 2-byte
// little-endian length and that many bytes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sysfs.h"

namespace {

using zor::sysfs::HidId;

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "sysfs invariant broken: %s\n", what);
        std::abort();
    }
}

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 1 to `maxDigits` hex digits and nothing else; their value in `value`.
bool HexField(const std::string& field, size_t maxDigits, uint32_t& value)
{
    if (field.empty() || field.size() > maxDigits)
        return false;
    for (char c : field)
        if (!IsHex(c))
            return false;
    value = static_cast<uint32_t>(std::strtoul(field.c_str(), nullptr, 16));
    return true;
}

// The first line that starts with "HID_ID=" and goes on decides: three
// colon-separated fields of 1 to 8 hex digits, and nothing more.
bool ExpectedHidId(const std::string& text, HidId& id)
{
    for (size_t line = 0; line < text.size();) {
        size_t end = text.find('\n', line);
        if (end == std::string::npos)
            end = text.size();
        const std::string l = text.substr(line, end - line);
        if (l.size() > 7 && l.compare(0, 7, "HID_ID=") == 0) {
            std::vector<std::string> fields;
            for (size_t at = 7;;) {
                size_t colon = l.find(':', at);
                fields.push_back(l.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
                if (colon == std::string::npos)
                    break;
                at = colon + 1;
            }
            return fields.size() == 3 && HexField(fields[0], 8, id.bus) &&
                   HexField(fields[1], 8, id.vendor) && HexField(fields[2], 8, id.product);
        }
        line = end + 1;
    }
    return false;
}

// 1 to 4 hex digits, then the end or a newline.
bool ExpectedHex16(const std::string& text, uint16_t& value)
{
    size_t digits = 0;
    while (digits < text.size() && IsHex(text[digits]))
        ++digits;
    uint32_t v;
    if (digits < text.size() && text[digits] != '\n')
        return false;
    if (!HexField(text.substr(0, digits), 4, v))
        return false;
    value = static_cast<uint16_t>(v);
    return true;
}

// "hidraw", then a plain decimal below 256: no sign, no leading zero.
bool ExpectedNodeName(const std::string& name, uint32_t& index)
{
    if (name.compare(0, 6, "hidraw") != 0 || name.size() == 6 || name.size() > 9)
        return false;
    const std::string digits = name.substr(6);
    for (char c : digits)
        if (c < '0' || c > '9')
            return false;
    if (digits.size() > 1 && digits[0] == '0')
        return false;
    index = static_cast<uint32_t>(std::stoul(digits));
    return index < 256;
}

// Parsing works on an exact-size heap copy, so any read past the end is
// caught.
void FuzzHidId(const std::string& text)
{
    std::vector<char> copy(text.begin(), text.end());
    HidId got{}, want{};
    const bool ok = zor::sysfs::ParseHidId(copy.data(), copy.size(), got);
    Check(ok == ExpectedHidId(text, want), "ParseHidId accepts exactly a well-formed HID_ID line");
    if (ok)
        Check(got.bus == want.bus && got.vendor == want.vendor && got.product == want.product,
              "ParseHidId gives the line's values");
}

void FuzzHex16(const std::string& text)
{
    std::vector<char> copy(text.begin(), text.end());
    uint16_t got = 0, want = 0;
    const bool ok = zor::sysfs::ParseHex16(copy.data(), copy.size(), got);
    Check(ok == ExpectedHex16(text, want), "ParseHex16 accepts exactly 1 to 4 hex digits");
    if (ok)
        Check(got == want, "ParseHex16 gives the digits' value");
}

void FuzzNodeName(std::string name)
{
    name = name.c_str();  // up to the first NUL, as a directory entry's name
    std::vector<char> copy(name.begin(), name.end());
    copy.push_back('\0');
    uint32_t got = 0, want = 0;
    const bool ok = zor::sysfs::ParseNodeName(copy.data(), got);
    Check(ok == ExpectedNodeName(name, want), "ParseNodeName accepts exactly hidraw0 to hidraw255");
    if (!ok)
        return;
    Check(got == want, "ParseNodeName gives the node's index");
    std::vector<char> path(zor::sysfs::kNodePathSize);
    const uint32_t length = zor::sysfs::NodePath(got, path.data());
    Check(("/dev/" + name) == path.data() && length == name.size() + 5, "NodePath names the node");
}

enum class Mode : uint8_t { Failed, Whole, Empty, Oversized };

struct Read {
    Mode mode;
    std::string bytes;
};

struct Reader {
    std::vector<Read> script;
    struct Asked {
        std::string path;
        size_t size;
        ssize_t result;
        std::string text;  // what the reader wrote
    };
    std::vector<Asked> asked;
} gReader;

ssize_t ScriptedRead(const char* path, char* text, size_t size)
{
    Reader::Asked a{path, size, -1, {}};
    if (gReader.asked.size() < gReader.script.size()) {
        const Read& r = gReader.script[gReader.asked.size()];
        const size_t n = r.bytes.size() < size ? r.bytes.size() : size;
        switch (r.mode) {
        case Mode::Failed:
            errno = EIO;
            break;
        case Mode::Whole:  // sysfs cuts an attribute at the size asked for
            std::memcpy(text, r.bytes.data(), n);
            a.text.assign(r.bytes.data(), n);
            a.result = static_cast<ssize_t>(n);
            break;
        case Mode::Empty:
            a.result = 0;
            break;
        case Mode::Oversized:  // a broken reader: claims more than fits
            std::memcpy(text, r.bytes.data(), n);
            a.result = static_cast<ssize_t>(size + 1 + r.bytes.size());
            break;
        }
    }
    gReader.asked.push_back(a);
    return a.result;
}

bool Usable(const Reader::Asked& a) { return a.result > 0 && static_cast<size_t>(a.result) <= a.size; }

void FuzzIdentity(uint32_t index, std::vector<Read> script)
{
    gReader.script = std::move(script);
    gReader.asked.clear();
    zor::Identity identity{0x1111, 0x2222, 0x3333};
    const bool ok = zor::sysfs::ReadIdentity(ScriptedRead, index, identity);

    const std::string entry = "/sys/class/hidraw/hidraw" + std::to_string(index) + "/device/";
    const auto& asked = gReader.asked;
    Check(!asked.empty() && asked[0].path == entry + "uevent", "the uevent is read first");
    Check(asked[0].size >= 4096, "an attribute is read whole: a page");
    HidId id{};
    const bool parsed = Usable(asked[0]) &&
                        zor::sysfs::ParseHidId(asked[0].text.data(), asked[0].text.size(), id);
    Check(ok == parsed, "the identity is known exactly when the uevent holds a HID_ID");
    if (!ok) {
        Check(asked.size() == 1, "nothing more is read without a HID_ID");
        return;
    }
    Check(identity.vendor == static_cast<uint16_t>(id.vendor) &&
              identity.product == static_cast<uint16_t>(id.product),
          "vendor and product come from HID_ID");
    const bool mayBeBoard = id.bus == zor::sysfs::kBusUsb && identity.vendor == zor::kBoardIdentity.vendor &&
                            identity.product == zor::kBoardIdentity.product;
    if (!mayBeBoard) {
        Check(asked.size() == 1, "the release is read only for a USB device with the board's ids");
        Check(identity.release == 0, "no release without reading it");
        return;
    }
    Check(asked.size() == 2 && asked[1].path == entry + "../../bcdDevice",
          "the release is the USB device's, two levels above the hid device");
    uint16_t release = 0;
    if (Usable(asked[1]) && zor::sysfs::ParseHex16(asked[1].text.data(), asked[1].text.size(), release))
        Check(identity.release == release, "the release is bcdDevice's");
    else
        Check(identity.release == 0, "an unreadable release is 0");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        FuzzHidId(rest);
        break;
    case 1:
        FuzzHex16(rest);
        break;
    case 2:
        FuzzNodeName(rest);
        break;
    case 3: {
        if (rest.size() < 4)
            return 0;
        uint32_t index = 0;
        for (int i = 3; i >= 0; --i)
            index = index << 8 | static_cast<uint8_t>(rest[static_cast<size_t>(i)]);
        std::vector<Read> script;
        for (size_t at = 4; at + 3 <= rest.size() && script.size() < 2;) {
            const Mode mode = static_cast<Mode>(static_cast<uint8_t>(rest[at]) % 4);
            const size_t length = static_cast<uint8_t>(rest[at + 1]) | static_cast<uint8_t>(rest[at + 2]) << 8;
            at += 3;
            const size_t n = length < rest.size() - at ? length : rest.size() - at;
            script.push_back(Read{mode, rest.substr(at, n)});
            at += n;
        }
        FuzzIdentity(index, std::move(script));
        break;
    }
    }
    return 0;
}
