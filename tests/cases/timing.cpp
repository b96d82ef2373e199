// SPDX-License-Identifier: MIT
// Boards that time their reports otherwise than the read cases' scripted
// one: streaming, quiet when idle, answering only; and pins that change and
// unplugs, at times and at read requests. What a call read is what the board
// sent less what is still unread.
#include "cases.h"

namespace cases {
namespace {

using simboard::Board;
using simboard::Timing;

const char* Name(Timing timing)
{
    switch (timing) {
    case Timing::Streaming:
        return "Streaming";
    case Timing::Quiet:
        return "Quiet";
    case Timing::AnswersOnly:
        return "AnswersOnly";
    }
    return "?";
}

const Timing kTimings[] = {Timing::Streaming, Timing::Quiet, Timing::AnswersOnly};

Behaviour Timed(Timing timing)
{
    Behaviour b;
    b.timing = timing;
    return b;
}

struct ModelCase {
    Timing timing;
    bool level;  // of pin 1.0
};

std::string ModelName(const ::testing::TestParamInfo<ModelCase>& info)
{
    return std::string(Name(info.param.timing)) + (info.param.level ? "PinHigh" : "PinLow");
}

class TimingRead : public LibraryTest, public ::testing::WithParamInterface<ModelCase> {};

// The classic read: one request, at most one read before it and 1024 after.
// A quiet board sends nothing before the request, so its first read waits
// out its bound.
TEST_P(TimingRead, GivesTheLevelWithOneRequest)
{
    Behaviour b = Timed(GetParam().timing);
    b.pins = {{1, 0, GetParam().level}, {1, 1, !GetParam().level}};
    SimulatedHost host({Board(b)});
    auto d = std::make_shared<Record>();
    ASSERT_NE(OpenFirstZorDevice(d.get()), -1);
    uint8_t value = 99;
    ASSERT_TRUE(FinishesWithin<uint8_t>(30s, [d] { return ReadDataBit(d.get(), 1, 0); }, &value)) << "the read hangs";
    EXPECT_EQ(value, GetParam().level ? 1 : 0);
    std::vector<OutputReport> received = host.received(0);
    ASSERT_EQ(received.size(), 1u) << Hex(received);
    EXPECT_TRUE(zor::IsReadRequest(received[0].command)) << Hex(received);
    EXPECT_EQ(received[0].argument, 0x01) << Hex(received);

    // A report on its way counts as read until it lands: only a count that
    // is too high for good is a fault.
    auto reads = [&] { return static_cast<int64_t>(host.sent(0)) - host.unread(0, d->handle); };
    EXPECT_TRUE(WaitFor([&] { return host.unread(0, d->handle) >= 0 && reads() >= 1 && reads() <= 1 + 1024; }))
        << "sent " << host.sent(0) << ", unread " << host.unread(0, d->handle) << ": read " << reads();
}

std::vector<ModelCase> ModelCases()
{
    std::vector<ModelCase> cases;
    for (Timing timing : kTimings)
        for (bool level : {false, true})
            cases.push_back({timing, level});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Timing, TimingRead, ::testing::ValuesIn(ModelCases()), ModelName);

class TimingAtRequests : public LibraryTest, public ::testing::WithParamInterface<Timing> {};

std::string TimingName(const ::testing::TestParamInfo<Timing>& info) { return Name(info.param); }

// Read N is answered on the level planned for request N: no clock to race.
TEST_P(TimingAtRequests, PinChangesAreSeenByTheReadsTheyArePlannedFor)
{
    Behaviour b = Timed(GetParam());
    b.changesAtRequest = {{2, {1, 0, true}}, {4, {1, 0, false}}};
    SimulatedHost host({Board(b)});
    Record d;
    ASSERT_NE(OpenFirstZorDevice(&d), -1);
    std::vector<int> values;
    for (int read = 1; read <= 5; ++read)
        values.push_back(ReadDataBit(&d, 1, 0));
    EXPECT_EQ(values, (std::vector<int>{0, 1, 1, 0, 0}));
    EXPECT_EQ(host.received(0).size(), 5u) << Hex(host.received(0));
}

// The board goes as the second request arrives, without answering it: that
// read and whatever follows fail at once, not after 1024 reads or a bound.
TEST_P(TimingAtRequests, AnUnplugEndsTheReadThatMeetsIt)
{
    Behaviour b = Timed(GetParam());
    b.pins = {{1, 0, true}};
    b.unplugAtRequest = 2;
    SimulatedHost host({Board(b)});
    auto d = std::make_shared<Record>();
    ASSERT_NE(OpenFirstZorDevice(d.get()), -1);
    EXPECT_EQ(ReadDataBit(d.get(), 1, 0), 1);
    uint8_t value = 99;
    ASSERT_TRUE(FinishesWithin<uint8_t>(20s, [d] { return ReadDataBit(d.get(), 1, 0); }, &value)) << "the read hangs";
    EXPECT_EQ(value, 0);
    EXPECT_EQ(SetDataBit(d.get(), 0, 0, 1), 0);
    EXPECT_EQ(host.received(0).size(), 2u) << Hex(host.received(0));
}

INSTANTIATE_TEST_SUITE_P(Timing, TimingAtRequests, ::testing::ValuesIn(kTimings), TimingName);

using TimingAtTimes = LibraryTest;

// A pin that goes high and a board that goes, at times after its start,
// which reads and opens see sooner or later, whether they come before those
// times or after.
TEST_F(TimingAtTimes, APinChangeAndAnUnplugTakeEffect)
{
    Behaviour changes;
    changes.changes = {{100ms, {1, 0, true}}};
    Behaviour unplugs;
    unplugs.pins = {{1, 0, true}};
    unplugs.unplugAt = 100ms;
    SimulatedHost host({Board(changes), Board(unplugs)});
    Record a;
    ASSERT_NE(OpenFirstZorDevice(&a), -1);
    EXPECT_TRUE(WaitFor([&] { return ReadDataBit(&a, 1, 0) == 1; })) << "the pin never went high";

    Record b;
    if (OpenNextZorDevice(&a, &b) != -1) {
        EXPECT_TRUE(WaitFor([&] { return SetDataBit(&b, 0, 0, 1) == 0; })) << "the board never went";
        EXPECT_EQ(ReadDataBit(&b, 1, 0), 0);
    }
    EXPECT_TRUE(WaitFor([&] {
        Record again;
        return OpenNextZorDevice(&a, &again) == -1;
    })) << "the board can still be opened";
}

}  // namespace
}  // namespace cases
