// SPDX-License-Identifier: MIT
// The library's core, for our own tools and fuzz targets: what the eight
// exported functions are made of, with the detail they cannot return (why
// an interface was passed over, whether a read got an answer). Not part of
// the exported interface; linked statically.
#pragma once

#include <cstdint>
#include <utility>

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
};

constexpr Identity kBoardIdentity{0xFF00, 0xFF00, 0x0001};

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

// What a survey reports as it goes, for tools that explain their results.
struct ScanObserver {
    // May take the device of what was examined.
    void (*examined)(void* context, Examined& candidate);
    void* context;
};

// Binds the host's HID support, as InitZorLibraries does. True once ready;
// a failure is retried by the next call.
bool Init();

// Goes through the host's interfaces from index `start` to the first board,
// which it opens into `record`, as OpenFirstZorDevice does from 0.
intptr_t FindZorDevice(uint32_t start, ZorDevice& record);

// Examines every interface, as a tool's listing does: it reaches further
// than a scan to learn an identity, and stops neither at a board nor at an
// interface that cannot say what it is. Boards are handed to the observer
// open; it takes those it keeps.
void Survey(const ScanObserver& observer);

// The buffer, not the handle, marks an open record: a zero-filled record
// has handle 0, a valid descriptor on POSIX hosts.
bool IsOpen(const ZorDevice& record);

// Sends one report; true when all of it was written.
bool Send(const ZorDevice& record, const OutputReport& report);

// Milliseconds on the host's monotonic clock; an exchange's deadline.
using Deadline = int64_t;
constexpr Deadline kNoDeadline = INT64_MAX;
Deadline DeadlineIn(uint32_t milliseconds);

enum class ReadOutcome : uint8_t {
    Low,      // the board answered: the pin is low
    High,     // the board answered: the pin is high
    NoAnswer, // no answer within the exchange: none of its reports echoed
              // the request, the board was silent, or the deadline passed
    Ended,    // the board is gone (unplugged); nothing more will come
};

// How an exchange begins.
enum class Start : uint8_t {
    // As ReadDataBit does: from the next report the host delivers, pending
    // ones included.
    Pending,
    // First drops what is already queued for this record's handle, then
    // starts from the board's next report. Every handle gets its own copy of
    // the board's reports, so answers to another reader's requests wait
    // there, and one that echoes the same port and opcode would be taken
    // for this exchange's answer.
    Fresh,
};

// The read exchange of ReadDataBit, ended at `deadline` at the latest.
ReadOutcome ReadPin(const ZorDevice& record, uint8_t port, uint8_t bit, Deadline deadline = kNoDeadline,
                    Start start = Start::Pending);

}  // namespace zor
