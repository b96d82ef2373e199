// SPDX-License-Identifier: MIT
// The Windows simulated host: each interface is a message-mode named pipe
// whose board is served by the firmware model and an Outbox per client, each
// client also getting the answers given to the others (the HID stack gives
// every handle a copy of each input report), and the stand-in setupapi.dll
// and hid.dll (beside the program) list the pipes with the identities and
// faults of the layout. An interface that cannot be
// opened is a file this process holds open without sharing, as a program
// that opened a device exclusively would: opening it for reading and writing
// fails, and an open with no access still reads its identity.
//
// Where it differs from Wine's HID stack (tests/winestack) and Windows', and
// why:
// - Wine lists its own virtual mouse and keyboard first, and both open for
//   reading and writing. Windows lists its HID mice and keyboards too but
//   keeps them for itself: opening one for reading and writing fails, as an
//   Unopenable interface here does. No layout has them by default.
// - A write of fewer than 3 bytes fails there (ERROR_INVALID_PARAMETER) and
//   Wine sends the first 3 of a longer one; a pipe takes any message, and
//   the board drops one that is not 3 bytes. A read into fewer than 3 bytes
//   fails there (ERROR_INVALID_USER_BUFFER); a message pipe gives the first
//   bytes with ERROR_MORE_DATA. The library writes and reads exactly 3, and
//   the calls are the system's own, not the stand-ins'.
// - Wine's HidD_GetAttributes takes the release from the USB interface
//   (a node with no USB device above it gives 0), and its
//   HidD_GetInputReport returns the last report without asking the board;
//   the stand-ins have no HidD_GetInputReport.
#include "simboard/simulated_host.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "simboard/outbox.h"
#include "simboard/standin.h"

namespace simboard {
namespace {

// Instances per interface, so that reopening while the previous client's
// instance is still being recycled never meets ERROR_PIPE_BUSY.
constexpr DWORD kInstances = 3;
// Reports the pipe holds for a client that is not reading, like the HID
// driver's input queue; a client then reads older reports first.
constexpr DWORD kQueuedReports = 32;
// The longest the board sleeps without looking at its client.
constexpr DWORD kLongestWaitMs = 50;

std::atomic<int> gHostSerial{0};

HANDLE NewPipe(const std::string& path)
{
    return CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, kInstances,
                            kQueuedReports * zor::kReportSize, kQueuedReports * zor::kReportSize, 0, nullptr);
}

// Ends an overlapped operation that may still be pending, so its buffer and
// event can go.
void Finish(HANDLE pipe, OVERLAPPED& o, bool pending)
{
    if (!pending)
        return;
    DWORD n;
    CancelIoEx(pipe, &o);
    GetOverlappedResult(pipe, &o, &n, TRUE);
}

bool WaitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done)
{
    auto end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        Sleep(1);
    }
    return true;
}

DWORD MillisecondsUntil(Clock::time_point when)
{
    if (when == Clock::time_point::max())
        return kLongestWaitMs;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count() + 1;
    return left <= 0 ? 0 : left > kLongestWaitMs ? kLongestWaitMs : static_cast<DWORD>(left);
}

}  // namespace

struct SimulatedHost::Impl {
    // What a client is sent beyond its Outbox: the answers to the board's
    // other clients.
    struct Client {
        std::deque<Outgoing> copies;
        bool writing = false;  // a write waits for room: its queue is full
        HANDLE wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ~Client() { CloseHandle(wake); }
    };

    struct Board {
        Interface config;
        std::string path;
        mutable std::mutex lock;
        Firmware firmware;
        std::vector<DWORD> sent;  // the length of each message written, to every client
        std::atomic<int> connections{0};
        std::atomic<int> accepted{0};
        std::atomic<int> instances{0};  // threads serving a pipe instance
        std::vector<Client*> clients;
        HANDLE unplugged = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ~Board() { CloseHandle(unplugged); }
    };

