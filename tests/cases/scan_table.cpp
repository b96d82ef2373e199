// SPDX-License-Identifier: MIT
#include "scan_table.h"

#ifdef _WIN32
#include <windows.h>
#include <setupapi.h>
#endif

namespace cases {
namespace {

using simboard::Absent;
using simboard::Board;
using simboard::Identity;
using simboard::Interface;
using simboard::Stranger;
using simboard::Unopenable;
using simboard::Unreadable;

const Identity kStranger{0x1234, 0x5678, 0x0001};

// Windows only.
Interface PathUnfetchable()
{
    Interface i;
    i.onWindows.pathFetchable = false;
    return i;
}

Interface DetailSize(long size)
{
    Interface i;
    i.onWindows.detailSize = size;
    return i;
}

// The fixed part of the platform's detail record: no room for a path byte.
#ifdef _WIN32
constexpr long kDetailFixedPart = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
#else
constexpr long kDetailFixedPart = 5;
#endif

// Linux only: its identity matches, and only the missing USB release tells
// it apart.
Interface NonUsb()
{
    Interface i;
    i.onLinux.usb = false;
    return i;
}

simboard::Layout Gap(size_t absent, Interface after)
{
    simboard::Layout layout = {Stranger(kStranger)};
    layout.insert(layout.end(), absent, Absent());
    layout.push_back(after);
    return layout;
}

}  // namespace

// Scans need no traffic: every board sends only what it is asked for.
std::vector<ScanCase> Quiet(std::vector<ScanCase> cases)
{
    for (ScanCase& c : cases)
        for (Interface& i : c.layout)
            i.board.cadence = std::chrono::microseconds(0);
    return cases;
}

const std::vector<ScanCase>& ScanCases()
{
    static const std::vector<ScanCase> cases = Quiet({
        {"NoInterface", {}, {}},
        {"BoardsAtThreeAndFiveWithAStrangerBetween",
         {Stranger(kStranger), Stranger({0xFF00, 0xFF01, 0x0001}), Stranger({0xFF01, 0xFF00, 0x0001}), Board(),
          Stranger({0x00FF, 0xFF00, 0x0001}), Board()},
         {3, 5}},
        {"BoardsInARow", {Board(), Board(), Board()}, {0, 1, 2}},
        // Each identity but the board's, twice in a row ahead of a board.
        {"Release0002", {Stranger({0xFF00, 0xFF00, 0x0002}), Stranger({0xFF00, 0xFF00, 0x0002}), Board()}, {2}},
        {"Release0000", {Stranger({0xFF00, 0xFF00, 0x0000}), Stranger({0xFF00, 0xFF00, 0x0000}), Board()}, {2}},
        {"OtherVendor", {Stranger({0xFF01, 0xFF00, 0x0001}), Stranger({0xFF01, 0xFF00, 0x0001}), Board()}, {2}},
        {"OtherProduct", {Stranger({0xFF00, 0xFE00, 0x0001}), Stranger({0xFF00, 0xFE00, 0x0001}), Board()}, {2}},
        {"ByteSwapped", {Stranger({0x00FF, 0x00FF, 0x0100}), Stranger({0x00FF, 0x00FF, 0x0100}), Board()}, {2}},
        {"OnlyStrangers", {Stranger({0xFF00, 0xFF00, 0x0002}), Stranger(kStranger)}, {}},
        {"UnopenableAheadOfTheBoard", {Unopenable(), Board()}, {1}},
        // An interface that opens but cannot say what it is ends the scan.
        {"UnreadableIdentityEndsTheScan", {Stranger(kStranger), Unreadable(), Board()}, {}},
        {"UnreadableIdentityAfterABoard", {Board(), Unreadable(), Board()}, {0}},
        {"PathThatCannotBeFetched", {PathUnfetchable(), Board()}, {1}},
        {"DetailSizeOfTheFixedPartOnly", {DetailSize(kDetailFixedPart), Board()}, {1}},
        {"DetailSizeZero", {DetailSize(0), Stranger(kStranger), Board()}, {2}},
        {"NonUsbDeviceWithTheBoardsIdentity", {NonUsb(), Board()}, {1}},
        {"GapBeforeTheBoard", Gap(39, Board()), {40}},
        {"BoardAtTheLastIndex", Gap(254, Board()), {255}},
    });
    return cases;
}

}  // namespace cases
