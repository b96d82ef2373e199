// SPDX-License-Identifier: MIT
// zor.h's commands and exchanges on an open board.
#include "board.h"

namespace zor {
namespace {

// The longest a command's write may take, and a zor_wait pass's exchanges:
// a board that does not answer within it is not answering.
constexpr uint32_t kWriteBoundMs = 1000;
// Bounds one zor_wait pass, lock and exchanges together.
constexpr uint32_t kPassBoundMs = 1000;

constexpr unsigned kPorts = 16;
constexpr unsigned kBits = 8;
constexpr unsigned kLevels = 16;

// 16 ports of 8 bits; the wire's Mask would wrap larger bit numbers, so they are rejected here.
bool ValidPin(unsigned port, unsigned bit) { return port < kPorts && bit < kBits; }

// -1 waits without end; 0 and other negative values are invalid.
bool ValidTimeout(int timeoutMs) { return timeoutMs > 0 || timeoutMs == -1; }

Deadline DeadlineOf(int timeoutMs)
{
    return timeoutMs == -1 ? kNoDeadline : DeadlineIn(static_cast<uint32_t>(timeoutMs));
}

int Command(zor_board* board, const OutputReport& report)
{
    // A command writes one report and takes no Turn; only reads hold the board.
    return host::Write(Io::Exchange, board->channel.handle, report, DeadlineIn(kWriteBoundMs));
}

// Holds the board for one exchange or several: first against the other
// threads of this program, then against other programs.
class Turn {
public:
    // The thread lock is taken first, then the process lock, under the same deadline; threads_ and
    // processes_ record what was taken, so the destructor undoes just that, in reverse order.
    Turn(zor_board* board, Deadline deadline) : board_(board)
    {
        if (!board->turns.Lock(deadline)) {
            // A failed thread lock becomes ZOR_ERROR_BUSY; a failed process lock keeps TakeLock's
            // code as it is.
            error_ = Fail(ZOR_ERROR_BUSY);
            return;
        }
        threads_ = true;
        if (board->lock == host::kNoLock)
            return;
        error_ = host::TakeLock(board->lock, deadline);
        processes_ = error_ == 0;
    }
    // What the board repeats is known only while the lock is held.
    ~Turn()
    {
        board_->channel.known = false;
        if (processes_)
            host::ReleaseLock(board_->lock);
        if (threads_)
            board_->turns.Unlock();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    int error() const { return error_; }

private:
    zor_board* board_;
    int error_ = 0;
    bool threads_ = false;
    bool processes_ = false;
};

// Reads the pins in turn under one hold of the board; the first error ends it.
int ReadPins(zor_board* board, const unsigned* ports, const unsigned* bits, size_t n, int* values, Deadline deadline)
{
    // One hold covers all n pins, and the same deadline bounds the lock and each exchange.
    Turn turn(board, deadline);
    if (turn.error() != 0)
        return turn.error();
    for (size_t i = 0; i < n; ++i) {
        const int value = Exchange(board->channel, static_cast<uint8_t>(ports[i]), static_cast<uint8_t>(bits[i]), deadline);
        if (value < 0)
            return value == ZOR_ERROR_NO_ANSWER ? Fail(value) : value;
        values[i] = value;
    }
    return 0;
}

bool ValidPins(const unsigned* ports, const unsigned* bits, size_t n)
{
    // Null arrays are allowed only when n is 0.
    if (n > 0 && (ports == nullptr || bits == nullptr))
        return false;
    for (size_t i = 0; i < n; ++i)
        if (!ValidPin(ports[i], bits[i]))
            return false;
    return true;
}

}  // namespace
}  // namespace zor

using namespace zor;

extern "C" {

int ZOR_CALL zor_set(zor_board* board, unsigned port, unsigned bit, int value)
{
    // Only 0 and 1 are accepted, though the wire treats any nonzero value as set.
    if (board == nullptr || !ValidPin(port, bit) || (value != 0 && value != 1))
        return Fail(ZOR_ERROR_INVALID);
    return Command(board, DataBitReport(static_cast<uint8_t>(port), static_cast<uint8_t>(bit), static_cast<uint8_t>(value)));
}

int ZOR_CALL zor_pullup(zor_board* board, unsigned port, unsigned bit, int value)
{
    if (board == nullptr || !ValidPin(port, bit) || (value != 0 && value != 1))
        return Fail(ZOR_ERROR_INVALID);
    return Command(board, PullupBitReport(static_cast<uint8_t>(port), static_cast<uint8_t>(bit), static_cast<uint8_t>(value)));
}

int ZOR_CALL zor_isink(zor_board* board, unsigned port, unsigned pin, unsigned level)
{
    // level below 16 fits the argument's high 4 bits, and pin below 8 cannot reach them.
    if (board == nullptr || !ValidPin(port, pin) || level >= kLevels)
        return Fail(ZOR_ERROR_INVALID);
    return Command(board, ISinkReport(static_cast<uint8_t>(port), static_cast<uint8_t>(pin), static_cast<uint8_t>(level)));
}

int ZOR_CALL zor_get(zor_board* board, unsigned port, unsigned bit, int timeout_ms)
{
    if (board == nullptr || !ValidPin(port, bit) || !ValidTimeout(timeout_ms))
        return Fail(ZOR_ERROR_INVALID);
    int value = 0;
    const int error = ReadPins(board, &port, &bit, 1, &value, DeadlineOf(timeout_ms));
    // Errors are negative, so a nonnegative return is the pin's value.
    return error != 0 ? error : value;
}

int ZOR_CALL zor_get_many(zor_board* board, const unsigned* ports, const unsigned* bits, size_t n, int* values,
                          int timeout_ms)
{
    if (board == nullptr || !ValidPins(ports, bits, n) || (n > 0 && values == nullptr) || !ValidTimeout(timeout_ms))
        return Fail(ZOR_ERROR_INVALID);
    return ReadPins(board, ports, bits, n, values, DeadlineOf(timeout_ms));
}

int ZOR_CALL zor_wait(zor_board* board, const unsigned* ports, const unsigned* bits, const int* values, size_t n,
                      int timeout_ms, int interval_ms)
{
    // interval_ms 0 runs passes back to back.
    if (board == nullptr || !ValidPins(ports, bits, n) || (n > 0 && values == nullptr) ||
        !ValidTimeout(timeout_ms) || interval_ms < 0)
        return Fail(ZOR_ERROR_INVALID);
    // Each target is compared exactly with the value read, so only 0 and 1 are accepted.
    for (size_t i = 0; i < n; ++i)
        if (values[i] != 0 && values[i] != 1)
            return Fail(ZOR_ERROR_INVALID);
    const Deadline deadline = DeadlineOf(timeout_ms);
    bool answered = false;  // a pass read every pin
    for (;;) {
        const Deadline pass = DeadlineIn(kPassBoundMs);
        // Each pass is bounded by kPassBoundMs unless the wait's own deadline falls first.
        const bool cutShort = deadline < pass;
        bool reached = true;
        int error = 0;
        {
            // The Turn lives only in this block, so the board is released before the sleep and
            // other threads and programs can use it between passes.
            Turn turn(board, cutShort ? deadline : pass);
            error = turn.error();
            // Pins are read in order and the pass stops at the first one not at its value.
            for (size_t i = 0; error == 0 && i < n; ++i) {
                const int value = Exchange(board->channel, static_cast<uint8_t>(ports[i]),
                                           static_cast<uint8_t>(bits[i]), cutShort ? deadline : pass);
                if (value < 0)
                    error = value;
                else if (value != values[i])
                    reached = false;  // the other pins are read next pass
                if (!reached)
                    break;
            }
        }
        // An answer the wait's own end cut short is the wait's time out,
        // once the board has shown it answers.
        if (error == ZOR_ERROR_NO_ANSWER && cutShort && answered)
            return Fail(ZOR_ERROR_TIMEOUT);
        if (error != 0)
            return error == ZOR_ERROR_NO_ANSWER || error == ZOR_ERROR_BUSY ? Fail(error) : error;
        if (reached)
            return 0;
        // Reached only after a pass with no error, so the board has answered at least once.
        answered = true;
        // With no deadline the whole interval is slept; otherwise the lesser of interval and time
        // left: 150 ms left with a 200 ms interval sleeps 150.
        const int64_t left = deadline == kNoDeadline ? interval_ms : deadline - host::NowMs();
        if (left <= 0)
            return Fail(ZOR_ERROR_TIMEOUT);
        host::SleepMs(static_cast<uint32_t>(left < interval_ms ? left : interval_ms));
        // Reaching the deadline during the sleep ends the wait without another pass.
        if (deadline != kNoDeadline && host::NowMs() >= deadline)
            return Fail(ZOR_ERROR_TIMEOUT);
    }
}

}  // extern "C"
