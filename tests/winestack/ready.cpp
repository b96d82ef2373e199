// SPDX-License-Identifier: MIT
// winestack_ready.exe COUNT: waits, for a minute at most, until Wine lists at
// least COUNT HID interfaces besides its own virtual mouse and keyboard
// (vendor 845e), which winebus adds on a thread of its own after the
// services have started. Exits 0 once they are listed, 1 otherwise; prints
// the paths listed.
#include <windows.h>
#include <setupapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "simboard/standin.h"

namespace {

// Interfaces listed now, besides Wine's virtual ones.
int Listed(const GUID& hid, std::string& paths)
{
    HDEVINFO set = SetupDiGetClassDevsA(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return 0;
    int count = 0;
    paths.clear();
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hid, i, &data); ++i) {
        union {
            SP_DEVICE_INTERFACE_DETAIL_DATA_A detail;
            char bytes[1024];
        } buffer;
        buffer.detail.cbSize = sizeof buffer.detail;
        if (!SetupDiGetDeviceInterfaceDetailA(set, &data, &buffer.detail, sizeof buffer, nullptr, nullptr))
            continue;
        std::string path = buffer.detail.DevicePath;
        paths += path + "\n";
        if (path.find("vid_845e") == std::string::npos && path.find("VID_845E") == std::string::npos)
            ++count;
    }
    SetupDiDestroyDeviceInfoList(set);
    return count;
}

}  // namespace

int main(int argc, char** argv)
{
    int wanted = argc > 1 ? std::atoi(argv[1]) : 1;
    const GUID& hid = kSimboardHidGuid;
    std::string paths;
    for (int tries = 0; tries < 600; ++tries) {
        if (Listed(hid, paths) >= wanted) {
            std::printf("%s", paths.c_str());
            return 0;
        }
        Sleep(100);
    }
    std::printf("listed after a minute:\n%s", paths.c_str());
    return 1;
}
