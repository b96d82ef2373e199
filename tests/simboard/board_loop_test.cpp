// SPDX-License-Identifier: MIT
// The board loop's decisions against a fake transport and a fake clock: how
// each timing model plays out over time, pin changes and hang-ups at read
// requests, and the turns of sending (batches, a script waiting for room, a
// repeat dropped). Then the loop's own thread, once, through a fake
// transport that hands over what a test writes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "simboard/board_loop.h"

namespace simboard {
namespace {

using namespace std::chrono_literals;

const Clock::time_point t0 = Clock::time_point{} + 1h;

// A host that takes reports while it has room, which the test gives.
struct FakeHost : Transport {
    struct Sent {
        Clock::duration at;  // since t0
        Outgoing report;
    };
    size_t room = 1000000;  // reports it takes before it reads
    bool refuse = false;    // sends fail
    Clock::duration poll = 150us;
    bool hungUp = false;
    std::vector<Sent> sent;
    std::vector<bool> waits;  // what each hasRoom was told

    bool hasRoom(const Outgoing&, bool w, Clock::time_point) override
    {
        waits.push_back(w);
        return !hungUp && room > 0;
    }
    bool send(const Outgoing& r, Clock::time_point now) override
    {
        if (refuse)
            return false;
        --room;
        sent.push_back({now - t0, r});
        return true;
    }
    void hangUp() override { hungUp = true; }
    void wait(Clock::time_point, Receiver&) override {}
    void wake() override {}
    Clock::duration roomPoll() const override { return poll; }

