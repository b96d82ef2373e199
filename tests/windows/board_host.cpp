/*
 * Serves each simulated interface as a message-mode named pipe in this process and records what
 * each board receives and writes, for tests to inspect. The constructor builds one Interface
 * record per entry and the table string describing them, then starts kInstances threads per
 * openable interface and waits until each has tried to create its pipe. Each thread loops in
 * serveInstance: it creates an instance, waits for a client or stop_, hands the client to
 * serveClient, then closes and starts again. serveClient keeps one read and at most one write in
 * flight, feeds output reports to the firmware model under the interface lock, and writes either
 * the firmware's latest report every kCadence or the scripted messages. The query and wait methods
 * read the counters and logs these threads update, and the destructor signals stop_ and joins
 * every thread.
 */
#include "board_host.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>

namespace zorwin {
namespace {

// Instances per interface, so that reopening while the previous client's
// instance is still being recycled never meets ERROR_PIPE_BUSY.
constexpr DWORD kInstances = 3;
// Reports the pipe holds for a client that is not reading, like the HID
// driver's input queue; a client then reads older reports first.
constexpr DWORD kQueuedReports = 32;
// Least gap between unscripted writes of the firmware's latest report; serveClient's wait also
// times out after 1 ms so a write falls due promptly.
constexpr auto kCadence = std::chrono::milliseconds(1);

// Counts hosts made in this process, so pipe names from successive hosts differ: the second host's
// interface at index 2 gets "zorwin-<pid>-2-2".
std::atomic<int> gHostSerial{0};

// One pipe message is the report's three fields in report id, command, value order.
Message Bytes(const InputReport &r) { return {r.reportId, r.command, r.value}; }

// Each call adds one instance of the named pipe, up to kInstances in all, with in and out buffers
// of kQueuedReports whole reports. It gives INVALID_HANDLE_VALUE on failure, which serveInstance
// checks. The overlapped flag lets connects, reads and writes be waited on together with stop_.
HANDLE NewPipe(const std::string &path)
{
    return CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, kInstances,
                            kQueuedReports * zor::kReportSize, kQueuedReports * zor::kReportSize, 0, nullptr);
}

// Ends an overlapped operation that may still be pending, so its buffer and
// event can go.
void Finish(HANDLE pipe, OVERLAPPED &o, bool pending)
{
    // With no operation in flight there is nothing to cancel or wait for.
    if (!pending)
        return;
    DWORD n;
    // Cancelling and then waiting with bWait TRUE means the system is done with the OVERLAPPED and
    // its buffer before the caller frees them. Whether the operation ended by completing or by
    // being cancelled, the result is ignored.
    CancelIoEx(pipe, &o);
    GetOverlappedResult(pipe, &o, &n, TRUE);
}

// Polls `done` about once a millisecond and gives true as soon as it holds, or false once the
// deadline has passed with it still false. With 0 seconds it checks once and then gives up within
// about a millisecond.
bool WaitUntil(double seconds, const std::function<bool()> &done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        Sleep(1);
    }
    return true;
}

}  // namespace

// State shared by the serving threads of one interface and the test thread. firmware and sent are
// guarded by lock, and the counters are atomics read without it. config and path are set before
// any thread starts and are only read afterwards.
struct BoardHost::Interface {
    SimulatedInterface config;
    std::string path;
    // Mutable so that the const queries received and sent can take it.
    mutable std::mutex lock;
    simboard::Firmware firmware;
    // Every message written to any client of this interface, in write order; unread relies on the
    // newest of these being what is still in a client's pipe.
    std::vector<Message> sent;
    // Raised before serveClient and lowered after it, so it counts clients being served now.
    std::atomic<int> connections{0};
    // Counts every client taken up, including one that came and went before its connection was
    // taken up.
    std::atomic<int> accepted{0};
};

