// SPDX-License-Identifier: MIT
// The read exchanges against a scripted host (host.h), checked against what
// every exchange must hold whatever the board does.
//
// Input: flags, port, bit, deadline (ms from the start), then what the two
// halves read from the rest.
//
// The classic read (ReadPin, ReadDataBit) meets any stream: events of one
// byte each, kind in the low 2 bits (report, failed, silent, ended) and the
// milliseconds it takes in the rest; a report is followed by its command
// and value bytes. Past its end the script goes on as it ended, as a board
// repeats its latest report.
//
// The fresh exchange (Exchange) meets a board: what it repeats at first (a
// command byte), the pin's level and how many reports wait to be dropped
// (one byte), the last of those when a full queue may have lost newer ones,
// then events of one byte each, kind in the low 3 bits (repeat the latest
// report, answer the oldest request not yet answered, a failed read,
// silence, hang-up, another reader's answer echoing the latest request but
// carrying pins outside its mask) and the milliseconds it takes in the
// rest. Only answers to the exchange's own requests carry the pin's level;
// every report from before them carries the opposite, so a value taken from
// one shows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

#include "host.h"
#include "zor/core.h"
#include "zoriolib.h"

namespace {

using zor::InputReport;
using zor::Io;
using zor::OutputReport;
using zor::ReadOutcome;
using zor::host::ReadResult;

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "exchange invariant broken: %s\n", what);
        std::abort();
    }
}

// ---- The classic read's stream

struct Event {
    ReadResult result;
    uint8_t takesMs;
    uint8_t command;
    uint8_t value;
};

// One call the exchange made on the host.
struct Call {
    bool isWrite;
    ReadResult result;    // a read's
    InputReport report;   // what a read left in the buffer
    OutputReport written; // a write's
};

struct Stream {
    std::vector<Event> events;
    size_t next = 0;
    std::vector<Call> calls;
};

// ---- The fresh exchange's board

enum class Kind : uint8_t { Repeat, Answer, Failed, Silence, Ended, Foreign };

struct Step {
    Kind kind;
    uint8_t takesMs;
};

struct Delivered {
    InputReport report;
    bool ours;     // an answer to one of the exchange's requests, or a repeat of one
    int answers;   // the index of the request it answers, or -1
};

struct Board {
    InputReport latest;     // what it repeats
    bool latestOurs = false;
    bool level = false;     // the pin's
    uint8_t mask = 0;       // the pin's bit
    uint32_t queued = 0;    // waiting to be dropped
    InputReport queuedLast;
    bool dropEnds = false;
    std::vector<Step> steps;
    size_t next = 0;
    std::deque<size_t> requests;        // written, not yet answered, by index
    std::vector<OutputReport> written;
    std::vector<Delivered> delivered;
    bool ended = false;
    bool silentAtDeadline = false;
};

enum class Mode { Classic, Fresh } gMode;
struct {
    Stream stream;
    Board board;
    int64_t now = 0;
    bool writeFails = false;
    zor::Deadline deadline = zor::kNoDeadline;
} gHost;

ReadResult StreamRead(InputReport& report)
{
    Stream& s = gHost.stream;
    Event e{ReadResult::Silent, 0, 0, 0};
    if (!s.events.empty())
        e = s.events[s.next < s.events.size() ? s.next : s.events.size() - 1];
    ++s.next;
    gHost.now += e.takesMs;
    if (e.result == ReadResult::Report)
        report = InputReport{0, e.command, e.value};
    s.calls.push_back(Call{false, e.result, report, {}});
    return e.result;
}

