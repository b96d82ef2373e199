// The read exchange counted report by report. Each case lays out one
// scripted board: it sends exactly what the case gives, so what the library
// read is what the board sent less what is still unread in the library's end
// of the pipe.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "driver.h"
#include "zoriolib.h"

using namespace zorwin;

namespace {

Message Report(uint8_t command, uint8_t value) { return {0x00, command, value}; }

std::vector<Message> Repeat(size_t count, const Message &m) { return std::vector<Message>(count, m); }

std::vector<Message> Join(std::vector<Message> a, const std::vector<Message> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

SimulatedInterface Scripted(std::vector<Message> first, std::vector<Pin> high,
                            std::vector<Message> beforeAnswer = {})
{
    SimulatedInterface s;
    s.scripted = true;
    s.first = std::move(first);
    s.high = std::move(high);
    s.beforeAnswer = std::move(beforeAnswer);
    return s;
}

struct ReadCase {
    const char *name;
    SimulatedInterface board;  // the only interface
    uint8_t port, bit;         // the pin read
    uint8_t result;
    uint8_t request;           // command byte of the one request written
    size_t reads;              // messages the call read, before the request and after it
};

}  // namespace

TEST(read, ExchangeCountedReportByReport)
{
    const Message start = Report(0x00, 0x00);
    // Where the answer is never read, the pin is high, so reading it would
    // show as a 1.
    const ReadCase cases[] = {
        {"first report 0x16: opcode 7", Scripted({Report(0x16, 0x55)}, {{1, 0}}), 1, 0, 1, 0x17, 2},
        {"first report 0x07: opcode 6", Scripted({Report(0x07, 0x55)}, {{1, 0}}), 1, 0, 1, 0x16, 2},
        {"first report 0x26: only its low 4 bits count", Scripted({Report(0x26, 0x55)}, {{1, 0}}), 1, 0, 1, 0x17,
         2},
        {"answer with value byte 0x40 gives 1", Scripted({start}, {{1, 6}}), 1, 6, 1, 0x16, 2},
        {"answer with value byte 0 gives 0", Scripted({start}, {{1, 5}, {1, 7}}), 1, 6, 0, 0x16, 2},
        {"answer as the 1024th report after the request", Scripted({start}, {{1, 0}}, Repeat(1023, start)), 1, 0,
         1, 0x16, 1 + 1024},
        {"answer as the 1025th report after the request", Scripted({start}, {{1, 0}}, Repeat(1024, start)), 1, 0,
         0, 0x16, 1 + 1024},
        {"a stream of reports for the same opcode on another port",
         Scripted(Join({start}, Repeat(1030, Report(0x16, 0xFF))), {{2, 0}}), 2, 0, 0, 0x26, 1 + 1024},
        // Copied in, the 2 bytes would make the request 0x17.
        {"2-byte message first: a failed read", Scripted({{0x00, 0x06}}, {{1, 0}}), 1, 0, 1, 0x16, 2},
        // Copied in, the 2 bytes would pass for an answer of 1.
        {"2-byte message after the request: a failed read", Scripted({Report(0x00, 0x01)}, {}, {{0x00, 0x16}}), 1,
         0, 0, 0x16, 3},
    };
    for (const ReadCase &c : cases) {
        BoardHost host({c.board});
        Serve(host);
        // Shared with the reader, which a hang leaves behind.
        auto d = std::make_shared<ZorDevice>();
        if (OpenFirstZorDevice(d.get()) == -1) {
            CHECK_AT(false, std::string(c.name) + ": no board");
            continue;
        }
        uint8_t port = c.port, bit = c.bit, result = 99;
        bool finished = FinishesWithin<uint8_t>(20, [d, port, bit] { return ReadDataBit(d.get(), port, bit); }, &result);
        CHECK_AT(finished, std::string(c.name) + ": the read hangs");
        if (!finished)
            continue;

        // Once the answer and its repeat are written, nothing more comes.
        size_t sent = c.board.first.size() + c.board.beforeAnswer.size() + 2;
        bool settled = host.waitSent(0, sent);
        int unread = host.unread(0, d->handle);
        std::vector<OutputReport> received = host.received(0);
        std::string context = std::string(c.name) + "; sent " + std::to_string(host.sent(0)) + ", unread " +
                              std::to_string(unread) + "; requests " + Hex(received);
        CHECK_AT(result == c.result, context + "; result " + std::to_string(result));
        CHECK_AT(received.size() == 1 && received[0] == (OutputReport{0x00, c.request, zor::Mask(c.bit)}), context);
        CHECK_AT(settled && unread >= 0 && sent - (size_t)unread == c.reads, context);
        CloseZorDevice(d.get());
        CHECK_AT(host.waitAllClosed(), context);
    }
}
