// SPDX-License-Identifier: MIT
// The output commands and the read exchange.
#include "host.h"
#include "zor/core.h"

namespace zor {

bool Send(const ZorDevice& record, const OutputReport& report)
{
    return IsOpen(record) && host::Write(record.handle, report);
}

Deadline DeadlineIn(uint32_t milliseconds) { return host::NowMs() + milliseconds; }

ReadOutcome ReadPin(const ZorDevice& record, uint8_t port, uint8_t bit, Deadline deadline, Start start)
{
    if (!IsOpen(record))
        return ReadOutcome::Ended;
    const intptr_t handle = record.handle;
    // A fresh start does not take the last of what was queued as its first
    // report: a full queue keeps the oldest, not the board's latest.
    if (start == Start::Fresh)
        host::Drop(handle);
    InputReport received{0, 0, 0};
    // Whatever this first read gives, or leaves, only decides the opcode: a
    // failed or timed-out read still leads to the request.
    (void)host::Read(handle, received, deadline);
    const OutputReport request = ReadRequest(received.command, port, bit);
    // A request that was not written gets no answer, which the reads below
    // find out; existing clients never had the write's result examined.
    (void)host::Write(handle, request);
    for (int i = 0; i < kReadPollLimit; ++i) {
        switch (host::Read(handle, received, deadline)) {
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
        if (deadline != kNoDeadline && host::NowMs() >= deadline)
            return ReadOutcome::NoAnswer;
    }
    return ReadOutcome::NoAnswer;
}

}  // namespace zor
