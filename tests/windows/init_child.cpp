// SPDX-License-Identifier: MIT
// Starts the library twice in a fresh process and prints what
// OpenFirstZorDevice found after each start: "found INDEX" or "none". A
// refusal of the stand-in hid.dll to load, when the parent asked for one,
// ends before the second start.
#include <windows.h>

#include <cstdio>

#include "simboard/standin.h"
#include "zoriolib.h"

int main()
{
    for (int start = 0; start < 2; ++start) {
        InitZorLibraries();
        ZorDevice d = {};
        intptr_t handle = OpenFirstZorDevice(&d);
        if (handle == -1) {
            std::printf("none%s\n", d.handle == -1 && d.interfaceDetail == nullptr ? "" : ", record not reset");
        } else {
            std::printf("found %u%s\n", d.interfaceIndex, handle == d.handle ? "" : ", handle not recorded");
            CloseZorDevice(&d);
        }
        SetEnvironmentVariableA(SIMBOARD_HID_REFUSE_VARIABLE, nullptr);
    }
    return 0;
}