// stop_ is manual-reset, so one SetEvent wakes every serving thread and stays signaled for them
// all.
BoardHost::BoardHost(const std::vector<SimulatedInterface> &interfaces) : stop_(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
    int serial = ++gHostSerial;
    for (size_t index = 0; index < interfaces.size(); ++index) {
        auto i = std::make_unique<Interface>();
        i->config = interfaces[index];
        char path[128];
        // An unopenable interface gets an "-absent" suffix, so its path names a pipe no thread
        // creates; with pid 100, serial 1 and index 0 that is "\\.\pipe\zorwin-100-1-0-absent".
        std::snprintf(path, sizeof path, "\\\\.\\pipe\\zorwin-%lu-%d-%zu%s", GetCurrentProcessId(), serial, index,
                      i->config.opens ? "" : "-absent");
        i->path = path;
        char entry[200];
        // Entries are joined by ';'. Each holds the path and the vendor, product and version in
        // four hex digits, then ",noattr" and ",nopath" for the interfaces whose identity or path
        // cannot be had, so a default board ends in ",FF00,FF00,0001".
        std::snprintf(entry, sizeof entry, "%s%s,%04X,%04X,%04X%s%s", index ? ";" : "", path, i->config.vendor,
                      i->config.product, i->config.version, i->config.attributes ? "" : ",noattr",
                      i->config.pathFetch ? "" : ",nopath");
        table_ += entry;
        // Only a nonnegative detailSize is written; -1 leaves the entry with no size.
        if (i->config.detailSize >= 0)
            table_ += ",size=" + std::to_string(i->config.detailSize);
        // Pins are driven before any thread exists, so the lock is not needed yet.
        for (const Pin &p : i->config.high)
            i->firmware.drive(p.port, p.bit, true);
        interfaces_.push_back(std::move(i));
    }
    // Threads start only once interfaces_ is complete, because each lambda holds a reference to an
    // element of that vector, which must not grow afterwards.
    for (auto &i : interfaces_) {
        if (!i->config.opens)
            continue;
        // Several instances per interface, so that a client reopening while another instance is
        // being recycled finds one free.
        for (DWORD k = 0; k < kInstances; ++k)
            threads_.emplace_back([this, &i] { serveInstance(*i); });
    }
    // Every instance exists before a client may look for it.
    WaitUntil(10, [this] { return created_ == (int)threads_.size(); });
}

// Setting stop_ ends every serveInstance loop, whether it is at the loop test, the connect wait or
// the wait inside serveClient. Joining before stop_ is closed keeps the handle valid for all the
// threads.
BoardHost::~BoardHost()
{
    SetEvent(stop_);
    for (std::thread &t : threads_)
        t.join();
    CloseHandle(stop_);
}

// at() throws std::out_of_range for an index past the interfaces, as in every accessor here.
std::string BoardHost::path(size_t index) const { return interfaces_.at(index)->path; }

// Locked because serveClient reads firmware.latest and calls firmware.receive on other threads.
void BoardHost::drive(size_t index, int port, int bit, bool level)
{
    Interface &i = *interfaces_.at(index);
    std::lock_guard<std::mutex> guard(i.lock);
    i.firmware.drive(port, bit, level);
}

// Gives a copy taken under the lock, so the caller can inspect it while serving goes on.
std::vector<OutputReport> BoardHost::received(size_t index) const
{
    const Interface &i = *interfaces_.at(index);
    std::lock_guard<std::mutex> guard(i.lock);
    return i.firmware.received();
}

// Copies the whole received list on each poll, and is true as soon as at least `count` reports are
// there.
bool BoardHost::waitReceived(size_t index, size_t count, double seconds) const
{
    return WaitUntil(seconds, [&] { return received(index).size() >= count; });
}

size_t BoardHost::sent(size_t index) const
{
    const Interface &i = *interfaces_.at(index);
    std::lock_guard<std::mutex> guard(i.lock);
    return i.sent.size();
}

bool BoardHost::waitSent(size_t index, size_t count, double seconds) const
{
    return WaitUntil(seconds, [&] { return sent(index) >= count; });
}

// Walks `sent` from the newest message backwards, summing sizes until they reach the bytes waiting
// in the client's pipe. With three 3-byte messages unread, waiting is 9, the sums run 3, 6, 9 and
// it gives 3. With 4 bytes waiting the sum jumps from 3 to 6, so it gives -1. With nothing waiting
// it gives 0, and a failing PeekNamedPipe also gives -1. `client` is the client's pipe handle
// carried as an integer.
int BoardHost::unread(size_t index, intptr_t client) const
{
    // A message write is queued whole in the pipe even while it waits for
    // room, so the bytes waiting are always a tail of the messages written.
    DWORD waiting = 0;
    if (!PeekNamedPipe((HANDLE)client, nullptr, 0, nullptr, &waiting, nullptr))
        return -1;
    const Interface &i = *interfaces_.at(index);
    std::lock_guard<std::mutex> guard(i.lock);
    int count = 0;
    DWORD bytes = 0;
    for (auto m = i.sent.rbegin(); m != i.sent.rend() && bytes < waiting; ++m, ++count)
        bytes += (DWORD)m->size();
    return bytes == waiting ? count : -1;
}

