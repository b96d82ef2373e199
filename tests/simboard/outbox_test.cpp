// SPDX-License-Identifier: MIT
// What a board sends and when, against a fake clock: the script, ticks,
// answers, drops, silence, cut reports and the hang-up after a request. How
// each timing model plays out over time is in board_loop_test.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "simboard/outbox.h"

namespace simboard {
namespace {

using namespace std::chrono_literals;

// Every test builds its outbox at this zero time point of the fake clock, so each time below is an
// offset from the outbox's start.
const Clock::time_point t0{};

// Sends whatever is due at `now`, as a transport with room would.
std::vector<InputReport> SendDue(Outbox& outbox, Clock::time_point now)
{
    std::vector<InputReport> sent;
    // Takes each report that is due and calls sent() with the same time before asking again, so
    // the outbox moves past it. The loop ends when due() returns nothing.
    while (std::optional<Outgoing> r = outbox.due(now)) {
        sent.push_back(r->report);
        outbox.sent(now);
    }
    return sent;
}

std::vector<uint8_t> Commands(const std::vector<InputReport>& reports)
{
    std::vector<uint8_t> commands;
    for (const InputReport& r : reports)
        commands.push_back(r.command);
    return commands;
}

// With a zero cadence nothing repeats on the clock: nextTick() stays at the maximum and reports
// come only from the script or from a request, as the next test shows.
Behaviour Scripted()
{
    Behaviour b;
    b.cadence = 0us;
    return b;
}

TEST(Outbox, WithoutCadenceSendsFirstThenForEachRequestItsReportsTheAnswerAndOneRepeat)
{
    Firmware firmware;
    firmware.drive(1, 0, true);
    Behaviour b = Scripted();
    b.first = {Whole(0x30, 1), Whole(0x30, 2)};
    b.beforeAnswer = {Whole(0x40, 0)};
    Outbox outbox(firmware, b, t0);

    // Both scripted first reports go out at the start and nothing more follows.
    EXPECT_EQ(Commands(SendDue(outbox, t0)), (std::vector<uint8_t>{0x30, 0x30}));
    EXPECT_TRUE(SendDue(outbox, t0 + 1h).empty()) << "nothing more without a request";
    EXPECT_EQ(outbox.nextTick(), Clock::time_point::max());

    // Both requests reach the firmware, which received() counts as 2 below, but only the 0x16 read
    // request draws reports.
    outbox.receive({0, 0x02, 0xFE}, t0 + 1h);  // not a read request: no answer
    EXPECT_TRUE(SendDue(outbox, t0 + 1h).empty());
    outbox.receive({0, 0x16, 0x01}, t0 + 1h);
    std::vector<InputReport> sent = SendDue(outbox, t0 + 1h);
    // The reports before the answer, then the answer, then one repeat of it.
    ASSERT_EQ(Commands(sent), (std::vector<uint8_t>{0x40, 0x16, 0x16}));
    EXPECT_EQ(sent[1].value, 0x01);
    // 5 = 2 first reports + 1 report before the answer + the answer + its repeat.
    EXPECT_EQ(outbox.sentCount(), 5u);
    EXPECT_EQ(firmware.received().size(), 2u);
}

// Tracing tells the answer from the reports around it, which echo the
// same command.
TEST(Outbox, MarksTheAnswerAloneAsOne)
{
    Firmware firmware;
    Behaviour b = Scripted();
    b.beforeAnswer = {Whole(0x16, 0)};
    Outbox outbox(firmware, b, t0);
    // Drains the first reports so the loop below sees only what the request brought.
    SendDue(outbox, t0);
    outbox.receive({0, 0x16, 0x01}, t0);
    std::vector<bool> answers;
    while (std::optional<Outgoing> r = outbox.due(t0)) {
        answers.push_back(r->answer);
        outbox.sent(t0);
    }
    // The report before the answer and the repeat echo 0x16 too; only the middle one carries the
    // answer flag.
    EXPECT_EQ(answers, (std::vector<bool>{false, true, false}));
}

TEST(Outbox, RepeatsTheLatestReportAtItsCadence)
{
    Firmware firmware;
    Behaviour b;
    b.cadence = 10ms;
    Outbox outbox(firmware, b, t0);

    EXPECT_EQ(SendDue(outbox, t0).size(), 1u) << "first";
    EXPECT_EQ(outbox.nextTick(), t0 + 10ms) << "its first report stands for the first tick";
    EXPECT_TRUE(SendDue(outbox, t0 + 9ms).empty());
    EXPECT_EQ(SendDue(outbox, t0 + 10ms).size(), 1u);
    EXPECT_EQ(outbox.nextTick(), t0 + 20ms);

    // An answer goes out at once, ahead of the cadence, and is then repeated.
    outbox.receive({0, 0x17, 0x01}, t0 + 11ms);
    // At 12ms, before the 20ms tick, the answer already goes out. At 20ms the tick repeats the
    // answer, now the latest report.
    EXPECT_EQ(Commands(SendDue(outbox, t0 + 12ms)), (std::vector<uint8_t>{0x17}));
    EXPECT_EQ(Commands(SendDue(outbox, t0 + 20ms)), (std::vector<uint8_t>{0x17}));

    // Far behind, it sends one repeat, not the ticks it missed.
    EXPECT_EQ(SendDue(outbox, t0 + 1s).size(), 1u);
    EXPECT_EQ(outbox.nextTick(), t0 + 1s + 10ms);
}

TEST(Outbox, WithoutRoomARepeatIsDroppedAndAScriptReportWaits)
{
    Firmware firmware;
    Behaviour b;
    b.cadence = 10ms;
    b.first = {};
    Outbox outbox(firmware, b, t0);

    // With an empty script, what is due at t0 is a repeat; refusing it drops it and counts it.
    ASSERT_TRUE(outbox.due(t0));
    outbox.refused(t0);
    EXPECT_EQ(outbox.dropped(), 1u);
    EXPECT_FALSE(outbox.due(t0)) << "the dropped repeat is not retried";
    EXPECT_EQ(outbox.nextTick(), t0 + 10ms);

    outbox.receive({0, 0x16, 0x01}, t0 + 10ms);
    // The answer is refused at 11ms, and again at 25ms, after the 20ms tick has passed. It stays
    // due both times and the tick is not counted as a drop.
    for (auto at : {t0 + 11ms, t0 + 25ms}) {
        std::optional<Outgoing> r = outbox.due(at);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->report.command, 0x16);
        outbox.refused(at);
    }
    EXPECT_EQ(outbox.dropped(), 1u) << "a tick while the answer waits is the answer's turn";
    EXPECT_EQ(outbox.nextTick(), t0 + 30ms);
    // Once there is room at 26ms the waiting answer goes out, and it is the only report ever sent.
    EXPECT_EQ(Commands(SendDue(outbox, t0 + 26ms)), (std::vector<uint8_t>{0x16}));
    EXPECT_EQ(outbox.sentCount(), 1u);
}

TEST(Outbox, SilentSendsItsFirstReportsAndThenNothing)
{
    Firmware firmware;
    firmware.drive(1, 0, true);
    Behaviour b;
    b.silent = true;
    Outbox outbox(firmware, b, t0);

    // One first report goes out. Later, neither the request nor the passing time brings anything.
    EXPECT_EQ(SendDue(outbox, t0).size(), 1u);
    outbox.receive({0, 0x16, 0x01}, t0 + 1ms);
    EXPECT_TRUE(SendDue(outbox, t0 + 1s).empty());
    EXPECT_EQ(outbox.nextTick(), Clock::time_point::max());
    EXPECT_EQ(firmware.received().size(), 1u) << "the request still arrived";
}

TEST(Outbox, CutReportsCutsEveryReport)
{
    Firmware firmware;
    Behaviour b;
    b.cutReports = true;
    b.first = {Whole(0x30, 1)};
    Outbox outbox(firmware, b, t0);
    // The first report and the next one due both come out cut, and so does the answer below.
    for (auto at : {t0, t0 + 1ms}) {
        std::optional<Outgoing> r = outbox.due(at);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->cut);
        outbox.sent(at);
    }
    outbox.receive({0, 0x16, 0x01}, t0 + 1ms);
    std::optional<Outgoing> answer = outbox.due(t0 + 1ms);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->cut);
}

