// SPDX-License-Identifier: MIT
// Pins that change and a hang-up at times after the board's start, against
// a fake clock, and at read requests.
#include <gtest/gtest.h>

#include "simboard/schedule.h"

namespace simboard {
namespace {

using namespace std::chrono_literals;

const Clock::time_point t0 = Clock::time_point{} + 1h;

TEST(Schedule, DrivesEachPinWhenItsTimeComesInTimeOrder)
{
    Behaviour b;
    // Out of order on purpose; the two at 20ms apply in the order given.
    b.changes = {{30ms, {1, 0, false}}, {10ms, {1, 0, true}}, {20ms, {2, 7, true}}, {20ms, {2, 7, false}}};
    Firmware firmware;
    Schedule schedule(b, t0);

    struct Step {
        Clock::duration at;
        bool level10;
        bool level27;
        Clock::time_point next;
    };
    const Step steps[] = {
        {0ms, false, false, t0 + 10ms},
        {9ms, false, false, t0 + 10ms},
        {10ms, true, false, t0 + 20ms},
        {25ms, true, false, t0 + 30ms},  // 2.7 went high, then low again
        {1h, false, false, Clock::time_point::max()},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(s.at).count());
        EXPECT_FALSE(schedule.advance(firmware, t0 + s.at)) << "no hang-up was asked for";
        EXPECT_EQ(firmware.level(1, 0), s.level10);
        EXPECT_EQ(firmware.level(2, 7), s.level27);
        EXPECT_EQ(schedule.next(), s.next);
    }
}

TEST(Schedule, SaysWhenTheHangUpIsDue)
{
    Behaviour b;
    b.unplugAt = 50ms;
    b.changes = {{80ms, {0, 0, true}}};
    Firmware firmware;
    Schedule schedule(b, t0);
    EXPECT_EQ(schedule.next(), t0 + 50ms);
    EXPECT_FALSE(schedule.advance(firmware, t0 + 49ms));
    EXPECT_TRUE(schedule.advance(firmware, t0 + 50ms));
    EXPECT_TRUE(schedule.advance(firmware, t0 + 60ms));

    Behaviour at0;
    at0.unplugAt = 0ms;
    EXPECT_TRUE(Schedule(at0, t0).advance(firmware, t0)) << "at the start itself";
}

// Request N sees the change planned for it: requests 1..N-1 the old level.
TEST(Schedule, DrivesEachPinAsItsRequestArrivesAndHangsUpAtItsRequest)
{
    Behaviour b;
    b.changesAtRequest = {{3, {1, 0, false}}, {2, {1, 0, true}}, {2, {2, 7, true}}};
    b.unplugAtRequest = 4;
    b.changes = {{1h, {0, 0, true}}};  // and a time that never comes
    Firmware firmware;
    Schedule schedule(b, t0);

    struct Step {
        bool level10;
        bool level27;
        bool hangUp;
    };
    const Step steps[] = {{false, false, false}, {true, true, false}, {false, true, false}, {false, true, true}};
    int request = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << "request " << ++request);
        EXPECT_EQ(schedule.request(firmware), s.hangUp);
        EXPECT_EQ(firmware.level(1, 0), s.level10);
        EXPECT_EQ(firmware.level(2, 7), s.level27);
    }
    EXPECT_EQ(schedule.next(), t0 + 1h) << "requests leave the times alone";
    EXPECT_FALSE(firmware.level(0, 0));
}

}  // namespace
}  // namespace simboard
