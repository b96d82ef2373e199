// SPDX-License-Identifier: MIT
// The one duration every tool of ours reads.
#include <gtest/gtest.h>

#include <cstdint>

#include "zor/cli.h"

namespace {

// One day in milliseconds, passed as the most ParseDuration may accept: 1440min and 86400000 land
// on it exactly, while 86400001 and 1441min go one past and are refused.
constexpr uint64_t kDay = 24 * 60 * 60 * 1000;

TEST(ParseDuration, TakesMillisecondsSecondsAndMinutes)
{
    const struct {
        const char* text;
        uint64_t milliseconds;
    } cases[] = {
        {"0", 0},         {"250", 250},         {"250ms", 250},   {"2s", 2000},     {"1.5s", 1500},
        {"0.001s", 1},    {"1.250s", 1250},     {"2min", 120000}, {"0.5min", 30000}, {"007ms", 7},
        {"1440min", kDay}, {"86400000", kDay},  {"0.000000000000min", 0},
    };
    for (const auto& c : cases) {
        // 99 is no expected result, so a success is seen to overwrite it.
        uint64_t ms = 99;
        EXPECT_TRUE(zor::cli::ParseDuration(c.text, kDay, &ms)) << c.text;
        EXPECT_EQ(ms, c.milliseconds) << c.text;
    }
}

TEST(ParseDuration, RefusesAnythingElseAndLeavesTheValue)
{
    // Fractions count only when they come out to whole milliseconds: 1.250s gives 1250, but
    // 0.0001s is refused rather than rounded.
    const char* bad[] = {
        "", "ms", "s", "-1", "+1", " 1", "1 ", "1 s", "1e3", "0x10", "1.", ".5s", "1..5s", "1.5.0s",
        "1sec", "1m", "1h", "1S", "1MS", "1ms ", "1.5ms",  // no fraction of a millisecond
        "0.0001s", "1.0000000000001s",
        "86400001", "1441min", "1440.001min",  // over the most
        "99999999999999999999", "18446744073709551615min",
    };
    for (const char* text : bad) {
        // Seeded with 99 so that a refusal is seen to leave the output untouched.
        uint64_t ms = 99;
        EXPECT_FALSE(zor::cli::ParseDuration(text, kDay, &ms)) << "'" << text << "'";
        EXPECT_EQ(ms, 99u) << text;
    }
}

}  // namespace
