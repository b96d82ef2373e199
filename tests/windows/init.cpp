// SPDX-License-Identifier: MIT
// Starting the library when the host's HID support fails: each case runs a
// fresh process that starts the library twice against the laid-out
// interfaces, from a folder whose hid.dll behaves as the case says.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.h"
#include "simboard/simulated_host.h"
#include "simboard/standin.h"

using namespace zorwin;

namespace {

struct InitCase {
    const char* name;
    const char* folder;     // beside this program's; its hid.dll is the case's
    bool refuseFirstLoad;   // hid.dll refuses to load until the second start
    const char* found;      // what each start then found
    int opens;              // times the board was opened in all
};

TEST(Init, HidSupportThatFails)
{
    const InitCase cases[] = {
        {"hid.dll loads", "board", false, "found 0\nfound 0\n", 2},
        {"hid.dll refuses to load, then loads", "board", true, "none\nfound 0\n", 1},
        {"hid.dll lacks HidD_GetAttributes", "noattributes", false, "none\nnone\n", 0},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.name);
        simboard::SimulatedHost host({simboard::Board()});
        Environment environment = {{SIMBOARD_TABLE_VARIABLE, host.table()}};
        if (c.refuseFirstLoad)
            environment.push_back({SIMBOARD_HID_REFUSE_VARIABLE, "1"});
        std::string program = ProgramDirectory() + "..\\" + c.folder + "\\zorwin_init.exe";
        ChildRun run = RunChild(program, 60, environment);
        EXPECT_TRUE(run.started && run.finished && run.exitCode == 0) << "exit " << run.exitCode;
        EXPECT_TRUE(SameLines(run.output, c.found)) << "output: [" << run.output << "]";
        EXPECT_TRUE(host.waitOpens(0, c.opens)) << "opened " << host.opens(0) << " times";
        EXPECT_TRUE(host.waitOpenCount(0, 0));
    }
}

}  // namespace