TEST(Outbox, HangsUpOnceTheGivenReportsFollowedTheFirstReadRequest)
{
    struct Case {
        int after;
        size_t sentBeforeHangUp;  // after the request
    };
    // Ten reports queue before the answer, which is more than any case lets through: after N
    // requests, exactly N of them go out, and then the hang-up; the answer is never sent.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{3, 3}}) {
        SCOPED_TRACE(::testing::Message() << "after " << c.after);
        Firmware firmware;
        Behaviour b = Scripted();
        b.first = {};
        b.beforeAnswer = Repeat(10, Whole(0, 0));
        b.unplugAfterRequest = c.after;
        Outbox outbox(firmware, b, t0);

        // 0x02 is not a read request, so the count has not started.
        outbox.receive({0, 0x02, 0xFE}, t0);
        EXPECT_FALSE(outbox.unplugDue()) << "only a read request starts the count";
        outbox.receive({0, 0x16, 0x01}, t0);
        EXPECT_EQ(SendDue(outbox, t0).size(), c.sentBeforeHangUp);
        EXPECT_TRUE(outbox.unplugDue());
        // Once the hang-up is due, nothing is due and no tick is planned.
        EXPECT_FALSE(outbox.due(t0));
        EXPECT_EQ(outbox.nextTick(), Clock::time_point::max());
    }
}

TEST(Outbox, UnplugStopsEverything)
{
    Firmware firmware;
    Outbox outbox(firmware, Behaviour{}, t0);
    // Unplugging at the start suppresses even the first report, and a later request gets no
    // answer.
    outbox.unplug();
    EXPECT_TRUE(outbox.unplugDue());
    EXPECT_FALSE(outbox.due(t0 + 1s));
    outbox.receive({0, 0x16, 0x01}, t0 + 1s);
    EXPECT_FALSE(outbox.due(t0 + 1s));
}

}  // namespace
}  // namespace simboard
