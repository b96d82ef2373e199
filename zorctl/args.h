// SPDX-License-Identifier: MIT
// What zorctl's arguments name: pins, levels, boards. Pure parsing, so that
// every argument is checked before anything is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zorctl {

struct Pin {
    uint8_t port;  // 0 to 15
    uint8_t bit;   // 0 to 7

    std::string name() const { return std::to_string(port) + "." + std::to_string(bit); }
    bool operator==(const Pin& o) const { return port == o.port && bit == o.bit; }
};

// "P.B": port 0 to 15 and bit 0 to 7, in decimal.
std::optional<Pin> ParsePin(const std::string& text);

// A decimal number from 0 to `max`, or with `hex` also 0x followed by hex
// digits. Nothing else: no sign, no spaces.
std::optional<unsigned long> ParseNumber(const std::string& text, unsigned long max, bool hex = false);

// A pin's value: 0 or 1, also written low or high, off or on (in any case).
std::optional<int> ParseLevel(const std::string& text);

// "PIN=VALUE", split at the last '='.
struct Assignment {
    std::string pin;
    std::string value;
};
std::optional<Assignment> SplitAssignment(const std::string& text);

}  // namespace zorctl
