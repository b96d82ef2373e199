// SPDX-License-Identifier: MIT
// The classic functions, in winestack_client.exe under Wine against Wine's
// own HID stack. Each case is run by the Linux side's test of the same name
// (host/winestack_test.cpp), which lays the boards out as the comment says
// and checks what they received.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hid_paths.h"
#include "zoriolib.h"

namespace {

std::string PathOf(const ZorDevice& d)
{
    return d.interfaceDetail != nullptr ? static_cast<const char*>(d.interfaceDetail) + sizeof(DWORD) : "";
}

class Classic : public ::testing::Test {
protected:
    void SetUp() override { InitZorLibraries(); }
    void TearDown() override
    {
        for (ZorDevice* d : {&first, &second, &third})
            CloseZorDevice(d);
    }

    ZorDevice first{-1, nullptr, 0}, second{-1, nullptr, 0}, third{-1, nullptr, 0};
};

// One board, pin 1.0 high. Wine lists its own virtual mouse and keyboard
// first; both open, and neither is taken for the board.
TEST_F(Classic, OpensTheBoardPastWinesMouseAndKeyboard)
{
    std::vector<std::string> listed = winestack::HidPaths();
    ASSERT_EQ(listed.size(), 3u);
    ASSERT_NE(OpenFirstZorDevice(&first), -1);
    EXPECT_EQ(first.interfaceIndex, 2u);
    EXPECT_EQ(PathOf(first), listed[2]);
    for (uint32_t i = 0; i < 2; ++i)
        EXPECT_NE(listed[i].find("vid_845e"), std::string::npos) << listed[i];
    EXPECT_EQ(ReadDataBit(&first, 1, 0), 1);
    EXPECT_EQ(OpenNextZorDevice(&first, &second), -1);
    EXPECT_EQ(second.handle, -1);
}

// Two boards: pin 1.0 high on hidraw0, low on hidraw1. The board with the
// pin high sets 0.6, the other 0.7, so that the Linux side sees which was
// which.
TEST_F(Classic, OpensTwoBoardsInTurn)
{
    ASSERT_NE(OpenFirstZorDevice(&first), -1);
    ASSERT_NE(OpenNextZorDevice(&first, &second), -1);
    EXPECT_GT(second.interfaceIndex, first.interfaceIndex);
    EXPECT_NE(PathOf(first), PathOf(second));
    EXPECT_EQ(OpenNextZorDevice(&second, &third), -1);
    int levels[2] = {ReadDataBit(&first, 1, 0), ReadDataBit(&second, 1, 0)};
    EXPECT_EQ(levels[0] + levels[1], 1) << levels[0] << " and " << levels[1];
    EXPECT_NE(SetDataBit(&first, 0, levels[0] ? 6 : 7, 1), 0);
    EXPECT_NE(SetDataBit(&second, 0, levels[1] ? 6 : 7, 1), 0);
}

// hidraw0 and hidraw2 have the board's identity but releases 0x0000 and
// 0x0002, pin 1.0 low; hidraw1 is the board, pin 1.0 high. Wine takes the
// release from the USB interface's PRODUCT, and lists interfaces in the
// order of their instance ids, which begin with the release.
TEST_F(Classic, SkipsOtherReleases)
{
    ASSERT_EQ(winestack::HidPaths().size(), 5u);
    ASSERT_NE(OpenFirstZorDevice(&first), -1);
    EXPECT_EQ(first.interfaceIndex, 3u);
    EXPECT_EQ(ReadDataBit(&first, 1, 0), 1);
    EXPECT_EQ(OpenNextZorDevice(&first, &second), -1);
}

// One board, pins 1.0 and 2.7 high, 1.1 low, repeating its latest report
// every 20 ms or quiet when idle: each read finds its answer, among the
// repeats or alone.
TEST_F(Classic, ReadsPins)
{
    ASSERT_NE(OpenFirstZorDevice(&first), -1);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(ReadDataBit(&first, 1, 0), 1);
        EXPECT_EQ(ReadDataBit(&first, 1, 1), 0);
        EXPECT_EQ(ReadDataBit(&first, 2, 7), 1);
    }
}

}  // namespace
