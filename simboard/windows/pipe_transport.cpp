// SPDX-License-Identifier: MIT
#include "pipe_transport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "simboard/standin.h"

namespace simboard {
namespace {

// What clients write: output reports, and the stand-in's flush requests.
constexpr DWORD kInQuota = 64 * zor::kReportSize;
// The longest the board waits while an instance could not be made.
constexpr DWORD kRetryMs = 50;

HANDLE NewPipe(const std::string& path)
{
    return CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                            static_cast<DWORD>(PipeTransport::kInstances), 0, kInQuota, 0, nullptr);
}

// Ends an overlapped operation that may still be pending, so its buffer can go.
void Finish(HANDLE pipe, OVERLAPPED& o, bool& pending)
{
    if (!pending)
        return;
    DWORD n;
    CancelIoEx(pipe, &o);
    GetOverlappedResult(pipe, &o, &n, TRUE);
    pending = false;
}

bool Done(const OVERLAPPED& o) { return HasOverlappedIoCompleted(&o); }

DWORD MillisecondsUntil(Clock::time_point when)
{
    if (when == Clock::time_point::max())
        return INFINITE;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    // Rounded up, so that the turn after it finds its time come.
    return left < 0 ? 0 : left >= INFINITE - 1 ? INFINITE - 1 : static_cast<DWORD>(left + 1);
}

bool IsMessage(const uint8_t* bytes, DWORD length, const char* text)
{
    return length == std::strlen(text) && std::memcmp(bytes, text, length) == 0;
}

}  // namespace

PipeTransport::PipeTransport(const std::string& path) : path_(path), wake_(CreateEventA(nullptr, FALSE, FALSE, nullptr))
{
    for (Instance& i : instances_) {
        for (OVERLAPPED* o : {&i.connect, &i.read})
            o->hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        for (Slot& slot : i.slots)
            slot.write.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        i.pipe = NewPipe(path_);
        if (i.pipe == INVALID_HANDLE_VALUE)
            throw std::runtime_error("cannot create the pipe " + path_ + " (error " +
                                     std::to_string(GetLastError()) + ")");
    }
}

PipeTransport::~PipeTransport()
{
    std::lock_guard<std::mutex> guard(lock_);
    for (Instance& i : instances_) {
        Close(i);
        for (OVERLAPPED* o : {&i.connect, &i.read})
            CloseHandle(o->hEvent);
        for (Slot& slot : i.slots)
            CloseHandle(slot.write.hEvent);
    }
    CloseHandle(wake_);
}

// The reports pending for a client: its pending writes but the marker.
size_t PipeTransport::Reports(const Instance& i) const
{
    size_t reports = 0;
    for (size_t slot : i.pending)
        reports += !i.slots[slot].marker && !Done(i.slots[slot].write);
    return reports;
}

int PipeTransport::unread() const
{
    std::lock_guard<std::mutex> guard(lock_);
    const Instance* only = nullptr;
    for (const Instance& i : instances_) {
        if (i.state != Instance::State::Connected)
            continue;
        if (only != nullptr)
            return -1;
        only = &i;
    }
    if (only == nullptr)
        return -1;
    return static_cast<int>(Reports(*only));
}

// Listening starts on the board's thread: pending I/O may belong to the
// thread that issued it.
void PipeTransport::started()
{
    std::lock_guard<std::mutex> guard(lock_);
    for (Instance& i : instances_)
        Listen(i);
}