ReadResult BoardRead(InputReport& report, zor::Deadline deadline)
{
    Board& b = gHost.board;
    for (;;) {
        if (b.ended)
            return ReadResult::Ended;
        Step step{Kind::Silence, 1};
        if (b.next < b.steps.size())
            step = b.steps[b.next++];
        else if (!b.requests.empty())
            step = Step{Kind::Answer, 1};  // past the script a board answers what is pending
        else if (deadline == zor::kNoDeadline)
            step = Step{Kind::Ended, 0};   // rather than repeat forever
        gHost.now += step.takesMs;
        switch (step.kind) {
        case Kind::Answer:
            if (!b.requests.empty()) {
                const size_t request = b.requests.front();
                b.requests.pop_front();
                b.latest = InputReport{0, b.written[request].command, static_cast<uint8_t>(b.level ? b.mask : 0x00)};
                b.latestOurs = true;
                b.delivered.push_back(Delivered{b.latest, true, static_cast<int>(request)});
                report = b.latest;
                return ReadResult::Report;
            }
            [[fallthrough]];
        case Kind::Repeat:
            b.delivered.push_back(Delivered{b.latest, b.latestOurs, -1});
            report = b.latest;
            return ReadResult::Report;
        case Kind::Failed:
            return ReadResult::Failed;
        case Kind::Ended:
            b.ended = true;
            return ReadResult::Ended;
        case Kind::Foreign:
            // The answer to a request another reader left behind.
            b.latest = InputReport{0, b.written.empty() ? b.latest.command : b.written.back().command,
                                   static_cast<uint8_t>(~b.mask | (b.level ? 0 : b.mask))};
            b.latestOurs = false;
            b.delivered.push_back(Delivered{b.latest, false, -1});
            report = b.latest;
            return ReadResult::Report;
        case Kind::Silence:
            // A host read waits until something comes or the deadline passes.
            if (gHost.now >= deadline) {
                b.silentAtDeadline = true;
                return ReadResult::Silent;
            }
            break;
        }
    }
}

}  // namespace

namespace zor {

int gSystemError;
void SetSystemError(int error) { gSystemError = error; }
int SystemError() { return gSystemError; }

}  // namespace zor

namespace zor::host {

bool Init() { return true; }
void ListInterfaces(uint32_t, IndexSet&) {}
Examined Examine(uint32_t index, const Identity&)
{
    Examined e;
    e.index = index;
    return e;
}
bool Enumerate(void (*)(void*, const Listed&), void*) { return true; }
int Open(const char*, Io, intptr_t&) { return 2; }
void Close(intptr_t) {}
int OpenError(int) { return ZOR_ERROR_IO; }
bool CanonicalPath(const char*, char*, size_t) { return false; }
bool SamePath(const char*, const char*) { return false; }
int64_t NowMs() { return gHost.now; }
void SleepMs(uint32_t milliseconds) { gHost.now += milliseconds; }
void ThreadLock::Init() {}
void ThreadLock::Destroy() {}
bool ThreadLock::Lock(Deadline) { return true; }
void ThreadLock::Unlock() {}
intptr_t OpenLock(intptr_t handle, const char*) { return handle; }
int TakeLock(intptr_t, Deadline) { return 0; }
void ReleaseLock(intptr_t) {}
void CloseLock(intptr_t) {}
int LastSystemError() { return 0; }

int Write(Io, intptr_t, const OutputReport& report, Deadline)
{
    if (gMode == Mode::Classic) {
        gHost.stream.calls.push_back(Call{true, ReadResult::Failed, {}, report});
    } else {
        gHost.board.written.push_back(report);
        if (!gHost.writeFails)
            gHost.board.requests.push_back(gHost.board.written.size() - 1);
    }
    return gHost.writeFails ? ZOR_ERROR_IO : 0;
}

ReadResult Read(Io, intptr_t, InputReport& report, Deadline deadline)
{
    return gMode == Mode::Classic ? StreamRead(report) : BoardRead(report, deadline);
}

// What waits before the exchange, once: a second drop finds what came since.
void Drop(Io, intptr_t, Dropped& dropped)
{
    Board& b = gHost.board;
    dropped.ended = dropped.ended || b.dropEnds;
    for (uint32_t i = 0; i < b.queued; ++i)
        dropped.took(i + 1 == b.queued ? b.queuedLast : b.latest);
    b.queued = 0;
}

}  // namespace zor::host

