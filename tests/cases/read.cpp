// SPDX-License-Identifier: MIT
// The read exchange. Most cases lay out one board that sends exactly what
// the case gives (cadence 0), so that what the call read can be counted: it
// is what the board sent less what is still unread.
#include "cases.h"

namespace cases {
namespace {

using simboard::Board;
using simboard::Cut;
using simboard::Outgoing;
using simboard::PinLevel;
using simboard::Repeat;
using simboard::Whole;

const Outgoing kZero = Whole(0x00, 0x00);  // what a fresh board repeats

Behaviour Scripted(std::vector<Outgoing> first, std::vector<PinLevel> pins, std::vector<Outgoing> beforeAnswer = {})
{
    Behaviour b;
    b.cadence = std::chrono::microseconds(0);
    b.first = std::move(first);
    b.pins = std::move(pins);
    b.beforeAnswer = std::move(beforeAnswer);
    return b;
}

std::vector<Outgoing> Join(std::vector<Outgoing> a, const std::vector<Outgoing>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<PinLevel> WholePortHigh(int port)
{
    std::vector<PinLevel> pins;
    for (int bit = 0; bit < 8; ++bit)
        pins.push_back({port, bit, true});
    return pins;
}

struct ReadCase {
    const char* name;  // a test name: letters and digits only
    Behaviour board;   // of the only interface
    uint8_t port, bit; // the pin read
    uint8_t result;
    uint8_t request;   // command byte of the one request written
    uint64_t reads;    // reports the call read, before the request and after it
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Where the answer must not be taken, the pin reads high, so taking it
// would show as a 1.
const ReadCase kReadCases[] = {
    {"FirstReport16AsksWithOpcode7", Scripted({Whole(0x16, 0x55)}, {{1, 0, true}}), 1, 0, 1, 0x17, 2},
    {"FirstReport07AsksWithOpcode6", Scripted({Whole(0x07, 0x55)}, {{1, 0, true}}), 1, 0, 1, 0x16, 2},
    {"OnlyTheLowBitsOfTheFirstReportCount", Scripted({Whole(0x26, 0x55)}, {{1, 0, true}}), 1, 0, 1, 0x17, 2},
    {"Port3Bit7", Scripted({kZero}, {}), 3, 7, 0, 0x36, 2},
    {"PortAndBitOutOfRangeWrapAround", Scripted({Whole(0xF6, 0x55)}, {{2, 1, true}}), 0x12, 33, 1, 0x27, 2},
    {"AnswerValue40GivesOne", Scripted({kZero}, {{1, 6, true}}), 1, 6, 1, 0x16, 2},
    {"AnswerValue0GivesZero", Scripted({kZero}, {{1, 5, true}, {1, 7, true}}), 1, 6, 0, 0x16, 2},
    {"Bit8SelectsNoPin", Scripted({kZero}, WholePortHigh(1)), 1, 8, 0, 0x16, 2},
    {"AnswerAsThe1024thReportAfterTheRequest", Scripted({kZero}, {{1, 0, true}}, Repeat(1023, kZero)), 1, 0, 1,
     0x16, 1 + 1024},
    {"AnswerAsThe1025thReportAfterTheRequest", Scripted({kZero}, {{1, 0, true}}, Repeat(1024, kZero)), 1, 0, 0,
     0x16, 1 + 1024},
    {"ReportsForTheSameOpcodeOnAnotherPort",
     Scripted(Join({kZero}, Repeat(1030, Whole(0x16, 0xFF))), {{2, 0, true}}), 2, 0, 0, 0x26, 1 + 1024},
    // Taken in, the cut report would make the request 0x17.
    {"CutReportFirstIsAFailedRead", Scripted({Cut(0x06)}, {{1, 0, true}}), 1, 0, 1, 0x16, 2},
    // Taken in after 00 01, the cut report would pass for an answer of 1.
    {"CutReportAfterTheRequestIsAFailedRead", Scripted({Whole(0x00, 0x01)}, {}, {Cut(0x16)}), 1, 0, 0, 0x16, 3},
    // Every read fails, each using up a report, the answer as the 1024th
    // after the request too: the call does not end on a time-out.
    {"EveryReportCut",
     [] {
         Behaviour b = Scripted(Repeat(1024, kZero), {{1, 0, true}});
         b.cutReports = true;
         return b;
     }(),
     1, 0, 0, 0x16, 1 + 1024},
    {"BoardFallsSilent", [] { Behaviour b = Scripted({kZero}, {{1, 0, true}}); b.silent = true; return b; }(), 1, 0,
     0, 0x16, 1},
    // The first read gives up, and the request still goes out.
    {"NothingWaitingAtTheFirstRead", Scripted({}, {{1, 0, true}}), 1, 0, 1, 0x16, 1},
};

class Read : public LibraryTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Read, OneExchange)
{
    const ReadCase& c = GetParam();
    SimulatedHost host({Board(c.board)});
    // Shared with the reader, which a hang leaves behind.
    auto d = std::make_shared<Record>();
    ASSERT_NE(OpenFirstZorDevice(d.get()), -1);
    uint8_t port = c.port, bit = c.bit, result = 99;
    ASSERT_TRUE(FinishesWithin<uint8_t>(30s, [d, port, bit] { return ReadDataBit(d.get(), port, bit); }, &result))
        << "the read hangs";

    EXPECT_EQ(result, c.result);
    ASSERT_TRUE(host.waitReceived(0, 1));
    EXPECT_EQ(host.received(0), (std::vector<OutputReport>{{0x00, c.request, zor::Mask(c.bit)}}))
        << Hex(host.received(0));

    // A scripted board ends with the answer and its repeat, unless silent.
    const Behaviour& b = c.board;
    uint64_t script = b.first.size() + (b.silent ? 0 : b.beforeAnswer.size() + 2);
    auto reads = [&] { return host.sent(0) - static_cast<uint64_t>(host.unread(0, d->handle)); };
    EXPECT_TRUE(WaitFor([&] {
        return (b.cadence.count() > 0 || host.sent(0) == script) && host.unread(0, d->handle) >= 0 &&
               reads() == c.reads;
    })) << "sent " << host.sent(0) << ", unread " << host.unread(0, d->handle) << ": read " << reads();
}

INSTANTIATE_TEST_SUITE_P(Read, Read, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// Unplugged once the request arrived, or after that many more reports.
class UnplugDuringRead : public LibraryTest, public ::testing::WithParamInterface<int> {};

TEST_P(UnplugDuringRead, EndsTheReadAndWhateverFollows)
{
    Behaviour b = Scripted({kZero}, {{1, 0, true}}, Repeat(5000, kZero));
    b.unplugAfterRequest = GetParam();
    SimulatedHost host({Board(b)});
    auto d = std::make_shared<Record>();
    ASSERT_NE(OpenFirstZorDevice(d.get()), -1);
    // Without the end being seen this would take 1024 reads of a silent node.
    uint8_t value = 99;
    ASSERT_TRUE(FinishesWithin<uint8_t>(20s, [d] { return ReadDataBit(d.get(), 1, 0); }, &value)) << "the read hangs";
    EXPECT_EQ(value, 0);
    ASSERT_TRUE(FinishesWithin<uint8_t>(20s, [d] { return ReadDataBit(d.get(), 1, 0); }, &value)) << "the read hangs";
    EXPECT_EQ(value, 0);
    EXPECT_EQ(SetDataBit(d.get(), 0, 0, 1), 0);
    EXPECT_EQ(host.received(0).size(), 1u) << Hex(host.received(0));
}

INSTANTIATE_TEST_SUITE_P(Read, UnplugDuringRead, ::testing::Values(0, 100),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "After" + std::to_string(info.param) + "Reports";
                         });

using Reads = LibraryTest;

// Each answer becomes the report the next read starts from, so the opcode
// alternates from one call to the next.
TEST_F(Reads, InTurnAlternateTheOpcode)
{
    SimulatedHost host({Board()});
    Record d;
    ASSERT_NE(OpenFirstZorDevice(&d), -1);
    const struct {
        bool level;
        uint8_t command;
    } steps[] = {{true, 0x16}, {true, 0x17}, {true, 0x16}, {false, 0x17}};
    size_t count = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::Message() << "read " << ++count);
        host.drive(0, 1, 0, step.level);
        EXPECT_EQ(ReadDataBit(&d, 1, 0), step.level ? 1 : 0);
        std::vector<OutputReport> received = host.received(0);
        ASSERT_EQ(received.size(), count) << Hex(received);
        EXPECT_EQ(received.back(), (OutputReport{0x00, step.command, 0x01})) << Hex(received);
    }
}

TEST_F(Reads, GiveBackWhatWasWritten)
{
    SimulatedHost host({Board()});
    Record d;
    ASSERT_NE(OpenFirstZorDevice(&d), -1);
    for (uint8_t level : {1, 0, 1}) {
        SCOPED_TRACE(::testing::Message() << "level " << int(level));
        EXPECT_NE(SetDataBit(&d, 2, 3, level), 0);
        EXPECT_EQ(ReadDataBit(&d, 2, 3), level);
        EXPECT_EQ(ReadDataBit(&d, 2, 4), 0);  // its neighbour stays low
    }
}

}  // namespace
}  // namespace cases
