// SPDX-License-Identifier: MIT
// A host with the interfaces of a Layout plugged in, for the library running
// in this process: on Linux a umockdev testbed whose hidraw nodes boards
// serve (the process runs under umockdev-wrapper), on Windows the stand-in
// setupapi.dll and hid.dll listing named pipes that boards serve. The same
// API on both, so that one table of cases runs against either.
//
// One SimulatedHost per process at a time: the faked /sys and /dev, and the
// stand-ins' table, belong to the process.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "simboard/layout.h"

namespace simboard {

class SimulatedHost {
public:
    // Whether this platform's host can lay the interface out: some faults
    // exist on one platform only.
    static bool Offers(const Interface& i);
    static bool Offers(const Layout& layout);

    // Throws std::runtime_error when it cannot (see Offers).
    explicit SimulatedHost(const Layout& layout);
    ~SimulatedHost();
    SimulatedHost(const SimulatedHost&) = delete;
    SimulatedHost& operator=(const SimulatedHost&) = delete;

    size_t size() const;
    // The path the library records for the interface at `index`.
    std::string path(size_t index) const;

    // The board at `index`: its pins, what it received, what it sent.
    void drive(size_t index, int port, int bit, bool level);
    std::vector<OutputReport> received(size_t index) const;
    bool waitReceived(size_t index, size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    uint64_t sent(size_t index) const;
    // Of the reports sent, how many the host has not read yet through
    // `handle`, an open record's handle; -1 when that cannot be told. Exact
    // for a board with one client.
    int unread(size_t index, intptr_t handle) const;

    // Hangs the board at `index` up: reads see the end, writes and later
    // opens fail. Returns once done.
    void unplug(size_t index);

    // Handles open on the interface at `index` now, and how many times it
    // was opened in all; with waits (bounded) until they are `count`, since
    // on some hosts the board takes an open up a moment after it returns.
    // On Linux an open made while another is still open may count as one.
    int openCount(size_t index) const;
    bool waitOpenCount(size_t index, int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    int opens(size_t index) const;
    bool waitOpens(size_t index, int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

#ifdef _WIN32
    // The stand-ins' table of these interfaces, for a child process's
    // environment (SIMBOARD_TABLE_VARIABLE).
    const std::string& table() const;
#endif

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace simboard
