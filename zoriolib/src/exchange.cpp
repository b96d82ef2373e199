// SPDX-License-Identifier: MIT
// The output commands and the read exchanges.
#include "host.h"
#include "zor/core.h"

namespace zor {

bool Send(const ZorDevice& record, const OutputReport& report)
{
    return IsOpen(record) && host::Write(Io::Classic, record.handle, report) == 0;
}

Deadline DeadlineIn(uint32_t milliseconds) { return host::NowMs() + milliseconds; }

ReadOutcome ReadPin(const ZorDevice& record, uint8_t port, uint8_t bit)
{
    if (!IsOpen(record))
        return ReadOutcome::Ended;
    const intptr_t handle = record.handle;
    InputReport received{0, 0, 0};
    // Whatever this first read gives, or leaves, only decides the opcode: a
    // failed or timed-out read still leads to the request.
    (void)host::Read(Io::Classic, handle, received, kNoDeadline);
    const OutputReport request = ReadRequest(received.command, port, bit);
    // A request that was not written gets no answer, which the reads below
    // find out; existing clients never had the write's result examined.
    (void)host::Write(Io::Classic, handle, request);
    for (int i = 0; i < kReadPollLimit; ++i) {
        switch (host::Read(Io::Classic, handle, received, kNoDeadline)) {
        case host::ReadResult::Report:
            if (received.command == request.command)
                return received.value != 0 ? ReadOutcome::High : ReadOutcome::Low;
            break;
        case host::ReadResult::Failed:
            break;
        case host::ReadResult::Silent:
            return ReadOutcome::NoAnswer;
        case host::ReadResult::Ended:
            return ReadOutcome::Ended;
        }
    }
    return ReadOutcome::NoAnswer;
}

// Each step rests on one fact: the board echoes a request's command byte in
// its answer and then repeats its latest report, so once a report that
// differs from a command byte has been seen, the next report echoing that
// byte answers a request sent since. Reports reach every handle in the
// order the board sent them, and under the board's lock no one else asks,
// so only this exchange's requests can change what the board repeats.
int Exchange(Channel& channel, uint8_t port, uint8_t bit, Deadline deadline)
{
    const bool known = channel.known;
    channel.known = false;
    host::Dropped dropped;
    host::Drop(channel.io, channel.handle, dropped);
    if (dropped.ended)
        return ZOR_ERROR_GONE;
    // What the board repeats changed since this handle last read: someone
    // else asked. Only a holder of the lock asks, and none holds it now, but
    // one may have left without its answer.
    const bool others =
        !known && dropped.count > 0 && (dropped.mixed || (channel.seen && dropped.first.command != channel.latest));
    if (others) {
        const int64_t left = deadline - host::NowMs();
        host::SleepMs(static_cast<uint32_t>(left < kSettleMs * 2 ? (left > 0 ? left / 2 : 0) : kSettleMs));
        host::Drop(channel.io, channel.handle, dropped);
        if (dropped.ended)
            return ZOR_ERROR_GONE;
    }
    if (dropped.count > 0)
        channel.seen = true;
    // A queue that never filled up ends with what the board repeats now; a
    // full one may have lost newer reports (Linux keeps the oldest).
    const bool trusted = dropped.count > 0 && dropped.count < kTrustedDrop;
    bool proven = known || trusted;
    if (trusted || (!known && dropped.count > 0))
        channel.latest = dropped.latest.command;
    OutputReport request = ReadRequest(channel.latest, port, bit);
    if (int error = host::Write(channel.io, channel.handle, request, deadline))
        return error;
    int failures = 0;
    int late = 0;
    for (;;) {
        InputReport received;
        switch (host::Read(channel.io, channel.handle, received, deadline)) {
        case host::ReadResult::Ended:
            return ZOR_ERROR_GONE;
        case host::ReadResult::Silent:
            return ZOR_ERROR_NO_ANSWER;
        case host::ReadResult::Failed:
            // A cut report is one thing; a read that never works again is
            // another, and must not hold a caller who gave no deadline.
            if (++failures == kReadPollLimit)
                return ZOR_ERROR_IO;
            break;
        case host::ReadResult::Report:
            failures = 0;
            channel.latest = received.command;
            channel.seen = true;
            if (received.command != request.command) {
                proven = true;
            } else if ((received.value & ~request.argument) != 0) {
                // An answer carries the port's levels masked by its request:
                // pins outside this one's mask make it another reader's,
                // whose request was left unanswered when it let go of the
                // board (a classic read that took an old answer).
            } else if (proven) {
                channel.known = true;  // the board repeats this answer from now on
                return received.value != 0 ? 1 : 0;
            } else {
                // This echo may repeat an answer from before this exchange.
                // The board repeated this byte when it sent it, so only an
                // answer can echo the other opcode from now on: ask with it.
                request = ReadRequest(request.command, port, bit);
                proven = true;
                if (int error = host::Write(channel.io, channel.handle, request, deadline))
                    return error;
            }
            break;
        }
        // Past the deadline only what is already queued is read, and an
        // answer among it still counts: it came in time. A board that sends
        // faster than this reads must not keep it here.
        if (host::NowMs() >= deadline && ++late > kReadPollLimit)
            return ZOR_ERROR_NO_ANSWER;
    }
}

}  // namespace zor