// Atomics read without the lock; the value can change right after it is read.
int BoardHost::connections(size_t index) const { return interfaces_.at(index)->connections; }
int BoardHost::accepted(size_t index) const { return interfaces_.at(index)->accepted; }

// Waits for exact equality, so a count that has already passed the target never satisfies it.
bool BoardHost::waitAccepted(size_t index, int count, double seconds) const
{
    return WaitUntil(seconds, [&] { return accepted(index) == count; });
}

bool BoardHost::waitConnections(size_t index, int count, double seconds) const
{
    return WaitUntil(seconds, [&] { return connections(index) == count; });
}

// True when, on one poll, no interface, openable or not, has a client connected.
bool BoardHost::waitAllClosed(double seconds) const
{
    return WaitUntil(seconds, [this] {
        for (auto &i : interfaces_)
            if (i->connections != 0)
                return false;
        return true;
    });
}

// The loop of one thread for one pipe instance. Each pass makes a fresh instance, serves one
// client on it, and closes it, which frees the slot for the next client.
void BoardHost::serveInstance(Interface &i)
{
    // One manual-reset event is reused by every connect in this thread.
    HANDLE connected = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    bool first = true;
    while (WaitForSingleObject(stop_, 0) == WAIT_TIMEOUT) {
        HANDLE pipe = NewPipe(i.path);
        // created_ counts threads that have made their first attempt, failed or not, so the
        // constructor's wait ends even when a creation fails.
        if (first) {
            first = false;
            ++created_;
        }
        // A failed creation ends this thread for good, with a message on stdout.
        if (pipe == INVALID_HANDLE_VALUE) {
            std::printf("board host: cannot create %s (error %lu)\n", i.path.c_str(), GetLastError());
            break;
        }
        OVERLAPPED o = {};
        o.hEvent = connected;
        // An overlapped connect so the wait can also watch stop_. It can end at once with
        // ERROR_PIPE_CONNECTED when a client opened between the create and the connect, or with
        // ERROR_NO_DATA when that client has already closed.
        bool ok = ConnectNamedPipe(pipe, &o);
        DWORD error = ok ? 0 : GetLastError();
        if (error == ERROR_IO_PENDING) {
            HANDLE waits[] = {connected, stop_};
            DWORD n;
            // WAIT_OBJECT_0 is the connect event. On stop_ the pending connect is cancelled and
            // waited out, error stays ERROR_IO_PENDING, nothing is counted, and the loop test then
            // sees stop_.
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
                ok = GetOverlappedResult(pipe, &o, &n, FALSE);
                error = ok ? 0 : GetLastError();
            } else {
                Finish(pipe, o, true);
            }
        }
        // A client already connected before the call counts as a success.
        ok = ok || error == ERROR_PIPE_CONNECTED;
        // A client that came and went before the connection was taken up was
        // still a client (ERROR_NO_DATA).
        if (ok || error == ERROR_NO_DATA) {
            if (ok)
                ++i.connections;
            ++i.accepted;
        }
        // connections stays raised for the whole of serveClient, which tests watch through
        // waitConnections.
        if (ok) {
            serveClient(i, pipe);
            --i.connections;
        }
        // The handle is closed however the client ended, and the next pass makes a new instance.
        CloseHandle(pipe);
    }
    CloseHandle(connected);
}