    // The values of what was sent, and when.
    std::vector<uint8_t> Values() const
    {
        std::vector<uint8_t> values;
        for (const Sent& s : sent)
            values.push_back(s.report.report.value);
        return values;
    }
    std::vector<Clock::duration> Times() const
    {
        std::vector<Clock::duration> times;
        for (const Sent& s : sent)
            times.push_back(s.at);
        return times;
    }
};

// Takes the board's turns until `to`, each when the last asked for, as its
// loop does while the host writes nothing.
void RunUntil(BoardState& board, FakeHost& host, Clock::time_point& now, Clock::time_point to)
{
    while (now <= to) {
        Turn turn = board.step(host, now);
        if (turn.wakeAt > to)
            break;
        now = std::max(now, turn.wakeAt);
    }
    now = to;
}

Behaviour Timed(Timing timing)
{
    Behaviour b;
    b.timing = timing;
    b.first = {Whole(0x30, 0x30)};  // sent only by a streaming board
    b.pins = {{1, 0, true}};
    return b;
}

std::vector<Clock::duration> Every(Clock::duration from, Clock::duration step, int count)
{
    std::vector<Clock::duration> times;
    for (int i = 0; i < count; ++i)
        times.push_back(from + i * step);
    return times;
}

const OutputReport kRead10{0, 0x16, 0x01};     // a read request for pin 1.0
const OutputReport kSetBit06{0, 0x02, 0xBF};  // no read request

TEST(BoardState, QuietSendsNothingUntilTheHostWritesThenRepeatsForItsTime)
{
    Behaviour b = Timed(Timing::Quiet);
    b.quietAfter = 50ms;
    BoardState board(b, t0);
    FakeHost host;
    Clock::time_point now = t0;
    RunUntil(board, host, now, t0 + 1h);
    EXPECT_TRUE(host.sent.empty()) << "not even its first report";

    // A read request: the answer at once, then a repeat every cadence for
    // 50 ms, then nothing.
    Clock::time_point asked = now;
    board.receive(kRead10, now);
    RunUntil(board, host, now, now + 1h);
    ASSERT_EQ(host.sent.size(), 50u);
    EXPECT_TRUE(host.sent[0].report.answer);
    EXPECT_EQ(host.Times(), Every(asked - t0, 1ms, 50));
    EXPECT_EQ(host.Values(), std::vector<uint8_t>(50, 0x01));

    // Any output report wakes it, and one while awake extends its time.
    host.sent.clear();
    Clock::time_point set = now;
    board.receive(kSetBit06, now);
    RunUntil(board, host, now, set + 20ms);
    board.receive(kSetBit06, now);
    RunUntil(board, host, now, now + 1h);
    EXPECT_EQ(host.Times(), Every(set - t0 + 1ms, 1ms, 69)) << "from 1 ms after the first to 50 ms after the second";
    EXPECT_EQ(host.Values(), std::vector<uint8_t>(69, 0x01)) << "its latest report: the answer";
}

TEST(BoardState, AnswersOnlySendsOneReportPerReadRequest)
{
    BoardState board(Timed(Timing::AnswersOnly), t0);
    FakeHost host;
    Clock::time_point now = t0;
    RunUntil(board, host, now, t0 + 1h);
    board.receive(kSetBit06, now);
    RunUntil(board, host, now, now + 1h);
    EXPECT_TRUE(host.sent.empty());

    board.firmware().drive(1, 0, false);
    for (int i = 0; i < 3; ++i) {
        board.receive(kRead10, now);
        RunUntil(board, host, now, now + 1h);
    }
    ASSERT_EQ(host.sent.size(), 3u);
    for (const FakeHost::Sent& s : host.sent) {
        EXPECT_TRUE(s.report.answer);
        EXPECT_EQ(s.report.report.value, 0);
    }
}

// Today's board, the one the other two are told apart from.
TEST(BoardState, StreamingSendsFirstThenRepeatsAtItsCadence)
{
    BoardState board(Timed(Timing::Streaming), t0);
    FakeHost host;
    Clock::time_point now = t0;
    RunUntil(board, host, now, t0 + 3ms);
    EXPECT_EQ(host.Values(), (std::vector<uint8_t>{0x30, 0, 0, 0})) << "then a fresh board's latest report";
    EXPECT_EQ(host.Times(), Every(0ms, 1ms, 4));
}

// A board that takes requests without answering them keeps repeating what
// it repeated before.
TEST(BoardState, NotAnsweringLeavesTheRepeatedReportAsItWas)
{
    Behaviour b = Timed(Timing::Streaming);
    b.answering = false;
    BoardState board(b, t0);
    FakeHost host;
    Clock::time_point now = t0;
    board.receive(kRead10, now);
    RunUntil(board, host, now, t0 + 5ms);
    EXPECT_EQ(host.Values(), (std::vector<uint8_t>{0x30, 0, 0, 0, 0, 0})) << "an answer would be 1";
    EXPECT_EQ(board.firmware().received().size(), 1u);
}

// Request N is answered on the new level; the hang-up's request is not
// answered, and nothing follows it, not even a repeat.
TEST(BoardState, RequestsChangePinsAndHangUp)
{
    for (Timing timing : {Timing::Streaming, Timing::Quiet, Timing::AnswersOnly}) {
        SCOPED_TRACE(static_cast<int>(timing));
        Behaviour b = Timed(timing);
        b.pins = {};
        b.changesAtRequest = {{2, {1, 0, true}}, {3, {1, 0, false}}};
        b.unplugAtRequest = 4;
        BoardState board(b, t0);
        FakeHost host;
        Clock::time_point now = t0;
        std::vector<uint8_t> answers;
        for (int request = 1; request <= 4; ++request) {
            host.sent.clear();
            board.receive(kRead10, now);
            RunUntil(board, host, now, now + 1s);
            for (const FakeHost::Sent& s : host.sent)
                if (s.report.answer)
                    answers.push_back(s.report.report.value);
        }
        EXPECT_EQ(answers, (std::vector<uint8_t>{0, 1, 0}));
        EXPECT_TRUE(host.hungUp);
        EXPECT_TRUE(board.hungUp());
        EXPECT_TRUE(host.sent.empty()) << "something was sent after the fourth request";
        EXPECT_EQ(board.firmware().received().size(), 4u) << "the last request still arrived";
        EXPECT_EQ(board.step(host, now + 1h).wakeAt, Clock::time_point::max());
    }
}

TEST(BoardState, ChangesAndHangsUpAtItsTimes)
{
    Behaviour b = Timed(Timing::AnswersOnly);
    b.pins = {};
    b.changes = {{10ms, {1, 0, true}}};
    b.unplugAt = 20ms;
    BoardState board(b, t0);
    FakeHost host;
    EXPECT_EQ(board.step(host, t0).wakeAt, t0 + 10ms) << "an idle board still wakes for its schedule";
    // Due, and no turn taken since: the request still sees it.
    Clock::time_point now = t0 + 10ms;
    board.receive(kRead10, now);
    EXPECT_EQ(board.step(host, now).wakeAt, t0 + 20ms);
    EXPECT_EQ(host.Values(), (std::vector<uint8_t>{1}));
    board.step(host, t0 + 20ms);
    EXPECT_TRUE(host.hungUp);
}

// An outbox with a streaming board's `first` and `cadence`, and a host.
struct Turns {
    Turns(std::vector<Outgoing> first, Clock::duration cadence) : outbox(firmware, Make(first, cadence), t0) {}
    static Behaviour Make(std::vector<Outgoing> first, Clock::duration cadence)
    {
        Behaviour b;
        b.first = std::move(first);
        b.cadence = std::chrono::duration_cast<std::chrono::microseconds>(cadence);
        return b;
    }
    Turn Take(Clock::time_point now) { return TakeTurn(outbox, host, now); }