void PipeTransport::Listen(Instance& i)
{
    if (hungUp_)
        return;
    if (i.pipe == INVALID_HANDLE_VALUE)
        i.pipe = NewPipe(path_);
    if (i.pipe == INVALID_HANDLE_VALUE) {
        i.state = Instance::State::Closed;
        return;
    }
    i.state = Instance::State::Listening;
    if (ConnectNamedPipe(i.pipe, &i.connect)) {
        Connected(i);
        return;
    }
    switch (GetLastError()) {
    case ERROR_IO_PENDING:
        i.connecting = true;
        break;
    case ERROR_PIPE_CONNECTED:  // a client opened it before the wait began
        Connected(i);
        break;
    case ERROR_NO_DATA:  // a client came and went before it was taken up
        ++accepted_;
        Recycle(i);
        break;
    default:
        std::printf("simulated host: cannot listen on %s (error %lu)\n", path_.c_str(), GetLastError());
        Close(i);
        break;
    }
}

void PipeTransport::Connected(Instance& i)
{
    i.state = Instance::State::Connected;
    ++connections_;
    ++accepted_;
    StartRead(i);
}

void PipeTransport::StartRead(Instance& i)
{
    if (ReadFile(i.pipe, i.in, sizeof i.in, nullptr, &i.read) || GetLastError() == ERROR_IO_PENDING ||
        GetLastError() == ERROR_MORE_DATA)
        i.reading = true;
    else
        Recycle(i);  // the client has gone
}

void PipeTransport::Reclaim(Instance& i, bool cancelOldest)
{
    while (!i.pending.empty()) {
        Slot& oldest = i.slots[i.pending.front()];
        if (!Done(oldest.write)) {
            if (!cancelOldest)
                return;
            // Read by now, or taken back: either way out of the ring.
            CancelIoEx(i.pipe, &oldest.write);
            cancelOldest = false;
        }
        DWORD n;
        if (!GetOverlappedResult(i.pipe, &oldest.write, &n, TRUE) && GetLastError() != ERROR_OPERATION_ABORTED)
            i.writeFailed = true;
        i.pending.pop_front();
    }
}

void PipeTransport::Write(Instance& i, const uint8_t* bytes, DWORD length, bool marker)
{
    if (i.state != Instance::State::Connected || i.writeFailed)
        return;
    Reclaim(i, false);
    if (Reports(i) >= kRing && !marker)
        Reclaim(i, true);  // the ring overwrites its oldest
    size_t free = 0;
    while (std::find(i.pending.begin(), i.pending.end(), free) != i.pending.end())
        ++free;
    Slot& slot = i.slots[free];
    std::memcpy(slot.out, bytes, length);
    slot.marker = marker;
    if (WriteFile(i.pipe, slot.out, length, nullptr, &slot.write) || GetLastError() == ERROR_IO_PENDING)
        i.pending.push_back(free);
    else
        i.writeFailed = true;
}

void PipeTransport::Close(Instance& i)
{
    if (i.pipe != INVALID_HANDLE_VALUE) {
        Finish(i.pipe, i.connect, i.connecting);
        Finish(i.pipe, i.read, i.reading);
        for (size_t slot : i.pending) {
            bool pending = true;
            Finish(i.pipe, i.slots[slot].write, pending);
        }
        // Closed without a disconnect, so the client's reads see a broken
        // pipe: the end of the device.
        CloseHandle(i.pipe);
        i.pipe = INVALID_HANDLE_VALUE;
    }
    if (i.state == Instance::State::Connected)
        --connections_;
    i.state = Instance::State::Closed;
    i.pending.clear();
    i.writeFailed = i.discarding = false;
}

// The client has gone: a fresh instance takes its place.
void PipeTransport::Recycle(Instance& i)
{
    Close(i);
    Listen(i);
}

// A whole message from the client: true when it is an output report, left
// in `in`.
bool PipeTransport::Take(Instance& i, DWORD length)
{
    if (length == zor::kReportSize)
        return true;
    if (IsMessage(i.in, length, SIMBOARD_FLUSH_REQUEST)) {
        // Every report pending is taken back; the stand-in reads up to the
        // marker, so that what was already on its way is read too.
        while (!i.pending.empty())
            Reclaim(i, true);
        Write(i, reinterpret_cast<const uint8_t*>(SIMBOARD_FLUSHED), static_cast<DWORD>(std::strlen(SIMBOARD_FLUSHED)),
              true);
    }
    return false;  // anything else is no report: dropped
}

