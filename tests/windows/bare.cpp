// SPDX-License-Identifier: MIT
// The real zoriolib.dll and zorprobe.exe with the host's own HID support and
// no board: the host may list HID devices of its own, none of them a board.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "child.h"
#include "zoriolib.h"

using namespace zorwin;

TEST(Smoke, NoBoardAmongTheHostsDevices)
{
    InitZorLibraries();
    // The host's own HID library, not a stand-in, is what was loaded.
    HMODULE hid = GetModuleHandleA("hid.dll");
    ASSERT_NE(hid, nullptr);
    char path[MAX_PATH];
    std::string loaded(path, GetModuleFileNameA(hid, path, MAX_PATH));
    for (char& c : loaded)
        c = (char)std::tolower((unsigned char)c);
    EXPECT_NE(loaded.find("system32"), std::string::npos) << loaded;

    ZorDevice d = {};
    EXPECT_EQ(OpenFirstZorDevice(&d), -1);
    EXPECT_TRUE(d.handle == -1 && d.interfaceDetail == nullptr);
    InitZorLibraries();
    EXPECT_EQ(OpenNextZorDevice(&d, &d), -1);
    EXPECT_TRUE(d.handle == -1 && d.interfaceDetail == nullptr);
}

TEST(Zorprobe, NoBoard)
{
    ChildRun run = RunChild(ProgramDirectory() + "zorprobe.exe", 60);
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.finished && run.exitCode == 1) << "exit " << run.exitCode;
    EXPECT_TRUE(SameLines(run.output, "ZOR libraries successfully initialized.\n"
                                      "Cannot locate ZOR device. Please make sure it is plugged in.\n"))
        << "output: [" << run.output << "]";
}