namespace {

// Checks the calls of one classic exchange on an open record and returns
// the outcome they must give.
ReadOutcome Expected(uint8_t port, uint8_t bit)
{
    const std::vector<Call>& calls = gHost.stream.calls;
    size_t write = 0;
    int writes = 0;
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].isWrite) {
            write = i;
            ++writes;
        }
    Check(writes == 1, "exactly one write");
    Check(write <= 1, "at most one read before the request");

    const OutputReport& request = calls[write].written;
    const uint8_t opcode = request.command & 0x0F;
    Check(request.reportId == 0, "the request's report id is 0");
    Check(opcode == 6 || opcode == 7, "the request's opcode is 6 or 7");
    Check(request.command >> 4 == (port & 0x0F), "the request names the port");
    Check(request.argument == static_cast<uint8_t>(1u << (bit & 31u)), "the request's argument is the mask");
    if (write == 1 && calls[0].result == ReadResult::Report) {
        const uint8_t before = calls[0].report.command;
        Check(request.command != before, "the request differs from the report before it");
        Check((opcode == 7) == ((before & 0x0F) == 6), "opcode 7 exactly after a report with opcode 6");
    }

    const size_t reads = calls.size() - write - 1;
    Check(reads <= static_cast<size_t>(zor::kReadPollLimit), "at most 1024 reads after the request");
    for (size_t i = write + 1; i < calls.size(); ++i) {
        const Call& c = calls[i];
        const bool last = i + 1 == calls.size();
        if (c.result == ReadResult::Report && c.report.command == request.command) {
            Check(last, "nothing is read after the answer");
            return c.report.value != 0 ? ReadOutcome::High : ReadOutcome::Low;
        }
        if (c.result == ReadResult::Silent) {
            Check(last, "nothing is read after a silence");
            return ReadOutcome::NoAnswer;
        }
        if (c.result == ReadResult::Ended) {
            Check(last, "nothing is read after a hang-up");
            return ReadOutcome::Ended;
        }
    }
    Check(reads == static_cast<size_t>(zor::kReadPollLimit), "the exchange gives up only after 1024 reads");
    return ReadOutcome::NoAnswer;
}

void Classic(const uint8_t* data, size_t size, uint8_t port, uint8_t bit, bool closed)
{
    gMode = Mode::Classic;
    Stream& s = gHost.stream;
    s.events.clear();
    for (size_t at = 4; at < size;) {
        const uint8_t b = data[at++];
        Event e{static_cast<ReadResult>(b & 0x03), static_cast<uint8_t>(b >> 2), 0, 0};
        if (e.result == ReadResult::Report) {
            e.command = at < size ? data[at++] : 0;
            e.value = at < size ? data[at++] : 0;
        }
        s.events.push_back(e);
    }

    static char detail[8];
    ZorDevice record{3, closed ? nullptr : detail, 0};
    for (int round = 0; round < 2; ++round) {
        s.next = 0;
        s.calls.clear();
        gHost.now = 1000;
        if (round == 0) {
            const ReadOutcome outcome = zor::ReadPin(record, port, bit);
            if (closed) {
                Check(s.calls.empty(), "a closed record is neither read nor written");
                Check(outcome == ReadOutcome::Ended, "a closed record gives Ended");
            } else {
                Check(outcome == Expected(port, bit), "the outcome is the one its reports give");
            }
        } else {
            // The exported call on the same script: 0 or 1, and 1 only from
            // an answer with a nonzero value.
            const uint8_t value = ReadDataBit(&record, port, bit);
            Check(value == 0 || value == 1, "ReadDataBit gives 0 or 1");
            Check(!closed || s.calls.empty(), "a closed record is neither read nor written");
            Check(value == (!closed && Expected(port, bit) == ReadOutcome::High),
                  "ReadDataBit gives 1 exactly for an answer with a nonzero value");
        }
    }
}

