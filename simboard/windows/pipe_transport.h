// SPDX-License-Identifier: MIT
// A board's Windows transport: message-mode named pipe instances, one per
// client, served with overlapped I/O on the board's thread. As the HID stack
// does, each open handle gets its own ring of input reports, from its open
// on, and overwrites the oldest when full. The pipe's out quota is zero, so
// each report is a write that stays pending until the client reads it: the
// client sees every report of its ring at once (a read completes at once
// while one is pending, so emptying the queue empties the ring), and the
// oldest is overwritten by cancelling its write.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "simboard/board_loop.h"

namespace simboard {

class PipeTransport : public Transport {
public:
    // Input reports each handle's ring holds.
    static constexpr size_t kRing = 32;
    // Instances of the pipe, so that reopening while earlier clients'
    // instances are still being recycled never meets ERROR_PIPE_BUSY: a
    // program may hold two handles on a board while a listing queries it.
    static constexpr size_t kInstances = 8;

    // Creates every instance of the pipe at `path`, so that it exists before
    // any client looks for it. Throws std::runtime_error when it cannot.
    explicit PipeTransport(const std::string& path);
    ~PipeTransport() override;
    PipeTransport(const PipeTransport&) = delete;
    PipeTransport& operator=(const PipeTransport&) = delete;

    // From any thread: handles open now, and opens taken up in all.
    int connections() const { return connections_; }
    int accepted() const { return accepted_; }
    // Reports the only client has not read: its ring and the message in its
    // pipe; -1 unless there is exactly one client.
    int unread() const;

    void started() override;
    bool hasRoom(const Outgoing& report, bool waits, Clock::time_point now) override;
    bool send(const Outgoing& report, Clock::time_point now) override;
    void hangUp() override;
    void wait(Clock::time_point until, Receiver& board) override;
    void wake() override;

private:
    // One pending write: a report of the ring, or the flush's marker.
    struct Slot {
        OVERLAPPED write{};
        uint8_t out[32];
        bool marker = false;
    };

    struct Instance {
        enum class State { Closed, Listening, Connected };
        State state = State::Closed;
        HANDLE pipe = INVALID_HANDLE_VALUE;
        OVERLAPPED connect{}, read{};
        bool connecting = false;     // each flag: that operation is pending
        bool reading = false;
        bool writeFailed = false;    // the client has gone; its reads end it
        bool discarding = false;     // the rest of a message too long to be a report
        uint8_t in[64];
        Slot slots[kRing + 1];       // the ring, and room for the marker
        std::deque<size_t> pending;  // the slots written and not yet read, oldest first
    };

    // With lock_ held.
    void Listen(Instance& i);
    void Connected(Instance& i);
    void StartRead(Instance& i);
    // Writes a message as a pending write of a free slot.
    void Write(Instance& i, const uint8_t* bytes, DWORD length, bool marker);
    // Takes up the writes the client has read; `cancelOldest` also takes
    // back the oldest one still pending.
    void Reclaim(Instance& i, bool cancelOldest);
    size_t Reports(const Instance& i) const;
    void Close(Instance& i);
    void Recycle(Instance& i);
    bool Take(Instance& i, DWORD length);
    void Completed(Instance& i, std::vector<OutputReport>& reports);

    const std::string path_;
    HANDLE wake_;
    mutable std::mutex lock_;  // the instances, for the calls from other threads
    Instance instances_[kInstances];
    bool hungUp_ = false;
    std::atomic<int> connections_{0};
    std::atomic<int> accepted_{0};
};

}  // namespace simboard
