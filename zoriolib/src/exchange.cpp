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
    InputReport received{0, 0, 0};
    // Whatever this first read gives, or leaves, only decides the opcode: a
    // failed or timed-out read still leads to the request.
    // The last of what was queued may be older than the board's latest
    // report (a full queue keeps the oldest), so a fresh start waits for the
    // next one.
    if (start == Start::Fresh)
        host::Drop(handle);
    (void)host::Read(handle, received, deadline);
    const OutputReport request = ReadRequest(received.command, port, bit);
    // As the board sees it, a lost request is a silence: the reads below
    // tell that apart, and the write's result is left unexamined.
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
