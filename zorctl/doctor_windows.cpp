// SPDX-License-Identifier: MIT
// zorctl doctor's steps on Windows: the system's HID support, and interfaces
// that cannot be opened.
#include <cstdio>

#include "system.h"

namespace zorctl::system {

void DoctorIntroduce() { std::printf("Loading the system's HID support (hid.dll).\n"); }

const char* UnavailableHint()
{
    return "  It cannot be loaded, or lacks HidD_GetHidGuid or HidD_GetAttributes: this\n"
           "  Windows installation is damaged.\n";
}

const char* NotFoundHint()
{
    return "Is the board plugged in? Device Manager lists it under 'Human Interface\n"
           "  Devices' when Windows sees it.";
}

void ExplainRefusal(const zor_board_info&)
{
    std::printf("    Another program may hold it open exclusively: close that program and try\n"
                "    again.\n");
}

}  // namespace zorctl::system
