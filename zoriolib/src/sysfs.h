// SPDX-License-Identifier: MIT
// What a hidraw node is, from its sysfs entry: pure functions over text and
// an injected attribute reader, so that they can be fuzzed apart from the
// file system.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "zor/core.h"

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

// "hidrawN" names a node when N is a plain decimal below kMaxInterfaceIndex.
bool ParseNodeName(const char* name, uint32_t& index);

// The device node of hidraw<index>: "/dev/hidraw<index>", NUL-terminated,
// in `out` of kNodePathSize bytes. Returns its length.
constexpr size_t kNodePathSize = sizeof "/dev/hidraw255";
uint32_t NodePath(uint32_t index, char* out);

// Reads the attribute at `path`, whole, into `text`: its length, or -1.
using AttributeReader = ssize_t (*)(const char* path, char* text, size_t size);

// The identity of /sys/class/hidraw/hidraw<index>, without opening the node.
// A device that is not on USB, or has no USB device above it (uhid), has no
// release: 0. False when the identity cannot be read.
bool ReadIdentity(AttributeReader read, uint32_t index, Identity& identity);

// Where the USB device of /sys/class/hidraw/hidraw<index> is plugged in,
// as the kernel names the device: its bus number, '-' and its port path
// ("1-1.2"), NUL-terminated in `out` of kLocationSize bytes. False for a
// device that is not on USB, or when its attributes cannot be read.
constexpr size_t kLocationSize = 48;
bool ReadLocation(AttributeReader read, uint32_t index, char* out);

// The same from the two attributes' text: "busnum" (decimal) and
// "devpath" (port numbers joined by '.').
bool ParseLocation(const char* busnum, size_t busLength, const char* devpath, size_t pathLength, char* out);

}  // namespace zor::sysfs
