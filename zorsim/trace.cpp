// SPDX-License-Identifier: MIT
#include "trace.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <vector>

#include "zor/wire.h"

namespace zorsim {
namespace {

// Formats up to three unsigned values into a 96-byte buffer, so longer text is cut short by
// snprintf; formats that use fewer values simply ignore the zero defaults.
std::string Format(const char* format, unsigned a, unsigned b = 0, unsigned c = 0)
{
    char text[96];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// A mask names one pin when exactly one bit is set; say so, else show it.
std::string Pin(uint8_t mask)
{
    // Only a mask with exactly one bit set names a pin: 0x40 gives "bit 6", while 0x41 and 0x00
    // both fall through to "mask 0x41" and "mask 0x00".
    for (unsigned bit = 0; bit < 8; ++bit)
        if (mask == (1u << bit))
            return Format("bit %u", bit);
    return Format("mask 0x%02X", mask);
}

std::string DescribeOutput(uint8_t command, uint8_t argument)
{
    unsigned port = zor::PortOf(command);
    std::string where = Format("port %u, ", port);
    switch (static_cast<zor::Opcode>(zor::OpcodeOf(command))) {
    case zor::Opcode::DataBitClear:
        return "data bit clear, " + where + Pin(argument);
    case zor::Opcode::DataBitSet:
        // For the set opcodes the argument carries the pin as its one clear bit, so it is inverted
        // first: 0xBF becomes 0x40, "bit 6".
        return "data bit set, " + where + Pin(static_cast<uint8_t>(~argument));
    case zor::Opcode::PullupBitClear:
        return "pull-up bit clear, " + where + Pin(argument);
    case zor::Opcode::PullupBitSet:
        return "pull-up bit set, " + where + Pin(static_cast<uint8_t>(~argument));
    case zor::Opcode::ISinkLevel:
        // The low nibble is the pin and the high nibble the intensity: 0x3A reads as pin 10,
        // intensity 3.
        return "current sink, " + where +
               Format("pin %u, intensity %u", argument & 0x0Fu, argument >> 4);
    case zor::Opcode::ReadBitEven:
    case zor::Opcode::ReadBitOdd:
        return "read request, " + where + Pin(argument);
    default:
        return Format("unknown opcode %u", zor::OpcodeOf(command));
    }
}

std::string DescribeInput(uint8_t command, uint8_t value)
{
    // Only a report echoing a read request carries a value; any other command from the board is
    // shown as not answered yet.
    if (zor::IsReadRequest(command))
        return Format("answer to read, port %u: 0x%02X", zor::PortOf(command), value);
    return "no answer yet";
}

}  // namespace

std::string DescribeTraffic(const simboard::Traffic& traffic)
{
    const uint8_t* b = traffic.bytes;
    // The first byte is shown in hex but not decoded; the second is the command and the third its
    // argument or value.
    std::string line = Format(traffic.toBoard ? "host -> board %02X %02X %02X  "
                                              : "board -> host %02X %02X %02X  ",
                              b[0], b[1], b[2]);
    return line + (traffic.toBoard ? DescribeOutput(b[1], b[2]) : DescribeInput(b[1], b[2]));
}

struct Tracer::State {
    struct Entry {
        unsigned node;
        simboard::Traffic traffic;
        uint64_t droppedBefore;  // lines dropped between this and the one before
    };

    const Trace mode;
    const bool named;
    const int fd;
    std::mutex mutex;
    std::condition_variable wake;     // for the writer
    std::condition_variable written;  // for drain()
    std::deque<Entry> queue;
    uint64_t dropping = 0;  // dropped since the last line queued
    uint64_t dropped = 0;   // in all
    bool writing = false;
    bool finishing = false;
    bool stop = false;
    bool broken = false;     // standard error takes nothing more
    std::string summary;     // the last line, once finishing

    State(Trace m, bool n, int f) : mode(m), named(n), fd(f) {}

