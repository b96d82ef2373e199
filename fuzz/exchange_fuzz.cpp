// SPDX-License-Identifier: MIT
// The read exchange against a scripted host (host.h): any stream of
// reports, failures, silences and hang-ups, with the clock moving as the
// script says, checked against what every exchange must hold whatever the
// board does.
//
// Input: flags, port, bit, deadline (ms from the start), then events of one
// byte each, kind in the low 2 bits (report, failed, silent, ended) and the
// milliseconds it takes in the rest; a report is followed by its command
// and value bytes. Past its end the script goes on as it ended, as a board
// repeats its latest report.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host.h"
#include "zor/core.h"
#include "zoriolib.h"

namespace {

using zor::InputReport;
using zor::OutputReport;
using zor::ReadOutcome;
using zor::host::ReadResult;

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
    int64_t endedAt;      // the clock when the call returned
};

struct Host {
    std::vector<Event> events;
    size_t next = 0;
    int64_t now = 0;
    bool writeFails = false;
    std::vector<Call> calls;

    void Rewind()
    {
        next = 0;
        now = 1000;
        calls.clear();
    }
} gHost;

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "exchange invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

namespace zor::host {

bool Init() { return true; }
void ListInterfaces(uint32_t, IndexSet&) {}
Examined Examine(uint32_t index, const Identity&, Purpose)
{
    Examined e;
    e.index = index;
    return e;
}
void Close(intptr_t) {}
int64_t NowMs() { return gHost.now; }

// Nothing is ever queued ahead of an exchange here: the script is what the
// board sends from its start.
void Drop(intptr_t) {}

bool Write(intptr_t, const OutputReport& report)
{
    gHost.calls.push_back(Call{true, ReadResult::Failed, {}, report, gHost.now});
    return !gHost.writeFails;
}

ReadResult Read(intptr_t, InputReport& report, Deadline)
{
    Event e{ReadResult::Silent, 0, 0, 0};
    if (!gHost.events.empty())
        e = gHost.events[gHost.next < gHost.events.size() ? gHost.next : gHost.events.size() - 1];
    ++gHost.next;
    gHost.now += e.takesMs;
    if (e.result == ReadResult::Report)
        report = InputReport{0, e.command, e.value};
    gHost.calls.push_back(Call{false, e.result, report, {}, gHost.now});
    return e.result;
}

}  // namespace zor::host

namespace {

// Checks the calls of one exchange on an open record and returns the
// outcome they must give.
ReadOutcome Expected(uint8_t port, uint8_t bit, zor::Deadline deadline)
{
    const std::vector<Call>& calls = gHost.calls;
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
        if (deadline != zor::kNoDeadline && c.endedAt >= deadline) {
            Check(last, "nothing is read past the deadline");
            return ReadOutcome::NoAnswer;
        }
    }
    Check(reads == static_cast<size_t>(zor::kReadPollLimit), "the exchange gives up only after 1024 reads");
    return ReadOutcome::NoAnswer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint8_t flags = data[0];
    const uint8_t port = data[1];
    const uint8_t bit = data[2];
    const bool closed = (flags & 0x03) == 0x03;
    const bool hasDeadline = flags & 0x04;
    gHost.writeFails = flags & 0x08;
    gHost.events.clear();
    for (size_t at = 4; at < size;) {
        const uint8_t b = data[at++];
        Event e{static_cast<ReadResult>(b & 0x03), static_cast<uint8_t>(b >> 2), 0, 0};
        if (e.result == ReadResult::Report) {
            e.command = at < size ? data[at++] : 0;
            e.value = at < size ? data[at++] : 0;
        }
        gHost.events.push_back(e);
    }

    static char detail[8];
    ZorDevice record{3, closed ? nullptr : detail, 0};

    gHost.Rewind();
    const zor::Deadline deadline = hasDeadline ? gHost.now + data[3] : zor::kNoDeadline;
    const ReadOutcome outcome = zor::ReadPin(record, port, bit, deadline);
    if (closed) {
        Check(gHost.calls.empty(), "a closed record is neither read nor written");
        Check(outcome == ReadOutcome::Ended, "a closed record gives Ended");
    } else {
        Check(outcome == Expected(port, bit, deadline), "the outcome is the one its reports give");
    }

    // The exported call on the same script: 0 or 1, and 1 only from an
    // answer with a nonzero value.
    gHost.Rewind();
    const uint8_t value = ReadDataBit(&record, port, bit);
    Check(value == 0 || value == 1, "ReadDataBit gives 0 or 1");
    Check(!closed || gHost.calls.empty(), "a closed record is neither read nor written");
    Check(value == (!closed && Expected(port, bit, zor::kNoDeadline) == ReadOutcome::High),
          "ReadDataBit gives 1 exactly for an answer with a nonzero value");
    return 0;
}