void Fresh(const uint8_t* data, size_t size, uint8_t port, uint8_t bit, bool hasDeadline, uint8_t deadlineMs,
           bool dropEnds, bool known)
{
    gMode = Mode::Fresh;
    if (size < 6)
        return;
    port &= 0x0F;
    bit &= 0x07;
    Board& b = gHost.board;
    b = Board{};
    b.level = data[5] & 1;
    b.mask = zor::Mask(bit);
    // What the board repeats from before: the pin's opposite, whatever it echoes.
    b.latest = InputReport{0, data[4], static_cast<uint8_t>(b.level ? 0x00 : b.mask)};
    b.queued = (data[5] >> 1) % 48;
    b.dropEnds = dropEnds;
    size_t at = 6;
    // A queue that filled up may end with an older report than the latest.
    b.queuedLast = b.latest;
    if (b.queued >= zor::kTrustedDrop && at < size)
        b.queuedLast = InputReport{0, data[at++], b.latest.value};
    for (; at < size; ++at)
        b.steps.push_back(Step{static_cast<Kind>((data[at] & 0x07) % 6), static_cast<uint8_t>(data[at] >> 3)});

    const uint32_t queued = b.queued;
    gHost.now = 1000;
    const zor::Deadline deadline = hasDeadline ? gHost.now + deadlineMs : zor::kNoDeadline;
    // What the board repeats is known after an exchange under the same hold
    // of the lock, and then is what it repeats.
    zor::Channel channel{3, Io::Exchange, data[4], known, known};
    const int result = zor::Exchange(channel, port, bit, deadline);

    Check(b.written.size() <= 2, "at most two requests");
    for (const OutputReport& r : b.written) {
        Check(r.reportId == 0 && zor::IsReadRequest(r.command), "each request is a read request");
        Check(zor::PortOf(r.command) == port && r.argument == zor::Mask(bit), "each request names the pin");
    }
    if (b.written.size() == 2)
        Check(b.written[0].command != b.written[1].command, "the second request has the other opcode");
    // Unless what the board repeats is known and the queue was too full to
    // tell it better.
    if (queued > 0 && !b.written.empty() && (!known || queued < zor::kTrustedDrop))
        Check(b.written[0].command != b.queuedLast.command, "the request differs from the last report dropped");
    if (dropEnds) {
        Check(result == ZOR_ERROR_GONE && b.written.empty(), "a board gone while dropping is gone, asked nothing");
        return;
    }
    Check(!b.written.empty(), "a request is sent");
    if (result == 0 || result == 1) {
        Check(!b.delivered.empty() && b.delivered.back().ours,
              "a value comes only from an answer to this exchange's own request");
        Check(result == (b.level ? 1 : 0), "the value is the pin's");
    } else if (result == ZOR_ERROR_NO_ANSWER) {
        Check(hasDeadline && gHost.now >= deadline, "no answer only once the deadline has passed");
        for (const Delivered& d : b.delivered)
            Check(d.answers != static_cast<int>(b.written.size()) - 1,
                  "an answer to the latest request ends the exchange with its value");
    } else if (result == ZOR_ERROR_GONE) {
        Check(b.ended, "gone only when the board hung up");
    } else if (result == ZOR_ERROR_IO) {
        Check(gHost.writeFails || b.steps.size() >= static_cast<size_t>(zor::kReadPollLimit),
              "an I/O error only from a failed write or reads that keep failing");
    } else {
        Check(false, "the result is a value, no answer, gone or an I/O error");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint8_t flags = data[0];
    const uint8_t port = data[1];
    const uint8_t bit = data[2];
    gHost.writeFails = flags & 0x08;
    Classic(data, size, port, bit, (flags & 0x03) == 0x03);
    Fresh(data, size, port, bit, flags & 0x04, data[3], flags & 0x10, flags & 0x20);
    return 0;
}
