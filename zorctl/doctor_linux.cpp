// SPDX-License-Identifier: MIT
// zorctl doctor on Linux: the board's node, who may open it, and the fix.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "system.h"

namespace zorctl::system {
namespace {

// The rule file's name, looked for in each directory below, and the group named in the advice
// printed.
constexpr char kRuleName[] = "70-zoriolib.rules";
constexpr char kRuleGroup[] = "plugdev";
// Where udev reads rules from, in its own order of precedence (Debian 12's
// udev also reads /usr/local/lib/udev/rules.d, where an install into
// /usr/local puts the rule).
const char* const kRuleDirectories[] = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
                                        "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};

// A user with no account entry is shown as their number.
std::string UserName(uid_t uid)
{
    const passwd* p = getpwuid(uid);
    return p != nullptr ? p->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid)
{
    const group* g = getgrgid(gid);
    return g != nullptr ? g->gr_name : std::to_string(gid);
}

// Written like ls: "c" for a character device, else "-", then the nine permission bits from owner
// read to others execute. A character node with mode 0660 gives "crw-rw----".
std::string Mode(mode_t mode)
{
    std::string text = S_ISCHR(mode) ? "c" : "-";
    const char* letters = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        text += (mode & (0400 >> i)) ? letters[i] : '-';
    return text;
}

std::vector<gid_t> Groups()
{
    // The first call asks only for the count; a failure leaves the list empty.
    std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr) > 0 ? getgroups(0, nullptr) : 0));
    int n = getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
    // The effective group is added at the front when getgroups left it out, so both InGroup and
    // the groups printed include it.
    gid_t primary = getegid();
    bool has = false;
    for (gid_t g : groups)
        has = has || g == primary;
    if (!has)
        groups.insert(groups.begin(), primary);
    return groups;
}

bool InGroup(gid_t gid)
{
    for (gid_t g : Groups())
        if (g == gid)
            return true;
    return false;
}

std::string InstalledRule()
{
    // Directories are tried in udev's order, so the path returned is the first readable one; ""
    // means none was found.
    for (const char* dir : kRuleDirectories) {
        std::string path = std::string(dir) + "/" + kRuleName;
        if (access(path.c_str(), R_OK) == 0)
            return path;
    }
    return "";
}

// A session with no local seat (SSH, a headless machine) gets nothing from
// the rule's uaccess tag: only the group can let it in.
bool AtLocalSeat() { return std::getenv("SSH_CONNECTION") == nullptr && std::getenv("XDG_SEAT") != nullptr; }

}  // namespace

void DoctorIntroduce() {}

const char* UnavailableHint() { return ""; }

const char* NotFoundHint()
{
    return "Is the board plugged in? 'lsusb -d ff00:ff00' shows whether the system sees it,\n"
           "  and 'dmesg' what the kernel said when it was plugged in.";
}

void ExplainRefusal(const zor_board_info& board)
{
    struct stat node;
    // When the node cannot be stat'ed, the ownership line is left out and the rest is still
    // printed.
    if (stat(board.path, &node) == 0)
        std::printf("    The node is owned by %s, group %s, mode %s.\n", UserName(node.st_uid).c_str(),
                    GroupName(node.st_gid).c_str(), Mode(node.st_mode).c_str());
    std::string groups;
    for (gid_t g : Groups())
        groups += " " + GroupName(g);
    const std::string user = UserName(geteuid());
    std::printf("    You are %s (uid %u), in the groups:%s.\n", user.c_str(), static_cast<unsigned>(geteuid()),
                groups.c_str());
    // Only a permission refusal gets the udev advice; any other error ends after the identity
    // lines.
    if (board.system_error != EACCES && board.system_error != EPERM)
        return;

    const group* ruleGroup = getgrnam(kRuleGroup);
    std::string rule = InstalledRule();
    if (rule.empty()) {
        std::printf("    The udev rule that opens the board to its users (%s) is not where udev reads it\n"
                    "    (/etc/udev/rules.d, /run/udev/rules.d, /usr/local/lib/udev/rules.d,\n"
                    "    /usr/lib/udev/rules.d). Install it:\n",
                    kRuleName);
        // ZORCTL_RULE_SOURCE is a path set when zorctl is built. When that file is readable the
        // copy command names it; otherwise only the rule's name is given.
        if (access(ZORCTL_RULE_SOURCE, R_OK) == 0)
            std::printf("      sudo cp %s /etc/udev/rules.d/\n", ZORCTL_RULE_SOURCE);
        else
            std::printf("      sudo cp %s /etc/udev/rules.d/   (from zoriolib's packaging/ folder)\n", kRuleName);
    } else {
        std::printf("    The udev rule is installed (%s), but this node has not been given its\n"
                    "    permissions yet.\n",
                    rule.c_str());
    }
    std::printf("    Make udev apply it:\n"
                "      sudo udevadm control --reload-rules\n"
                "      sudo udevadm trigger --subsystem-match=hidraw\n"
                "    or unplug the board and plug it in again.\n");
    // AtLocalSeat judges from the environment alone: an SSH_CONNECTION, or no XDG_SEAT, counts as
    // no seat.
    if (!AtLocalSeat()) {
        std::printf("    This session has no local seat (SSH, or no desktop login), so the rule's\n"
                    "    'uaccess' part does not reach you; it also opens the board to the group %s.\n",
                    kRuleGroup);
    } else {
        std::printf("    The rule opens the board to whoever is logged in at this seat, and to the\n"
                    "    group %s.\n",
                    kRuleGroup);
    }
    if (ruleGroup == nullptr)
        std::printf("    The group %s does not exist here: sudo groupadd --system %s\n", kRuleGroup, kRuleGroup);
    // The adduser line is also printed when the group is missing, after the groupadd line, because
    // the group must exist before the user can join it.
    if (ruleGroup == nullptr || !InGroup(ruleGroup->gr_gid))
        std::printf("    To use the board through the group: sudo adduser %s %s, then log in again.\n",
                    user.c_str(), kRuleGroup);
}

}  // namespace zorctl::system