bool PipeTransport::hasRoom(const Outgoing&, bool waits, Clock::time_point)
{
    std::lock_guard<std::mutex> guard(lock_);
    const Instance* only = nullptr;
    int clients = 0;
    for (const Instance& i : instances_) {
        if (i.state == Instance::State::Connected) {
            ++clients;
            only = &i;
        }
    }
    // With several clients the board never waits for one that is not reading.
    if (clients == 0 || hungUp_)
        return false;
    return !waits || clients > 1 || Reports(*only) < kRing;
}

bool PipeTransport::send(const Outgoing& report, Clock::time_point)
{
    std::lock_guard<std::mutex> guard(lock_);
    bool sent = false;
    for (Instance& i : instances_) {
        if (i.state != Instance::State::Connected)
            continue;
        const uint8_t bytes[zor::kReportSize] = {report.report.reportId, report.report.command, report.report.value};
        Write(i, bytes, report.cut ? zor::kReportSize - 1 : zor::kReportSize, false);
        sent = true;
    }
    return sent;
}

void PipeTransport::hangUp()
{
    std::lock_guard<std::mutex> guard(lock_);
    hungUp_ = true;
    for (Instance& i : instances_)
        Close(i);
}

void PipeTransport::wake() { SetEvent(wake_); }

void PipeTransport::wait(Clock::time_point until, Receiver& board)
{
    HANDLE waits[1 + 2 * kInstances];
    DWORD count = 0;
    DWORD timeout = MillisecondsUntil(until);
    {
        std::lock_guard<std::mutex> guard(lock_);
        waits[count++] = wake_;
        for (Instance& i : instances_) {
            if (i.state == Instance::State::Closed && !hungUp_) {
                Listen(i);
                if (i.state == Instance::State::Closed)
                    timeout = std::min<DWORD>(timeout, kRetryMs);
            }
            if (i.connecting)
                waits[count++] = i.connect.hEvent;
            if (i.reading)
                waits[count++] = i.read.hEvent;
            // A full ring gets room when its client reads: look again soon.
            if (i.state == Instance::State::Connected && Reports(i) >= kRing)
                timeout = std::min<DWORD>(timeout, 1);
        }
    }
    WaitForMultipleObjects(count, waits, FALSE, timeout);

    std::vector<OutputReport> reports;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (Instance& i : instances_)
            Completed(i, reports);
    }
    // Without lock_, which the board's own calls take.
    for (const OutputReport& r : reports)
        board.receive(r);
}

// Takes up what completed on `i`, keeping the output reports read.
void PipeTransport::Completed(Instance& i, std::vector<OutputReport>& reports)
{
    DWORD n = 0;
    if (i.connecting && Done(i.connect)) {
        i.connecting = false;
        bool ok = GetOverlappedResult(i.pipe, &i.connect, &n, FALSE);
        DWORD error = ok ? 0 : GetLastError();
        if (ok || error == ERROR_PIPE_CONNECTED) {
            Connected(i);
        } else {
            if (error == ERROR_NO_DATA)
                ++accepted_;
            Recycle(i);
        }
    }
    Reclaim(i, false);
    // A client that has gone may have left reports to read: the reads go
    // on until the pipe's end.
    while (i.reading && Done(i.read)) {
        i.reading = false;
        if (GetOverlappedResult(i.pipe, &i.read, &n, FALSE)) {
            if (!i.discarding && Take(i, n))
                reports.push_back(OutputReport{i.in[0], i.in[1], i.in[2]});
            i.discarding = false;
        } else if (GetLastError() == ERROR_MORE_DATA) {
            i.discarding = true;
        } else {
            Recycle(i);
            return;
        }
        StartRead(i);
    }
}

}  // namespace simboard
