// SPDX-License-Identifier: MIT
// What a simulated host holds: its HID interfaces at their enumeration
// indexes, and how the board behind each behaves. Plain data, the same on
// every platform; each simulated host builds what it can of it
// (SimulatedHost::Offers), since some faults exist on one platform only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zor/wire.h"

namespace simboard {

using zor::InputReport;
using zor::OutputReport;

struct Identity {
    uint16_t vendor = 0xFF00;
    uint16_t product = 0xFF00;
    uint16_t version = 0x0001;
};

// One input report as the board sends it. A cut one lacks its last byte, so
// the host's read of it fails; it always reaches the host alone, never run
// together with another report.
struct Outgoing {
    InputReport report{0, 0, 0};
    bool cut = false;
    bool answer = false;  // the firmware's answer to a read request, not a repeat of it
};

constexpr Outgoing Whole(uint8_t command, uint8_t value) { return {{0, command, value}, false}; }
constexpr Outgoing Cut(uint8_t command, uint8_t value = 0) { return {{0, command, value}, true}; }
inline std::vector<Outgoing> Repeat(size_t count, Outgoing report) { return std::vector<Outgoing>(count, report); }

struct PinLevel {
    int port;
    int bit;
    bool level;
};

// A pin held at a level from a time after the board's start on.
struct PinChange {
    std::chrono::microseconds at;
    PinLevel pin;
};

// How the board behind an interface behaves.
struct Behaviour {
    // How often it repeats its latest report. Zero: it sends only `first`,
    // then for each read request `beforeAnswer`, the answer and one repeat
    // of it, so that what a host read can be counted exactly.
    std::chrono::microseconds cadence{1000};
    // Sent first, ahead of any repeat. By default one all-zero report (the
    // latest report of a fresh board), so that a report is waiting when the
    // host first reads.
    std::vector<Outgoing> first{Outgoing{}};
    // Sent after each read request, ahead of its answer.
    std::vector<Outgoing> beforeAnswer;
    // Nothing more once `first` is sent: no repeats, no answers.
    bool silent = false;
    // Every report is cut.
    bool cutReports = false;
    // Hangs up once this many reports followed the first read request; 0: as
    // the request arrives; -1: never.
    int unplugAfterRequest = -1;
    // Pins held from outside from the start.
    std::vector<PinLevel> pins;
    // Pins that change later, at times after the board's start; a
    // Schedule plays these two out over the firmware, on any host.
    std::vector<PinChange> changes;
    // Hangs up at this time after the board's start; negative: never.
    std::chrono::microseconds unplugAt{-1};
};

// One HID interface of the host.
struct Interface {
    bool present = true;          // false: no interface at this index (Linux only: a gap in the numbering)
    Identity identity;
    bool opens = true;            // false: opening it fails
    bool identityReadable = true; // false: it opens, but its identity cannot be read
    bool usb = true;              // false: a HID device with no USB device above it (Linux only)
    bool pathFetchable = true;    // false: its path cannot be fetched (Windows only)
    long detailSize = -1;         // the detail size reported for its path; -1: the size it needs (Windows only)
    Behaviour board;
};

// The interfaces at indexes 0, 1, 2, ...
using Layout = std::vector<Interface>;

inline Interface Board(Behaviour behaviour = {})
{
    Interface i;
    i.board = std::move(behaviour);
    return i;
}

inline Interface Stranger(Identity identity)
{
    Interface i;
    i.identity = identity;
    return i;
}

// The board's identity, but opening it fails.
inline Interface Unopenable()
{
    Interface i;
    i.opens = false;
    return i;
}

// It opens, but cannot say what it is.
inline Interface Unreadable()
{
    Interface i;
    i.identityReadable = false;
    return i;
}

inline Interface Absent()
{
    Interface i;
    i.present = false;
    return i;
}

}  // namespace simboard
