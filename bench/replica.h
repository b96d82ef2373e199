// SPDX-License-Identifier: MIT
// A replica of what the kernel shows of hidraw nodes on USB: sysfs with the
// real layout (devices tree, class, bus and dev links, attributes), the /dev
// nodes and udev's database. It lives in a private mount namespace, on tmpfs
// mounted over /sys, /dev and /run, so the library runs its real code paths
// with no preload and nothing of the machine changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Node {
    unsigned index;  // hidraw<index>
    uint16_t vendor;
    uint16_t product;
    uint16_t release;
};

// The board's report descriptor as the replica serves it.
extern const std::vector<uint8_t> kReportDescriptor;

// Moves this process into a mount namespace of its own: as root, or else in
// a user namespace of its own. False, with the reason, when neither works.
bool EnterPrivateMounts(std::string& error);

// Replaces whatever replica there was with one holding `nodes`. Each /dev
// node is a regular file; /dev/null, /dev/zero and /dev/urandom stay usable.
bool BuildReplica(const std::vector<Node>& nodes, std::string& error);

}  // namespace bench
