// SPDX-License-Identifier: MIT
#include "pipe_transport.h"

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
        for (OVERLAPPED* o : {&i.connect, &i.read, &i.write})
            o->hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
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
        for (OVERLAPPED* o : {&i.connect, &i.read, &i.write})
            CloseHandle(o->hEvent);
    }
    CloseHandle(wake_);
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
    return static_cast<int>(only->ring.size()) + (only->writing && !only->writingMarker ? 1 : 0);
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

// Writes the next message when none is in the pipe: the flush's marker
// first, then the ring's oldest report.
void PipeTransport::Pump(Instance& i)
{
    if (i.state != Instance::State::Connected || i.writing || i.writeFailed)
        return;
    DWORD length;
    if (i.markerDue) {
        length = static_cast<DWORD>(std::strlen(SIMBOARD_FLUSHED));
        std::memcpy(i.out, SIMBOARD_FLUSHED, length);
        i.markerDue = false;
        i.writingMarker = true;
    } else if (!i.ring.empty()) {
        const Outgoing& r = i.ring.front();
        i.out[0] = r.report.reportId;
        i.out[1] = r.report.command;
        i.out[2] = r.report.value;
        length = r.cut ? zor::kReportSize - 1 : zor::kReportSize;
        i.ring.pop_front();
        i.writingMarker = false;
    } else {
        return;
    }
    if (WriteFile(i.pipe, i.out, length, nullptr, &i.write) || GetLastError() == ERROR_IO_PENDING)
        i.writing = true;
    else
        i.writeFailed = true;
}

void PipeTransport::Close(Instance& i)
{
    if (i.pipe != INVALID_HANDLE_VALUE) {
        Finish(i.pipe, i.connect, i.connecting);
        Finish(i.pipe, i.read, i.reading);
        Finish(i.pipe, i.write, i.writing);
        // Closed without a disconnect, so the client's reads see a broken
        // pipe: the end of the device.
        CloseHandle(i.pipe);
        i.pipe = INVALID_HANDLE_VALUE;
    }
    if (i.state == Instance::State::Connected)
        --connections_;
    i.state = Instance::State::Closed;
    i.ring.clear();
    i.writingMarker = i.markerDue = i.writeFailed = i.discarding = false;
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
        // What waits in the pipe cannot be taken back: the marker follows
        // it, and the stand-in reads up to the marker.
        i.ring.clear();
        i.markerDue = true;
        Pump(i);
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
    return !waits || clients > 1 || only->ring.size() < kRing;
}

bool PipeTransport::send(const Outgoing& report, Clock::time_point)
{
    std::lock_guard<std::mutex> guard(lock_);
    bool sent = false;
    for (Instance& i : instances_) {
        if (i.state != Instance::State::Connected)
            continue;
        if (i.ring.size() == kRing)
            i.ring.pop_front();
        i.ring.push_back(report);
        Pump(i);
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
            if (i.writing)
                waits[count++] = i.write.hEvent;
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
    if (i.writing && Done(i.write)) {
        i.writing = false;
        if (GetOverlappedResult(i.pipe, &i.write, &n, FALSE))
            Pump(i);
        else
            i.writeFailed = true;
    }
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
