// SPDX-License-Identifier: MIT
// The paths of the HID interfaces the system lists, in index order, through
// its own setupapi.dll (Wine's, for these programs).
#pragma once

#include <windows.h>
#include <setupapi.h>

#include <string>
#include <vector>

#include "simboard/standin.h"

namespace winestack {

// An interface whose path cannot be fetched is listed as "".
inline std::vector<std::string> HidPaths()
{
    std::vector<std::string> paths;
    HDEVINFO set = SetupDiGetClassDevsA(&kSimboardHidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return paths;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kSimboardHidGuid, i, &data); ++i) {
        union {
            SP_DEVICE_INTERFACE_DETAIL_DATA_A detail;
            char bytes[1024];
        } buffer;
        buffer.detail.cbSize = sizeof buffer.detail;
        paths.push_back(SetupDiGetDeviceInterfaceDetailA(set, &data, &buffer.detail, sizeof buffer, nullptr, nullptr)
                            ? buffer.detail.DevicePath
                            : "");
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

}  // namespace winestack