    Firmware firmware;
    Outbox outbox;
    FakeHost host;
};

TEST(TakeTurn, SendsAFewAtATimeAndComesStraightBackForMore)
{
    Turns t(Repeat(10, Whole(0x30, 0)), 0us);
    for (size_t expected : {kBatch, kBatch}) {
        Turn turn = t.Take(t0);
        EXPECT_EQ(turn.wrote.size(), expected);
        EXPECT_EQ(turn.wakeAt, t0);
    }
    Turn last = t.Take(t0);
    EXPECT_EQ(last.wrote.size(), 2u);
    EXPECT_EQ(last.wakeAt, Clock::time_point::max()) << "nothing more until the host writes";
    EXPECT_EQ(t.host.sent.size(), 10u);
    EXPECT_EQ(t.host.waits, std::vector<bool>(10, true)) << "script reports wait for room";
}

TEST(TakeTurn, AScriptReportWaitsForRoomAndIsLookedAtAgain)
{
    Turns t(Repeat(3, Whole(0x30, 0)), 10ms);
    t.host.room = 2;
    Turn turn = t.Take(t0);
    EXPECT_EQ(turn.wrote.size(), 2u);
    EXPECT_EQ(turn.wakeAt, t0 + t.host.poll) << "room that comes unannounced is looked for";
    EXPECT_EQ(t.Take(t0 + 10ms - 50us).wakeAt, t0 + 10ms) << "a tick that comes sooner";
    t.host.poll = Clock::duration::max();
    EXPECT_EQ(t.Take(t0 + 1ms).wakeAt, t0 + 10ms) << "room the transport announces";
    EXPECT_EQ(t.outbox.dropped(), 0u);

    t.host.room = 1;
    turn = t.Take(t0 + 25ms);
    ASSERT_EQ(turn.wrote.size(), 1u) << "the last script report, and the tick was its turn";
    EXPECT_EQ(turn.wakeAt, t0 + 35ms);
}

TEST(TakeTurn, ARepeatWithoutRoomIsDroppedAndTheNextTickAwaited)
{
    Turns t({}, 1ms);
    t.host.room = 5;
    for (int tick = 0; tick < 8; ++tick)
        EXPECT_EQ(t.Take(t0 + tick * 1ms).wakeAt, t0 + (tick + 1) * 1ms);
    EXPECT_EQ(t.host.sent.size(), 5u);
    EXPECT_EQ(t.outbox.dropped(), 3u);
    EXPECT_FALSE(t.host.waits.back()) << "a repeat does not wait";
}

TEST(TakeTurn, AFailedSendIsTriedAgain)
{
    Turns t({Outgoing{}}, 0us);
    t.host.refuse = true;
    Turn turn = t.Take(t0);
    EXPECT_TRUE(turn.wrote.empty());
    EXPECT_EQ(turn.wakeAt, t0 + t.host.poll);
    t.host.refuse = false;
    EXPECT_EQ(t.Take(turn.wakeAt).wrote.size(), 1u);
}

// A transport whose host is the test: what it writes is handed over in
// wait(), and what the board sends is kept.
struct PipeHost : Transport {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<OutputReport> written;
    std::vector<Outgoing> sent;
    bool woken = false;
    bool hungUp = false;

    bool hasRoom(const Outgoing&, bool, Clock::time_point) override { return true; }
    bool send(const Outgoing& r, Clock::time_point) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back(r);
        changed.notify_all();
        return true;
    }
    void hangUp() override { hungUp = true; }
    void wait(Clock::time_point until, Receiver& board) override
    {
        std::deque<OutputReport> taken;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_until(lock, until, [&] { return woken || !written.empty(); });
            woken = false;
            taken.swap(written);
        }
        for (const OutputReport& r : taken)
            board.receive(r);
    }
    void wake() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        woken = true;
        changed.notify_all();
    }
    void Write(const OutputReport& r)
    {
        std::lock_guard<std::mutex> lock(mutex);
        written.push_back(r);
        changed.notify_all();
    }
    bool WaitSent(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return sent.size() >= count; });
    }
};

TEST(BoardLoop, ServesOnItsThreadAndTellsTheTrafficInOrder)
{
    PipeHost host;
    Behaviour b;
    b.timing = Timing::AnswersOnly;
    std::mutex seenMutex;
    std::vector<std::string> seen;
    BoardLoop loop(host, b, Clock::now(), [&](const Traffic& t) {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.push_back((t.toBoard ? "to board " : "to host ") + std::to_string(t.bytes[1]) + "=" +
                       std::to_string(t.bytes[2]) + (t.answer ? " answer" : ""));
    });
    loop.drive(1, 0, true);
    host.Write(kSetBit06);
    host.Write(kRead10);
    ASSERT_TRUE(loop.waitForReceived(2, 20s));
    ASSERT_TRUE(host.WaitSent(1));
    EXPECT_EQ(loop.received(), (std::vector<OutputReport>{kSetBit06, kRead10}));
    EXPECT_EQ(loop.sent(), 1u);

    loop.unplug();  // returns once the transport hung up
    EXPECT_TRUE(host.hungUp);
    EXPECT_TRUE(loop.hungUp());
    EXPECT_TRUE(loop.idle());
    std::lock_guard<std::mutex> lock(seenMutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"to board 2=191", "to board 22=1", "to host 22=1 answer"}));
}

}  // namespace
}  // namespace simboard
