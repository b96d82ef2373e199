// SPDX-License-Identifier: MIT
// The library's own interface (zor.h), in winestack_client.exe under Wine
// against Wine's own HID stack. Each case is run by the Linux side's test of
// the same name (host/winestack_test.cpp), which lays the boards out as the
// comment says.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "hid_paths.h"
#include "zor.h"
#include "zoriolib.h"

namespace {

struct Opened {
    zor_board* board = nullptr;
    ~Opened() { zor_close(board); }
};

std::vector<const zor_board_info*> Entries(const zor_board_info* list)
{
    std::vector<const zor_board_info*> all;
    for (; list != nullptr; list = list->next)
        all.push_back(list);
    return all;
}

// hidraw0 a board with pin 1.0 high, hidraw1 one of release 0x0002. Wine's
// own mouse and keyboard are not listed; nothing has a location here.
TEST(Zor, ListsTheBoardsWithTheirStates)
{
    zor_board_info* list = nullptr;
    ASSERT_EQ(zor_list(&list), 0);
    std::vector<const zor_board_info*> e = Entries(list);
    ASSERT_EQ(e.size(), 2u);
    const std::vector<std::string> paths = winestack::HidPaths();
    int usable = 0, release = 0;
    for (const zor_board_info* i : e) {
        ASSERT_LT(i->index, paths.size());
        EXPECT_EQ(i->path, paths[i->index]);
        EXPECT_EQ(i->location, nullptr);
        EXPECT_TRUE(i->classic);
        usable += i->state == 0 && i->release == 0x0001;
        release += i->state == ZOR_ERROR_RELEASE && i->release == 0x0002;
    }
    EXPECT_EQ(usable, 1);
    EXPECT_EQ(release, 1);
    zor_list_free(list);
}

// One board, pin 1.0 high: opened by its path in other letters and by its
// index; 1.0 reads high, 1.1 low, whether the board repeats or is quiet.
TEST(Zor, OpensByPathWithoutCaseAndReadsPins)
{
    zor_board_info* list = nullptr;
    ASSERT_EQ(zor_list(&list), 0);
    ASSERT_NE(list, nullptr);
    std::string upper = list->path;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string index = std::to_string(list->index);
    const std::string path = list->path;
    zor_list_free(list);
    for (const std::string& which : {upper, index}) {
        SCOPED_TRACE(which);
        Opened o;
        ASSERT_EQ(zor_open(which.c_str(), &o.board), 0);
        EXPECT_EQ(zor_board_path(o.board), path);
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(zor_get(o.board, 1, 0, 2000), 1);
            EXPECT_EQ(zor_get(o.board, 1, 1, 2000), 0);
        }
        const unsigned ports[] = {1, 1, 2}, bits[] = {0, 1, 7};
        int values[3] = {9, 9, 9};
        ASSERT_EQ(zor_get_many(o.board, ports, bits, 3, values, 3000), 0);
        EXPECT_EQ(std::vector<int>(values, values + 3), (std::vector<int>{1, 0, 0}));
        EXPECT_EQ(zor_set(o.board, 0, 6, 1), 0);
    }
}

// One board that never answers.
TEST(Zor, ASilentBoardGivesNoAnswer)
{
    Opened o;
    ASSERT_EQ(zor_open(nullptr, &o.board), 0);
    EXPECT_EQ(zor_get(o.board, 1, 0, 500), ZOR_ERROR_NO_ANSWER);
}

// One board, unplugged as the first read request arrives.
TEST(Zor, AnUnpluggedBoardIsGone)
{
    Opened o;
    ASSERT_EQ(zor_open(nullptr, &o.board), 0);
    EXPECT_EQ(zor_get(o.board, 1, 0, 5000), ZOR_ERROR_GONE) << "system error " << zor_system_error();
}

// One board, pin 1.0 high and 1.1 low. A reader on another handle asks for
// 1.0, whose answers wait in this handle's queue, and HidD_FlushQueue is
// not there to drop them (Wine's stack refuses it): none is ever taken for
// an answer to 1.1.
TEST(Zor, AnotherReadersAnswersAreNeverTaken)
{
    Opened o;
    ASSERT_EQ(zor_open(nullptr, &o.board), 0);
    InitZorLibraries();
    ZorDevice other{-1, nullptr, 0};
    ASSERT_NE(OpenFirstZorDevice(&other), -1);
    // The classic reader keeps what is queued for it and may take this
    // handle's answers in turn: only this one's values are checked.
    int wrong = 0;
    for (int round = 0; round < 10; ++round) {
        ReadDataBit(&other, 1, 0);
        ReadDataBit(&other, 1, 0);
        wrong += zor_get(o.board, 1, 1, 2000) != 0;
    }
    EXPECT_EQ(wrong, 0);
    CloseZorDevice(&other);
}

}  // namespace
