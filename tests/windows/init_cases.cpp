// Starting the library when the host's HID support fails: each case runs a
// fresh process that starts the library twice against the laid-out
// interfaces, from a folder whose hid.dll behaves as the case says.
#include <windows.h>

#include <string>
#include <vector>

#include "check.h"
#include "child.h"
#include "driver.h"

using namespace zorwin;

namespace {

struct InitCase {
    const char *name;
    std::vector<SimulatedInterface> interfaces;
    const char *folder;     // beside this program's; its hid.dll is the case's
    bool refuseFirstLoad;   // hid.dll refuses to load until the second start
    const char *found;      // what each start then found
    int opens;              // times the board was opened in all
};

}  // namespace

TEST(init, HidSupportThatFails)
{
    const InitCase cases[] = {
        {"hid.dll loads", {Board()}, "board", false, "found 0\nfound 0\n", 2},
        {"hid.dll refuses to load, then loads", {Board()}, "board", true, "none\nfound 0\n", 1},
        {"hid.dll lacks HidD_GetAttributes", {Board()}, "noattributes", false, "none\nnone\n", 0},
    };
    for (const InitCase &c : cases) {
        BoardHost host(c.interfaces);
        Environment environment = {{ZORWIN_TABLE_VARIABLE, host.table()}};
        if (c.refuseFirstLoad)
            environment.push_back({ZORWIN_HID_REFUSE_VARIABLE, "1"});
        std::string program = ProgramDirectory() + "..\\" + c.folder + "\\zorwin_init.exe";
        ChildRun run = RunChild(program, 60, environment);
        std::string context = std::string(c.name) + "; output: [" + run.output + "]";
        CHECK_AT(run.started && run.finished && run.exitCode == 0, context + " exit " + std::to_string(run.exitCode));
        CHECK_AT(SameLines(run.output, c.found), context);
        CHECK_AT(host.waitAccepted(0, c.opens), context + "; opened " + std::to_string(host.accepted(0)));
        CHECK_AT(host.waitAllClosed(), context);
    }
}
