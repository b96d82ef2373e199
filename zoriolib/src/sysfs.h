// SPDX-License-Identifier: MIT
// Reading the identity of a hidraw node out of sysfs text. Pure functions,
// so that they can be fuzzed apart from the file system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zor::sysfs {

constexpr uint32_t kBusUsb = 0x0003;

struct HidId {
    uint32_t bus;
    uint32_t vendor;
    uint32_t product;
};

// The HID_ID=bus:vendor:product line of a hid device's uevent text, three
// hex fields. False when there is none or it is malformed.
bool ParseHidId(const char* text, size_t length, HidId& id);

// A sysfs attribute holding one hex number ("0001\n"), at most 16 bits.
bool ParseHex16(const char* text, size_t length, uint16_t& value);

}  // namespace zor::sysfs
