// SPDX-License-Identifier: MIT
// The library's core: what the classic functions (exports.cpp) and the
// interface of zor.h (open.cpp, pins.cpp, errors.cpp) are made of. Internal: linked into the
// shared library, and into the fuzz targets and tests that need its parts.
#pragma once

#include <cstdint>
#include <utility>

#include "zor.h"
#include "zor/wire.h"
#include "zoriolib.h"

namespace zor {

// A scan examines enumeration indexes below this only.
constexpr uint32_t kMaxInterfaceIndex = 256;

struct Identity {
    uint16_t vendor;
    uint16_t product;
    uint16_t release;

    constexpr bool operator==(const Identity& o) const
    {
        return vendor == o.vendor && product == o.product && release == o.release;
    }
    constexpr bool operator!=(const Identity& o) const { return !(*this == o); }
    constexpr bool sameDevice(const Identity& o) const { return vendor == o.vendor && product == o.product; }
};

constexpr Identity kBoardIdentity{0xFF00, 0xFF00, 0x0001};

// How a handle was opened, and so how its reports move.
enum class Io : uint8_t {
    // The classic functions': synchronous, each read waiting at most a
    // second for a report.
    Classic,
    // zor.h's: reads wait until the exchange's deadline only; on Windows
    // the handle is overlapped, so that a wait ends without a timer and a
    // queue can be emptied without the HID library's help.
    Exchange,
};

// The record's interface-detail buffer: a 32-bit size word, then the
// NUL-terminated path. It comes from malloc, since clients may free it by hand.
class Detail {
public:
    Detail() = default;
    ~Detail();
    Detail(Detail&& o) noexcept : bytes_(std::exchange(o.bytes_, nullptr)) {}
    Detail& operator=(Detail&& o) noexcept;
    Detail(const Detail&) = delete;
    Detail& operator=(const Detail&) = delete;

    // A buffer of `size` bytes whose size word is `sizeWord`; empty when
    // `size` cannot hold the word and one path byte, or memory is short.
    static Detail Allocate(uint32_t size, uint32_t sizeWord);
    // A buffer holding `path`, with the 32-bit host's size word.
    static Detail ForPath(const char* path, uint32_t length);
    static Detail Adopt(void* bytes);

    explicit operator bool() const { return bytes_ != nullptr; }
    void* get() const { return bytes_; }
    const char* path() const { return bytes_ != nullptr ? static_cast<const char*>(bytes_) + 4 : ""; }
    void* release() { return std::exchange(bytes_, nullptr); }

private:
    void* bytes_ = nullptr;
};

// A device handle and its detail buffer, owned together: move-only, and
// closed and released when it goes.
class Device {
public:
    static constexpr intptr_t kNoHandle = -1;

    Device() = default;
    Device(intptr_t handle, Detail detail) : handle_(handle), detail_(std::move(detail)) {}
    ~Device() { Close(); }
    Device(Device&& o) noexcept : handle_(std::exchange(o.handle_, kNoHandle)), detail_(std::move(o.detail_)) {}
    Device& operator=(Device&& o) noexcept;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Takes what an open record holds, leaving it with handle -1 and no buffer.
    static Device TakeFrom(ZorDevice& record);
    // Hands handle and buffer over to the record.
    void MoveInto(ZorDevice& record);

    bool isOpen() const { return handle_ != kNoHandle; }
    intptr_t handle() const { return handle_; }
    const char* path() const { return detail_.path(); }
    Detail& detail() { return detail_; }
    void Close();

private:
    intptr_t handle_ = kNoHandle;
    Detail detail_;
};

// What examining one enumeration index found.
enum class Outcome : uint8_t {
    Absent,       // no interface has this index
    NoPath,       // its path could not be fetched
    Other,        // its identity is not the one wanted; not left open
    CannotOpen,   // it could not be opened; `error` holds the system's reason
    Unidentified, // it opened, but its identity could not be read (ends a scan)
    Opened,       // it opened and has the identity wanted; `device` holds it
};

struct Examined {
    uint32_t index = 0;
    Outcome outcome = Outcome::Absent;
    bool identityKnown = false;
    Identity identity{};
    int error = 0;   // errno, or GetLastError()
    Device device;   // the path whenever it is known; open only for Opened
};

// Binds the host's HID support, as InitZorLibraries does. True once ready;
// a failure is retried by the next call.
bool Init();

// Goes through the host's interfaces from index `start` to the first board,
// which it opens into `record`, as OpenFirstZorDevice does from 0.
intptr_t FindZorDevice(uint32_t start, ZorDevice& record);

// The buffer, not the handle, marks an open record: a zero-filled record
// has handle 0, a valid descriptor on POSIX hosts.
bool IsOpen(const ZorDevice& record);

// Sends one report; true when all of it was written.
bool Send(const ZorDevice& record, const OutputReport& report);

// Milliseconds on the host's monotonic clock; an exchange's deadline.
using Deadline = int64_t;
constexpr Deadline kNoDeadline = INT64_MAX;
Deadline DeadlineIn(uint32_t milliseconds);

// The latest system error behind a failure on this thread, for
// zor_system_error. Each host keeps it in its own thread-local way.
void SetSystemError(int error);
int SystemError();

enum class ReadOutcome : uint8_t {
    Low,      // the board answered: the pin is low
    High,     // the board answered: the pin is high
    NoAnswer, // no answer within the exchange: none of its reports echoed
              // the request, the board was silent, or the deadline passed
    Ended,    // the board is gone (unplugged); nothing more will come
};

// The classic read exchange of ReadDataBit: the next report decides the
// request's opcode, then at most 1024 reports are searched for its answer.
ReadOutcome ReadPin(const ZorDevice& record, uint8_t port, uint8_t bit);

// One handle's side of zor.h's exchanges: what the latest report read on it
// echoed, to choose the next request, and whether that is certainly what
// the board repeats: true after an exchange took its answer, for as long as
// the board's lock stays held, since only its holder asks.
struct Channel {
    intptr_t handle;
    Io io;
    uint8_t latest;
    bool known;
    bool seen;  // a report has been read on it: `latest` holds one
};

// zor.h's exchange, for a caller that holds the board's lock: drops what is
// queued, asks, and takes an answer only to its own request (never one
// carrying pins outside its request's mask), ending at `deadline` at the
// latest. Whether the board sends reports all the time or only when asked,
// no step waits for a report that may never come: when the first report
// echoing the request could be a repeat of an answer from before, a second
// request with the other opcode settles it. Returns 0 or
// 1, ZOR_ERROR_NO_ANSWER, ZOR_ERROR_GONE or ZOR_ERROR_IO.
int Exchange(Channel& channel, uint8_t port, uint8_t bit, Deadline deadline);

// Drops at most this many reports before trusting the last of them to be
// the board's latest: a host queue that filled up may have lost newer ones.
constexpr uint32_t kTrustedDrop = 32;

// How long an exchange that finds another reader's answers in its queue
// gives the board before asking: a classic read that took an old answer
// from its own queue let go of the board with its own request unanswered,
// and that answer must land before this exchange asks, not after.
constexpr uint32_t kSettleMs = 10;

}  // namespace zor
