// SPDX-License-Identifier: MIT
// The udev rule in the guest: udevadm, run in its test mode against the
// gadget board's node, gives it the link /dev/zor/LOCATION with the location
// the library lists, and zorctl reaches the board through that link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "gadget.h"
#include "process.h"
#include "zor.h"

using namespace std::chrono_literals;
using zortest::Process;

namespace {

std::string RunToEnd(const std::vector<std::string>& args, int* status)
{
    Process p(args, Process::Mode::Pipes);
    p.closeInput();
    *status = p.wait(60s);
    return p.out() + p.err();
}

// The location zor_list gives the interface at `path`, or "".
std::string ListedLocation(const std::string& path)
{
    zor_board_info* list = nullptr;
    std::string location;
    if (zor_list(&list) != 0)
        return location;
    for (const zor_board_info* i = list; i != nullptr; i = i->next)
        if (path == i->path && i->location != nullptr)
            location = i->location;
    zor_list_free(list);
    return location;
}

TEST(UdevRule, LinksTheBoardByItsLocationAndZorctlOpensIt)
{
    auto gadget = std::make_unique<zorkernel::Gadget>("board", 0);
    simboard::Behaviour behaviour;
    behaviour.pins = {{1, 0, true}};
    auto board = std::make_unique<zorkernel::GadgetBoard>(gadget->hidg(), behaviour);
    const std::string node = "/dev/hidraw" + std::to_string(gadget->hidraw());
    const std::string location = ListedLocation(node);
    ASSERT_FALSE(location.empty()) << "zor_list gives " << node << " no location";

    // The rule where udev reads the administrator's rules.
    for (const char* dir : {"/etc", "/etc/udev", "/etc/udev/rules.d", "/run"})
        mkdir(dir, 0755);
    int status = -1;
    std::string output = RunToEnd({"/bin/cp", "/zor/70-zoriolib.rules", "/etc/udev/rules.d/"}, &status);
    ASSERT_EQ(status, 0) << output;
    output = RunToEnd({"/zor/udevadm", "test", "--action=add", "/sys/class/hidraw/hidraw" +
                                                                   std::to_string(gadget->hidraw())},
                      &status);
    ASSERT_EQ(status, 0) << output;
    const std::string link = "/dev/zor/" + location;
    size_t devlinks = output.find("\nDEVLINKS=");
    ASSERT_NE(devlinks, std::string::npos) << output;
    std::string links = output.substr(devlinks + 10, output.find('\n', devlinks + 1) - devlinks - 10) + " ";
    EXPECT_NE((" " + links).find(" " + link + " "), std::string::npos) << output;
    EXPECT_NE(output.find("MODE 0660"), std::string::npos) << output;

    // The link as udev makes it (udevadm's test mode may have made it
    // already), and zorctl through it and by the location.
    mkdir("/dev/zor", 0755);
    if (access(link.c_str(), F_OK) != 0) {
        ASSERT_EQ(symlink(("../hidraw" + std::to_string(gadget->hidraw())).c_str(), link.c_str()), 0)
            << std::strerror(errno);
    }
    char target[PATH_MAX];
    ASSERT_NE(realpath(link.c_str(), target), nullptr) << std::strerror(errno);
    EXPECT_EQ(std::string(target), node);
    for (const std::string& which : {link, location}) {
        output = RunToEnd({"/zor/zorctl", "get", "-b", which, "1.0", "1.1"}, &status);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output, "1.0=1 1.1=0\n") << which;
    }
    unlink(link.c_str());
    board.reset();  // before the gadget: its node must be closed first
    gadget.reset();
}

}  // namespace
