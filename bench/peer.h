// SPDX-License-Identifier: MIT
// hidapi as the discovery benchmark's peer, where libhidapi-dev is installed.
#pragma once

namespace bench {

// False when the benchmark was built without hidapi.
bool PeerAvailable();

// hid_enumerate(0xFF00, 0xFF00), hid_open_path of the first found, hid_close:
// what a hidapi client does to open the board. 1 when it opened one.
int PeerOpenBoard();

// hid_enumerate(0xFF00, 0xFF00) and hid_free_enumeration: what a hidapi
// client does to list the boards. 1 when it listed one.
int PeerListBoards();

// Times the stand-in answers (see peer.cpp) were asked for. The library
// makes neither call, so this does not move while it runs.
unsigned long PeerStandInCalls();

}  // namespace bench

extern "C" {
// PeerOpenBoard and PeerListBoards, in functions of their own for
// callgrind to count.
int zor_bench_hidapi();
int zor_bench_hidapi_list();
}