    std::vector<std::unique_ptr<Board>> boards;
    std::vector<HANDLE> held;  // the files of the interfaces that cannot be opened
    std::vector<std::thread> threads;
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> created{0};
    std::string table;

    ~Impl()
    {
        SetEvent(stop);
        for (std::thread& t : threads)
            t.join();
        for (HANDLE h : held)
            CloseHandle(h);
        CloseHandle(stop);
        SimboardStandinConfigure("");
    }

    Board& board(size_t index) const { return *boards.at(index); }

    void ServeInstance(Board& b);
    void ServeClient(Board& b, HANDLE pipe);
};

void SimulatedHost::Impl::ServeInstance(Board& b)
{
    HANDLE connected = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    bool first = true;
    HANDLE ends[] = {stop, b.unplugged};
    while (WaitForMultipleObjects(2, ends, FALSE, 0) == WAIT_TIMEOUT) {
        HANDLE pipe = NewPipe(b.path);
        if (first) {
            first = false;
            ++created;
        }
        if (pipe == INVALID_HANDLE_VALUE) {
            std::printf("simulated host: cannot create %s (error %lu)\n", b.path.c_str(), GetLastError());
            break;
        }
        OVERLAPPED o = {};
        o.hEvent = connected;
        bool ok = ConnectNamedPipe(pipe, &o);
        DWORD error = ok ? 0 : GetLastError();
        if (error == ERROR_IO_PENDING) {
            HANDLE waits[] = {connected, stop, b.unplugged};
            DWORD n;
            if (WaitForMultipleObjects(3, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
                ok = GetOverlappedResult(pipe, &o, &n, FALSE);
                error = ok ? 0 : GetLastError();
            } else {
                Finish(pipe, o, true);
            }
        }
        ok = ok || error == ERROR_PIPE_CONNECTED;
        // A client that came and went before the connection was taken up was
        // still a client (ERROR_NO_DATA).
        if (ok || error == ERROR_NO_DATA) {
            if (ok)
                ++b.connections;
            ++b.accepted;
        }
        if (ok) {
            ServeClient(b, pipe);
            --b.connections;
        }
        CloseHandle(pipe);
    }
    CloseHandle(connected);
    --b.instances;
}

// Serves one client until it goes, the host stops, or the board is
// unplugged: its output reports go to the outbox, and whatever the outbox
// has due goes to it, one message at a time.
void SimulatedHost::Impl::ServeClient(Board& b, HANDLE pipe)
{
    OVERLAPPED rd = {}, wr = {};
    rd.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    wr.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    uint8_t in[zor::kReportSize];
    uint8_t out[zor::kReportSize];  // the message being written
    std::optional<Outbox> outbox;
    Client self;
    {
        std::lock_guard<std::mutex> guard(b.lock);
        outbox.emplace(b.firmware, b.config.board, Clock::now());
        b.clients.push_back(&self);
    }
    bool reading = false, writing = false, alive = true;
    // A client that has gone may have left reports to read: a failed write
    // ends the writing, and the reads go on until the pipe's end.
    bool closing = false;
    while (alive) {
        if (!reading) {
            if (!ReadFile(pipe, in, sizeof in, nullptr, &rd) && GetLastError() != ERROR_IO_PENDING &&
                GetLastError() != ERROR_MORE_DATA)
                break;
            reading = true;
        }
        Clock::time_point wakeAt = Clock::time_point::max();
        if (!writing && !closing) {
            std::lock_guard<std::mutex> guard(b.lock);
            Clock::time_point now = Clock::now();
            if (outbox->unplugDue()) {
                SetEvent(b.unplugged);
                break;
            }
            bool copy = !self.copies.empty();
            if (std::optional<Outgoing> r = copy ? self.copies.front() : outbox->due(now)) {
                out[0] = r->report.reportId;
                out[1] = r->report.command;
                out[2] = r->report.value;
                DWORD length = r->cut ? zor::kReportSize - 1 : zor::kReportSize;
                if (!WriteFile(pipe, out, length, nullptr, &wr) && GetLastError() != ERROR_IO_PENDING) {
                    closing = true;
                } else {
                    writing = self.writing = true;
                    if (copy)
                        self.copies.pop_front();
                    else
                        outbox->sent(now);
                    b.sent.push_back(length);
                }
            }
            wakeAt = writing ? Clock::time_point::max() : outbox->nextTick();
        }
        HANDLE waits[] = {stop, b.unplugged, self.wake, rd.hEvent, wr.hEvent};
        DWORD woke = WaitForMultipleObjects(writing ? 5 : 4, waits, FALSE, MillisecondsUntil(wakeAt));
        if (woke == WAIT_OBJECT_0 || woke == WAIT_OBJECT_0 + 1)
            break;
        DWORD n = 0;
        if (HasOverlappedIoCompleted(&rd)) {
            reading = false;
            bool ok = GetOverlappedResult(pipe, &rd, &n, FALSE);
            if (ok && n == zor::kReportSize) {
                std::lock_guard<std::mutex> guard(b.lock);
                outbox->receive(OutputReport{in[0], in[1], in[2]});
                if (zor::IsReadRequest(in[1]) && !b.config.board.silent) {
                    for (Client* other : b.clients) {
                        // A client whose queue is full (a write waits for
                        // room) loses it, as with a full HID queue: nothing
                        // old piles up behind the pipe.
                        if (other == &self || other->writing)
                            continue;
                        other->copies.push_back(Outgoing{b.firmware.latest(), b.config.board.cutReports});
                        SetEvent(other->wake);
                    }
                }
            } else if (!ok && GetLastError() != ERROR_MORE_DATA) {
                alive = false;  // the client has gone
            }
            // A malformed report (not 3 bytes) is not a report: dropped.
        }
        if (writing && HasOverlappedIoCompleted(&wr)) {
            std::lock_guard<std::mutex> guard(b.lock);
            writing = self.writing = false;
            if (!GetOverlappedResult(pipe, &wr, &n, FALSE))
                closing = true;
        }
    }
    Finish(pipe, rd, reading);
    Finish(pipe, wr, writing);
    CloseHandle(rd.hEvent);
    CloseHandle(wr.hEvent);
    std::lock_guard<std::mutex> guard(b.lock);
    outbox.reset();
    b.clients.erase(std::find(b.clients.begin(), b.clients.end(), &self));
}

// Pins that change and unplugs at given times are played out by the Linux
// host only.
bool SimulatedHost::Offers(const Interface& i)
{
    return i.present && i.usb && i.board.changes.empty() && i.board.unplugAt.count() < 0;
}

SimulatedHost::SimulatedHost(const Layout& layout) : impl_(std::make_unique<Impl>())
{
    if (!Offers(layout))
        throw std::runtime_error("the Windows host cannot lay out one of these interfaces");
    int serial = ++gHostSerial;
    for (size_t index = 0; index < layout.size(); ++index) {
        auto b = std::make_unique<Impl::Board>();
        b->config = layout[index];
        for (const PinLevel& p : b->config.board.pins)
            b->firmware.drive(p.port, p.bit, p.level);
        char path[MAX_PATH + 64];
        if (b->config.opens) {
            // Shaped as a HID interface's path, in lower case as Wine's and
            // Windows' are (Wine's also names the USB interface, mi_00); the
            // instance part is made unique, since every interface is a pipe
            // of one namespace.
            const Identity& id = b->config.identity;
            std::snprintf(path, sizeof path,
                          "\\\\.\\pipe\\hid#vid_%04x&pid_%04x&mi_00#%lu&%d&0&%04zu#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                          id.vendor, id.product, GetCurrentProcessId(), serial, index);
        } else {
            char folder[MAX_PATH];
            DWORD n = GetTempPathA(sizeof folder, folder);
            if (n == 0 || n >= sizeof folder)
                throw std::runtime_error("no folder for temporary files");
            std::snprintf(path, sizeof path, "%ssimboard-%lu-%d-%zu-held", folder, GetCurrentProcessId(), serial,
                          index);
            HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                throw std::runtime_error(std::string("cannot hold ") + path);
            impl_->held.push_back(file);
        }
        b->path = path;
        const Identity& id = b->config.identity;
        char entry[200];
        std::snprintf(entry, sizeof entry, "%s%s,%04X,%04X,%04X%s%s", index ? ";" : "", path, id.vendor, id.product,
                      id.version, b->config.identityReadable ? "" : ",noattr",
                      b->config.pathFetchable ? "" : ",nopath");
        impl_->table += entry;
        if (b->config.detailSize >= 0)
            impl_->table += ",size=" + std::to_string(b->config.detailSize);
        impl_->boards.push_back(std::move(b));
    }
    for (auto& b : impl_->boards) {
        if (!b->config.opens)
            continue;
        Impl::Board* board = b.get();
        board->instances = kInstances;
        for (DWORD k = 0; k < kInstances; ++k)
            impl_->threads.emplace_back([this, board] { impl_->ServeInstance(*board); });
    }
    // Every instance exists before a client may look for it.
    WaitUntil(std::chrono::seconds(10), [this] { return impl_->created == (int)impl_->threads.size(); });
    SimboardStandinConfigure(impl_->table.c_str());
}

SimulatedHost::~SimulatedHost() = default;

size_t SimulatedHost::size() const { return impl_->boards.size(); }

std::string SimulatedHost::path(size_t index) const { return impl_->board(index).path; }

const std::string& SimulatedHost::table() const { return impl_->table; }

void SimulatedHost::drive(size_t index, int port, int bit, bool level)
{
    Impl::Board& b = impl_->board(index);
    std::lock_guard<std::mutex> guard(b.lock);
    b.firmware.drive(port, bit, level);
}

std::vector<OutputReport> SimulatedHost::received(size_t index) const
{
    const Impl::Board& b = impl_->board(index);
    std::lock_guard<std::mutex> guard(b.lock);
    return b.firmware.received();
}

bool SimulatedHost::waitReceived(size_t index, size_t count, std::chrono::milliseconds timeout) const
{
    return WaitUntil(timeout, [&] { return received(index).size() >= count; });
}

uint64_t SimulatedHost::sent(size_t index) const
{
    const Impl::Board& b = impl_->board(index);
    std::lock_guard<std::mutex> guard(b.lock);
    return b.sent.size();
}

int SimulatedHost::unread(size_t index, intptr_t handle) const
{
    // A message write is queued whole in the pipe even while it waits for
    // room, so the bytes waiting are always a tail of the messages written.
    DWORD waiting = 0;
    if (!PeekNamedPipe(reinterpret_cast<HANDLE>(handle), nullptr, 0, nullptr, &waiting, nullptr))
        return -1;
    const Impl::Board& b = impl_->board(index);
    std::lock_guard<std::mutex> guard(b.lock);
    int count = 0;
    DWORD bytes = 0;
    for (auto m = b.sent.rbegin(); m != b.sent.rend() && bytes < waiting; ++m, ++count)
        bytes += *m;
    return bytes == waiting ? count : -1;
}

void SimulatedHost::unplug(size_t index)
{
    Impl::Board& b = impl_->board(index);
    SetEvent(b.unplugged);
    // Every instance closes its end, a client's open it has not taken up yet
    // included, and is not made again.
    WaitUntil(std::chrono::seconds(10), [&] { return b.instances == 0; });
}

int SimulatedHost::openCount(size_t index) const { return impl_->board(index).connections; }

bool SimulatedHost::waitOpenCount(size_t index, int count, std::chrono::milliseconds timeout) const
{
    return WaitUntil(timeout, [&] { return openCount(index) == count; });
}

int SimulatedHost::opens(size_t index) const { return impl_->board(index).accepted; }

bool SimulatedHost::waitOpens(size_t index, int count, std::chrono::milliseconds timeout) const
{
    return WaitUntil(timeout, [&] { return opens(index) == count; });
}

}  // namespace simboard
