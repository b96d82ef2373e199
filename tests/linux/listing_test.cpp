// SPDX-License-Identifier: MIT
// What only the Linux host shows of zor_list and zor_open: identities come
// from sysfs, so the nodes of other devices are never opened, and a board's
// node only to tell whether it can be used, or when it is the one returned.
#include <gtest/gtest.h>

#include "../cases/cases.h"
#include "descriptors.h"
#include "simboard/simulated_host.h"
#include "zor.h"

namespace {

simboard::Interface Release(uint16_t release)
{
    simboard::Interface i;
    i.identity.version = release;
    return i;
}

// A stranger, a board, another release, a board.
TEST(Listing, OpensNothingButTheBoards)
{
    simboard::SimulatedHost host(
        {simboard::Stranger({0x1234, 0x5678, 0x0001}), simboard::Board(), Release(0x0002), simboard::Board()});
    const int fds = linuxtest::OpenFdCount();
    zor_board_info* list = nullptr;
    ASSERT_EQ(zor_list(&list), 0);
    zor_list_free(list);
    EXPECT_EQ(linuxtest::OpenFdCount(), fds) << "the listing leaves nothing open";
    const int listed[] = {0, 1, 0, 1};
    for (size_t k = 0; k < 4; ++k)
        EXPECT_TRUE(cases::WaitFor([&] { return host.opens(k) == listed[k]; }))
            << k << " opened " << host.opens(k) << " times";

    zor_board* board = nullptr;
    ASSERT_EQ(zor_open(nullptr, &board), 0);
    EXPECT_EQ(linuxtest::OpenFdCount(), fds + 1);
    const int opened[] = {0, 2, 0, 1};
    for (size_t k = 0; k < 4; ++k)
        EXPECT_TRUE(cases::WaitFor([&] { return host.opens(k) == opened[k]; }))
            << k << " opened " << host.opens(k) << " times";
    zor_close(board);
    EXPECT_EQ(linuxtest::OpenFdCount(), fds);
}

}  // namespace
