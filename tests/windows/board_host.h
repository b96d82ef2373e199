// Hosts simulated HID interfaces in the test process: each is a message-mode
// named pipe served by the firmware model, and the host writes the stand-ins'
// table describing them.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zor/wire.h"
#include "simboard/firmware.h"

namespace zorwin {

using zor::InputReport;
using zor::OutputReport;

constexpr uint16_t kBoardVendor = 0xFF00, kBoardProduct = 0xFF00, kBoardVersion = 0x0001;

// The bytes of one message the board writes: a whole report is 3.
using Message = std::vector<uint8_t>;

struct Pin {
    int port, bit;
};

struct SimulatedInterface {
    uint16_t vendor = kBoardVendor;
    uint16_t product = kBoardProduct;
    uint16_t version = kBoardVersion;
    bool opens = true;       // false: the path names no pipe, so the open fails
    bool attributes = true;  // false: the identity cannot be read
    bool pathFetch = true;   // false: the path cannot be fetched
    long detailSize = -1;    // the detail size reported for the path; -1: the size it needs
    bool dropOnRead = false; // the board's pipe closes when a read request arrives

    // The board's behaviour. Unscripted, it repeats its latest report every
    // millisecond. Scripted, it sends exactly: `first` when a client
    // connects; then for each read request `beforeAnswer`, the answer and
    // one repeat of it; so what a client read can be counted.
    bool scripted = false;
    std::vector<Message> first;
    std::vector<Message> beforeAnswer;
    std::vector<Pin> high;   // pins driven high
};

inline SimulatedInterface Board() { return {}; }
inline SimulatedInterface Other(uint16_t vendor, uint16_t product, uint16_t version)
{
    SimulatedInterface s;
    s.vendor = vendor;
    s.product = product;
    s.version = version;
    return s;
}

class BoardHost {
public:
    // Starts serving the interfaces, at indexes in the order given.
    explicit BoardHost(const std::vector<SimulatedInterface> &interfaces);
    ~BoardHost();
    BoardHost(const BoardHost &) = delete;
    BoardHost &operator=(const BoardHost &) = delete;

    // The stand-ins' table for these interfaces.
    const std::string &table() const { return table_; }
    std::string path(size_t index) const;

    void drive(size_t index, int port, int bit, bool level);
    // Output reports the board at `index` received, in order.
    std::vector<OutputReport> received(size_t index) const;
    // Messages the board at `index` has written, to every client, and the
    // wait (up to `seconds`) until there are `count` of them.
    size_t sent(size_t index) const;
    bool waitSent(size_t index, size_t count, double seconds = 10) const;
    // How many of the messages written to the one client so far are still
    // unread in its pipe, told from `client`, its end; -1 when the bytes
    // waiting there are no tail of what was written.
    int unread(size_t index, intptr_t client) const;
    // Waits (up to `seconds`) until the board has received `count` reports.
    bool waitReceived(size_t index, size_t count, double seconds = 10) const;
    // Clients connected now, and ever. A client's connection is taken up a
    // moment after its open returns, so tests wait for these.
    int connections(size_t index) const;
    int accepted(size_t index) const;
    // Wait (up to `seconds`) until the interface at `index` has accepted
    // `count` clients in all, or has `count` connected, or none is connected
    // to any interface.
    bool waitAccepted(size_t index, int count, double seconds = 10) const;
    bool waitConnections(size_t index, int count, double seconds = 10) const;
    bool waitAllClosed(double seconds = 10) const;

private:
    struct Interface;
    void serveInstance(Interface &i);
    void serveClient(Interface &i, HANDLE pipe);

    std::vector<std::unique_ptr<Interface>> interfaces_;
    std::vector<std::thread> threads_;
    HANDLE stop_;
    std::atomic<int> created_{0};
    std::string table_;
};

}  // namespace zorwin
