// SPDX-License-Identifier: MIT
// What a simulated host holds: its HID interfaces at their enumeration
// indexes, and how the board behind each behaves. Plain data, the same on
// every platform; each simulated host builds what it can of it
// (SimulatedHost::Offers): the switches of one platform's own faults are
// grouped apart.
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

// A pin held at a level from the board's Nth read request on (N from 1):
// applied as that request arrives, ahead of its answer. Counting requests,
// unlike times, does not race a loaded machine's clock.
struct PinChangeAtRequest {
    int request;
    PinLevel pin;
};

// How the board times its input reports.
enum class Timing {
    // Repeats its latest report every `cadence` from the start on, as a
    // board polled by its host's interrupt transfers does.
    Streaming,
    // Sends nothing until the host writes. Each output report, whatever it
    // is, wakes it: it answers read requests, and repeats its latest report
    // every `cadence` until `quietAfter` has passed without one.
    Quiet,
    // One report per read request, its answer, and nothing else.
    AnswersOnly,
};

// How the board behind an interface behaves.
struct Behaviour {
    Timing timing = Timing::Streaming;
    // How often it repeats its latest report (Streaming, and Quiet while
    // awake). Zero: a streaming board sends only `first`, then for each
    // read request `beforeAnswer`, the answer and one repeat of it, so that
    // what a host read can be counted exactly; a quiet one repeats nothing.
    std::chrono::microseconds cadence{1000};
    // Quiet: how long it keeps repeating after an output report.
    std::chrono::microseconds quietAfter{300000};
    // Sent first, ahead of any repeat, by a streaming board. By default one
    // all-zero report (the latest report of a fresh board), so that a
    // report is waiting when the host first reads.
    std::vector<Outgoing> first{Outgoing{}};
    // Sent after each read request, ahead of its answer.
    std::vector<Outgoing> beforeAnswer;
    // False: read requests are taken but never answered, and the report
    // it repeats stays what it was.
    bool answering = true;
    // Nothing more once `first` is sent: no repeats, no answers.
    bool silent = false;
    // Every report is cut.
    bool cutReports = false;
    // Hangs up once this many reports followed the first read request; 0: as
    // the request arrives; -1: never.
    int unplugAfterRequest = -1;
    // Hangs up as its Nth read request arrives (N from 1), without answering
    // it; 0: never.
    int unplugAtRequest = 0;
    // Pins held from outside from the start.
    std::vector<PinLevel> pins;
    // Pins that change later, at times after the board's start or at read
    // requests; a Schedule plays these out over the firmware, on any host.
    std::vector<PinChange> changes;
    std::vector<PinChangeAtRequest> changesAtRequest;
    // Hangs up at this time after the board's start; negative: never.
    std::chrono::microseconds unplugAt{-1};
};

// What only the Linux host lays out: its nodes are numbered by the kernel,
// found through sysfs and read as byte streams.
struct LinuxSwitches {
    bool present = true;  // false: no node at this index, a gap in the numbering
    bool usb = true;      // false: a HID device with no USB device above it
    // Each report is written only into an empty queue with nothing on its
    // way, so that a read asking for many bytes still gets exactly one.
    bool oneReportPerRead = false;

    bool operator==(const LinuxSwitches& o) const
    {
        return present == o.present && usb == o.usb && oneReportPerRead == o.oneReportPerRead;
    }
};

// What only the Windows host lays out: its interfaces are listed by SetupAPI.
struct WindowsSwitches {
    bool pathFetchable = true;  // false: its path cannot be fetched
    long detailSize = -1;       // the detail size reported for its path; -1: the size it needs

    bool operator==(const WindowsSwitches& o) const
    {
        return pathFetchable == o.pathFetchable && detailSize == o.detailSize;
    }
};

// One HID interface of the host.
struct Interface {
    Identity identity;
    bool opens = true;            // false: opening it fails
    bool identityReadable = true; // false: it opens, but its identity cannot be read
    Behaviour board;
    // Each platform's host refuses a layout that needs the other's switches
    // (SimulatedHost::Offers).
    LinuxSwitches onLinux;
    WindowsSwitches onWindows;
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

// Linux only: a gap in the numbering.
inline Interface Absent()
{
    Interface i;
    i.onLinux.present = false;
    return i;
}

}  // namespace simboard