    // A drop count rides on the entry queued right after the gap, so its notice is printed just
    // before that entry's line.
    std::string Line(const Entry& e) const
    {
        std::string line;
        if (e.droppedBefore != 0)
            line = "zorsim: " + std::to_string(e.droppedBefore) + " trace lines dropped here\n";
        if (named)
            line += "hidraw" + std::to_string(e.node) + ": ";
        return line + DescribeTraffic(e.traffic) + "\n";
    }

    // Straight to the descriptor: stdio's lock on stderr could otherwise be
    // held here, in a write that never ends, while zorsim exits.
    bool Write(const std::string& text)
    {
        // Partial writes are resumed and EINTR retried; a zero or failed write returns false,
        // which the writer takes as standard error being broken.
        for (size_t at = 0; at < text.size();) {
            ssize_t n = ::write(fd, text.data() + at, text.size() - at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stop || !queue.empty() || !summary.empty(); });
            // Returns only when stop is set and nothing is pending; a stop with lines still queued
            // keeps writing them first.
            if (queue.empty() && summary.empty())
                return;  // stopped, with nothing left
            // The whole queue is taken under the lock, then formatted and written without it, so
            // post() never waits on standard error; `writing` tells drain() and the destructor
            // that a batch is still in flight.
            std::vector<Entry> batch(queue.begin(), queue.end());
            queue.clear();
            // The summary goes out after the batch, so the total of dropped lines is the last line
            // written.
            std::string last = std::move(summary);
            summary.clear();
            writing = true;
            lock.unlock();
            std::string text;
            for (const Entry& e : batch)
                text += Line(e);
            bool ok = Write(text + last);
            lock.lock();
            writing = false;
            // After a failed write, queued lines are discarded and later posts return early
            // without being counted; `written` is still notified so drain() stops waiting.
            if (!ok) {
                broken = true;
                queue.clear();
            }
            written.notify_all();
            if (broken)
                return;
        }
    }
};

// The thread holds its own share of the state, which keeps it alive if the Tracer detaches the
// writer and is destroyed.
Tracer::Tracer(Trace mode, bool named, int fd) : state_(std::make_shared<State>(mode, named, fd))
{
    std::shared_ptr<State> state = state_;
    writer_ = std::thread([state] { state->Run(); });
}

Tracer::~Tracer()
{
    bool idle;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stop = true;
        // Joining is only done when the writer is idle; a writer blocked inside write() would
        // otherwise hold the destructor forever.
        idle = !state_->writing && state_->queue.empty() && state_->summary.empty();
    }
    state_->wake.notify_all();
    // A writer that still has lines to write may be held up by standard
    // error for good: it keeps its own share of the state.
    if (idle)
        writer_.join();
    else
        writer_.detach();
}

void Tracer::post(unsigned node, const simboard::Traffic& traffic)
{
    // In Answers mode, host-to-board traffic and answers pass; the filter runs before taking the
    // lock.
    if (state_->mode == Trace::Off || (state_->mode == Trace::Answers && !traffic.toBoard && !traffic.answer))
        return;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->broken || state_->finishing)
            return;
        // A full queue counts the report twice: in `dropping`, handed to the next queued entry,
        // and in the running total.
        if (state_->queue.size() >= kQueued) {
            ++state_->dropping;
            ++state_->dropped;
            return;
        }
        state_->queue.push_back({node, traffic, state_->dropping});
        state_->dropping = 0;
    }
    state_->wake.notify_one();
}

bool Tracer::drain(std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    // The first call sets `finishing`, which stops post() from queuing more and queues the summary
    // once; later calls only wait again.
    if (!state_->finishing) {
        state_->finishing = true;
        if (state_->dropped != 0 && !state_->broken) {
            state_->summary = "zorsim: " + std::to_string(state_->dropped) +
                              " trace lines dropped in all: standard error did not take them in time\n";
            state_->wake.notify_one();
        }
    }
    // Gives the predicate's value: false if `wait` ran out with lines or the summary still
    // unwritten.
    return state_->written.wait_for(lock, wait, [&] {
        return state_->broken || (state_->queue.empty() && state_->summary.empty() && !state_->writing);
    });
}

}  // namespace zorsim