// Serves one client until it goes, the host stops, or the board drops the
// line. Reads its output reports into the firmware and sends input reports:
// the firmware's latest at a steady cadence, or the script.
void BoardHost::serveClient(Interface &i, HANDLE pipe)
{
    // Each direction has its own OVERLAPPED and manual-reset event, so a read and a write can be
    // in flight at once.
    OVERLAPPED rd = {}, wr = {};
    rd.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    wr.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Holds exactly one report; a longer message completes with ERROR_MORE_DATA.
    uint8_t in[zor::kReportSize];
    // `out` must stay unchanged while its write is pending, which is why a new message is taken
    // only when `writing` is false.
    Message out;  // the message being written
    // Each client gets its own copy of the opening messages, so every client of a scripted board
    // sees the same start.
    std::deque<Message> script(i.config.first.begin(), i.config.first.end());
    // Setting `alive` to false ends the loop after this pass, while `break` leaves at once; both
    // reach the cleanup below.
    bool reading = false, writing = false, alive = true;
    // Starting at now makes an unscripted board write on its first pass.
    auto due = std::chrono::steady_clock::now();
    while (alive) {
        if (!reading) {
            // A read is kept posted at all times. A read that completes at once still sets rd's
            // event, and it is handled below through HasOverlappedIoCompleted, as is one that ends
            // with ERROR_MORE_DATA.
            if (!ReadFile(pipe, in, sizeof in, nullptr, &rd) && GetLastError() != ERROR_IO_PENDING &&
                GetLastError() != ERROR_MORE_DATA)
                break;
            reading = true;
        }
        bool next = false;
        // At most one write is in flight. A scripted board writes its queued messages back to back
        // and writes nothing while the queue is empty; an unscripted board writes the firmware's
        // latest report once each kCadence.
        if (!writing && i.config.scripted && !script.empty()) {
            out = script.front();
            script.pop_front();
            next = true;
        } else if (!writing && !i.config.scripted && std::chrono::steady_clock::now() >= due) {
            std::lock_guard<std::mutex> guard(i.lock);
            out = Bytes(i.firmware.latest());
            due = std::chrono::steady_clock::now() + kCadence;
            next = true;
        }
        if (next) {
            // A message goes into `sent` only after WriteFile has queued it; a write that fails at
            // once ends the client unrecorded.
            if (!WriteFile(pipe, out.data(), (DWORD)out.size(), nullptr, &wr) && GetLastError() != ERROR_IO_PENDING)
                break;
            writing = true;
            std::lock_guard<std::mutex> guard(i.lock);
            i.sent.push_back(out);
        }
        HANDLE waits[] = {stop_, rd.hEvent, wr.hEvent};
        // Waits at most 1 ms so cadence writes stay on time, and watches the write event only
        // while a write is pending. stop_ breaks straight out to the cleanup, which cancels
        // whatever is pending.
        if (WaitForMultipleObjects(writing ? 3 : 2, waits, FALSE, 1) == WAIT_OBJECT_0)
            break;
        DWORD n = 0;
        // Checked by status rather than by the wait's result, since the wait may have returned for
        // the write event or on timeout.
        if (HasOverlappedIoCompleted(&rd)) {
            reading = false;
            bool ok = GetOverlappedResult(pipe, &rd, &n, FALSE);
            // Only a whole report reaches the firmware. A completed read of another size is
            // dropped, and so is one ending in ERROR_MORE_DATA, which leaves the client served.
            if (ok && n == zor::kReportSize) {
                OutputReport report = {in[0], in[1], in[2]};
                // With dropOnRead the first read request ends the client before the firmware sees
                // it, so the client's read gets no answer and its pipe closes.
                if (i.config.dropOnRead && zor::IsReadRequest(report.command)) {
                    alive = false;
                } else {
                    std::lock_guard<std::mutex> guard(i.lock);
                    // Only some reports give an answer. A scripted board queues beforeAnswer, then
                    // the answer twice, so a client sees the answer and one repeat.
                    std::optional<InputReport> answer = i.firmware.receive(report);
                    if (answer && i.config.scripted) {
                        script.insert(script.end(), i.config.beforeAnswer.begin(), i.config.beforeAnswer.end());
                        script.push_back(Bytes(*answer));
                        script.push_back(Bytes(*answer));
                    }
                }
            } else if (!ok && GetLastError() != ERROR_MORE_DATA) {
                alive = false;  // the client has gone
            }
            // A malformed report (not 3 bytes) is not a report: dropped.
        }
        // A failed write means the client's end is gone.
        if (writing && HasOverlappedIoCompleted(&wr)) {
            writing = false;
            if (!GetOverlappedResult(pipe, &wr, &n, FALSE))
                alive = false;
        }
    }
    // Pending operations are cancelled and waited out before their events are closed and `in` and
    // `out` leave scope.
    Finish(pipe, rd, reading);
    Finish(pipe, wr, writing);
    CloseHandle(rd.hEvent);
    CloseHandle(wr.hEvent);
}

}  // namespace zorwin
