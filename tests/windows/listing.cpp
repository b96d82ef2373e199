// SPDX-License-Identifier: MIT
// What only the Windows host shows of zor_list and zor_open: one
// device-information set for a whole listing, each identity read through a
// query-only open, and a read-write open of the board alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "../cases/cases.h"
#include "simboard/simulated_host.h"
#include "simboard/standin.h"
#include "standin_log.h"
#include "zor.h"

namespace {

using simboard::Board;
using simboard::Stranger;

simboard::Interface Release(uint16_t release)
{
    simboard::Interface i;
    i.identity.version = release;
    return i;
}

std::vector<SimboardIdentityRead> IdentityReads()
{
    std::vector<SimboardIdentityRead> reads(64);
    int n = SimboardStandinIdentityReads(reads.data(), static_cast<int>(reads.size()));
    reads.resize(static_cast<size_t>(n < 64 ? n : 64));
    return reads;
}

// The sets built, and whether each was destroyed.
int SetsBuilt(bool& allDestroyed)
{
    std::vector<SimboardEvent> events(4096);
    int n = SimboardStandinEvents(events.data(), static_cast<int>(events.size()));
    int built = 0, destroyed = 0;
    for (int k = 0; k < n && k < 4096; ++k) {
        built += events[k].kind == SimboardSetBuilt;
        destroyed += events[k].kind == SimboardSetDestroyed;
    }
    allDestroyed = built == destroyed && SimboardStandinLiveSets() == 0;
    return built;
}

// A stranger, a board, another release, a board.
TEST(Listing, OneSetQueriesEachIdentityAndOpensOnlyTheBoards)
{
    simboard::SimulatedHost host({Stranger({0x1234, 0x5678, 0x0001}), Board(), Release(0x0002), Board()});
    SimboardStandinClearEvents();
    zor_board_info* list = nullptr;
    ASSERT_EQ(zor_list(&list), 0);
    size_t listed = 0;
    for (const zor_board_info* i = list; i != nullptr; i = i->next)
        ++listed;
    zor_list_free(list);
    EXPECT_EQ(listed, 3u);

    bool destroyed = false;
    EXPECT_EQ(SetsBuilt(destroyed), 1) << "one device-information set for the listing";
    EXPECT_TRUE(destroyed);
    std::vector<SimboardIdentityRead> reads = IdentityReads();
    ASSERT_EQ(reads.size(), 4u);
    for (size_t k = 0; k < reads.size(); ++k) {
        EXPECT_EQ(reads[k].index, k);
        EXPECT_EQ(reads[k].access & (GENERIC_READ | GENERIC_WRITE | FILE_READ_DATA | FILE_WRITE_DATA), 0u)
            << "the identity of " << k << " read through a handle opened with access " << std::hex << reads[k].access;
    }
    // The query of each, and of the boards alone an open that tells whether
    // they can be used.
    const int opens[] = {1, 2, 1, 2};
    for (size_t k = 0; k < 4; ++k)
        EXPECT_TRUE(cases::WaitFor([&] { return host.opens(k) == opens[k]; }))
            << k << " opened " << host.opens(k) << " times";

    // Opening the first board queries them all again, and opens that board.
    SimboardStandinClearEvents();
    zor_board* board = nullptr;
    ASSERT_EQ(zor_open(nullptr, &board), 0);
    EXPECT_EQ(SetsBuilt(destroyed), 1);
    const int more[] = {2, 4, 2, 3};
    for (size_t k = 0; k < 4; ++k)
        EXPECT_TRUE(cases::WaitFor([&] { return host.opens(k) == more[k]; }))
            << k << " opened " << host.opens(k) << " times";
    EXPECT_TRUE(cases::WaitFor([&] { return host.openCount(1) == 1 && host.openCount(3) == 0; }));
    zor_close(board);
}

}  // namespace
