// SPDX-License-Identifier: MIT
// winestack_ready.exe COUNT: waits, for a minute at most, until Wine lists at
// least COUNT HID interfaces besides its own virtual mouse and keyboard
// (vendor 845e), which winebus adds on a thread of its own after the
// services have started. Exits 0 once they are listed, 1 otherwise; prints
// the paths listed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hid_paths.h"

int main(int argc, char** argv)
{
    int wanted = argc > 1 ? std::atoi(argv[1]) : 1;
    std::string listed;
    for (int tries = 0; tries < 600; ++tries) {
        int count = 0;
        listed.clear();
        for (const std::string& path : winestack::HidPaths()) {
            listed += path + "\n";
            if (path.find("vid_845e") == std::string::npos && path.find("VID_845E") == std::string::npos)
                ++count;
        }
        if (count >= wanted) {
            std::printf("%s", listed.c_str());
            return 0;
        }
        Sleep(100);
    }
    std::printf("listed after a minute:\n%s", listed.c_str());
    return 1;
}
