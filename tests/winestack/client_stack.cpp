// SPDX-License-Identifier: MIT
// What Wine's HID stack does where our stand-in DLLs (simboard/windows)
// cannot or do not do the same: kept here so that a Wine that changes it is
// noticed, and the stand-ins' comments revisited. Run by the Linux side's
// HidStack test, against one board with pin 1.0 high.
#include <windows.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "hid_paths.h"
#include "zor/hid.h"
#include "zor/wire.h"

namespace {

template <typename Entry>
Entry Bind(const char* name)
{
    return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(LoadLibraryA("hid.dll"), name)));
}

HANDLE Open(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

TEST(HidStack, ListsOpensAndMovesReportsAsWineDoes)
{
    std::vector<std::string> paths = winestack::HidPaths();
    ASSERT_EQ(paths.size(), 3u);
    // Its own mouse and keyboard come first and open for reading and
    // writing; Windows keeps its own for itself.
    for (size_t i = 0; i < 2; ++i) {
        HANDLE h = Open(paths[i]);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << paths[i] << ": error " << GetLastError();
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }

    // The size query asks for the fixed part and the path with its end.
    HDEVINFO set = SetupDiGetClassDevsA(&kSimboardHidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kSimboardHidGuid, 2, &data));
    DWORD size = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + paths[2].size() + 1) << paths[2];
    SetupDiDestroyDeviceInfoList(set);

    HANDLE board = Open(paths[2]);
    ASSERT_NE(board, INVALID_HANDLE_VALUE) << GetLastError();
    zor::HidAttributes attributes{sizeof attributes, 0, 0, 0};
    ASSERT_TRUE(Bind<zor::HidD_GetAttributes_t>("HidD_GetAttributes")(board, &attributes));
    EXPECT_EQ(attributes.VendorID, 0xFF00);
    EXPECT_EQ(attributes.ProductID, 0xFF00);
    EXPECT_EQ(attributes.VersionNumber, 0x0001);

    // Reports are 3 bytes with the report id. A shorter write fails; a
    // longer one sends its first 3 bytes (the Linux side sees which).
    DWORD n = 0;
    const zor::OutputReport set06 = zor::DataBitReport(0, 6, 1);
    const unsigned char shortWrite[2] = {0x00, set06.command};
    EXPECT_FALSE(WriteFile(board, shortWrite, sizeof shortWrite, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    const unsigned char longWrite[5] = {0x00, set06.command, set06.argument, 0xAA, 0xBB};
    EXPECT_TRUE(WriteFile(board, longWrite, sizeof longWrite, &n, nullptr)) << GetLastError();
    EXPECT_EQ(n, 3u);

    // A read into less than a report fails; into more, one report a read.
    unsigned char buffer[64];
    EXPECT_FALSE(ReadFile(board, buffer, 2, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(ReadFile(board, buffer, sizeof buffer, &n, nullptr)) << GetLastError();
        EXPECT_EQ(n, 3u);
        EXPECT_EQ(buffer[0], 0x00);
    }

    // Dropping the handle's queue is not supported.
    EXPECT_FALSE(Bind<zor::HidD_FlushQueue_t>("HidD_FlushQueue")(board));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    CloseHandle(board);
}

}  // namespace
