// SPDX-License-Identifier: MIT
// The zorctl cases on Linux: the built zorctl under zorsim, whose trace
// tells what each board received. A case with a board that cannot be opened
// runs as another user (root opens any node), from copies that user can
// reach, with zorsim's --denied.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "process.h"
#include "table.h"

using namespace std::chrono_literals;
using zortest::Process;
using namespace zorctltable;

namespace {

// Paths to the programs and the library under test, fixed at build time; a case with a refusing
// board runs copies of them instead.
const std::string kZorsim = ZORSIM_PATH;
const std::string kZorctl = ZORCTL_PATH;
const std::string kZorprobe = ZORPROBE_PATH;
const std::string kLibrary = ZORIOLIB_PATH;

// Wraps text in single quotes for bash, turning each embedded quote into '\'' (close, escaped
// quote, reopen). For example a'b becomes 'a'\''b'. Every argument put into the generated script
// passes through here.
std::string Quoted(const std::string& text)
{
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Always gives four upper-case hex digits after 0x: 258 gives 0x0102. The buffer of 8 holds those
// six characters and the terminator.
std::string Hex4(unsigned v)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}

// zorsim's options for the boards, or "" (with `why`) when zorsim cannot lay
// them out. The strangers must come first: zorsim's decoys.
std::vector<std::string> ZorsimOptions(const simboard::Layout& layout, bool* denied, std::string* why)
{
    // --trace is always the first option, so a non-empty result means success and the empty result
    // only ever means the layout was refused.
    std::vector<std::string> options = {"--trace"};
    size_t decoys = 0;
    // Counts the leading interfaces whose vendor is not 0xFF00; these are passed as --decoys. A
    // stranger placed after a board is caught by the check in the loop below.
    while (decoys < layout.size() && layout[decoys].identity.vendor != 0xFF00)
        ++decoys;
    if (decoys > 0)
        options.insert(options.end(), {"--decoys", std::to_string(decoys)});
    *denied = false;
    for (size_t i = decoys; i < layout.size(); ++i) {
        const simboard::Interface& f = layout[i];
        const simboard::Behaviour& b = f.board;
        // Every interface past the decoys must have vendor and product 0xFF00 and a readable
        // identity. Any other interface, such as a stranger that follows a board, makes the whole
        // layout unsupported.
        if (f.identity.vendor != 0xFF00 || f.identity.product != 0xFF00 || !f.identityReadable) {
            *why = "zorsim puts its decoys ahead of its boards, and lays out no other interface";
            return {};
        }
        // Each board after the first is preceded by --board; the first board's options follow the
        // decoy count directly.
        if (i > decoys)
            options.push_back("--board");
        // A version of 0x0001 adds no option.
        if (f.identity.version != 0x0001)
            options.insert(options.end(), {"--release", Hex4(f.identity.version)});
        if (b.silent)
            options.push_back("--silent");
        if (!f.opens) {
            // One refusing board is enough to set denied, which makes the test run as a user that
            // cannot open the node.
            options.push_back("--denied");
            *denied = true;
        }
        // Each pin's --pin value: its level from the start, then each change.
        std::map<std::pair<int, int>, std::string> pins;
        // Returns the pin's entry, first creating it at level 0 when the case gave the pin no
        // starting level. A change on an unlisted pin therefore still begins with "=0": 2.3 going
        // to 1 at 250 ms gives 2.3=0,1@250ms.
        auto levels = [&](const simboard::PinLevel& p) -> std::string& {
            std::string& value = pins[{p.port, p.bit}];
            if (value.empty())
                value = std::to_string(p.port) + "." + std::to_string(p.bit) + "=0";
            return value;
        };
        // Starting levels are written before any change is appended. Timed changes then follow,
        // and request-counted ones come last. For example, 1.0 high from the start and low at the
        // third request gives 1.0=1,0@3req.
        for (const simboard::PinLevel& p : b.pins)
            pins[{p.port, p.bit}] = std::to_string(p.port) + "." + std::to_string(p.bit) + "=" + (p.level ? "1" : "0");
        for (const simboard::PinChange& c : b.changes)
            levels(c.pin) += std::string(",") + (c.pin.level ? "1" : "0") + "@" +
                             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(c.at).count()) + "ms";
        for (const simboard::PinChangeAtRequest& c : b.changesAtRequest)
            levels(c.pin) += std::string(",") + (c.pin.level ? "1" : "0") + "@" + std::to_string(c.request) + "req";
        // Streaming adds no option, Quiet becomes quiet, and any other timing becomes answers.
        if (b.timing != simboard::Timing::Streaming)
            options.insert(options.end(), {"--reports", b.timing == simboard::Timing::Quiet ? "quiet" : "answers"});
        // --unplug-at can appear twice. The request form is added only for a positive count, while
        // the millisecond form below is added for any count that is not negative, so 0 ms is still
        // passed.
        if (b.unplugAtRequest > 0)
            options.insert(options.end(), {"--unplug-at", std::to_string(b.unplugAtRequest) + "req"});
        // The map orders pins by port, then bit, so the --pin options come in that order whatever
        // order the case listed them in.
        for (const auto& [pin, value] : pins)
            options.insert(options.end(), {"--pin", value});
        // The millisecond unplug comes after the --pin options.
        if (b.unplugAt.count() >= 0)
            options.insert(options.end(),
                           {"--unplug-at",
                            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(b.unplugAt).count()) +
                                "ms"});
    }
    return options;
}

// Trace lines ("hidraw2: host -> board 00 02 BF ...", without the node when
// there is one board) by node, and the rest of stderr: the command's own.
void SplitErr(const std::string& err, size_t onlyBoard, std::map<size_t, std::vector<zor::OutputReport>>* sent,
              std::string* messages)
{
    // Captures the optional node number and the first three bytes of a host-to-board line; any
    // bytes after those three are ignored.
    static const std::regex sentLine("(hidraw([0-9]+): )?host -> board ([0-9A-F]{2}) ([0-9A-F]{2}) ([0-9A-F]{2}).*");
    // Matches trace lines in either direction, so board-to-host lines are dropped from messages
    // without being recorded.
    static const std::regex traceLine("(hidraw[0-9]+: )?(host -> board|board -> host) .*");
    messages->clear();
    // A last line without a newline is still taken, and at then jumps to the end of the text.
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? err.size() : end + 1;
        std::smatch m;
        if (std::regex_match(line, m, sentLine)) {
            // hidraw N is interface N, just as fill maps path:N to /dev/hidraw N. A line without a
            // node prefix goes to onlyBoard, which the caller passes as the index of the first
            // board after the decoys.
            size_t node = m[2].matched ? std::stoul(m[2]) : onlyBoard;
            (*sent)[node].push_back({static_cast<uint8_t>(std::stoul(m[3], nullptr, 16)),
                                     static_cast<uint8_t>(std::stoul(m[4], nullptr, 16)),
                                     static_cast<uint8_t>(std::stoul(m[5], nullptr, 16))});
        } else if (!std::regex_match(line, traceLine)) {
            *messages += line + "\n";
        }
    }
}

// Counts the host-to-board trace lines in the stderr read so far. The count decides when the
// interrupt signal is sent.
size_t Reports(const std::string& err)
{
    size_t n = 0;
    for (size_t at = err.find("host -> board "); at != std::string::npos; at = err.find("host -> board ", at + 1))
        ++n;
    return n;
}

// Each test gets its own temporary folder, which TearDown removes with rm -rf.
class ZorctlCase : public testing::TestWithParam<size_t> {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather
        // than a string literal.
        char dir[] = "/tmp/zorctl-cases.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        // mkdtemp creates the folder with mode 0700; 0755 lets another user reach the copies
        // placed in it.
        ASSERT_EQ(chmod(dir, 0755), 0);
    }

    void TearDown() override { Process({"/bin/rm", "-rf", dir_}, Process::Mode::Pipes).wait(); }

    // Copies of the programs that another user can reach, in the case's folder.
    void CopyPrograms()
    {
        for (const std::string& file : {kZorsim, kZorctl, kZorprobe, kLibrary}) {
            // The library copy takes its soname so that the loader finds it through
            // LD_LIBRARY_PATH. The other files keep their base names.
            std::string name = file == kLibrary ? ZORIOLIB_SONAME : file.substr(file.rfind('/') + 1);
            std::ifstream in(file, std::ios::binary);
            std::ofstream out(dir_ + "/" + name, std::ios::binary);
            out << in.rdbuf();
            out.close();
            ASSERT_TRUE(out) << "cannot copy " << file;
            // Mode 0755 lets the other user run the copies.
            chmod((dir_ + "/" + name).c_str(), 0755);
        }
    }

    std::string dir_;
};

TEST_P(ZorctlCase, Runs)
{
    const Case& c = Cases()[GetParam()];
    if (c.host == Host::Windows)
        GTEST_SKIP() << "Windows only: " << c.why;
    bool denied = false;
    std::string why;
    // An empty result means zorsim cannot lay the boards out, and why then holds the reason for
    // the skip.
    std::vector<std::string> zorsim = ZorsimOptions(c.boards, &denied, &why);
    if (zorsim.empty())
        GTEST_SKIP() << why;

    // Another user where a node refuses: root would open it anyway.
    const passwd* user = geteuid() == 0 ? getpwnam("nobody") : getpwuid(geteuid());
    // As root the case runs as nobody; otherwise it runs as the current user. The chosen name and
    // uid also fill the user and uid placeholders in expected text, whether or not a board
    // refuses.
    ASSERT_NE(user, nullptr);
    std::string zorsimProgram = kZorsim, zorctl = kZorctl;
    std::vector<std::string> prefix, environment;
    if (denied) {
        CopyPrograms();
        zorsimProgram = dir_ + "/zorsim";
        zorctl = dir_ + "/zorctl";
        // The copied zorctl then loads the copied library from the same folder.
        environment = {"LD_LIBRARY_PATH=" + dir_, "TMPDIR=/tmp"};
        // A local seat would change what doctor advises; these sessions have none.
        prefix = {"/usr/bin/env", "-u", "XDG_SEAT"};
        // Only root needs setpriv, which sets the real and effective uid and gid to the chosen
        // user and drops supplementary groups. It goes before env in the prefix, so env and zorsim
        // both run as that user.
        if (geteuid() == 0)
            prefix.insert(prefix.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(user->pw_uid),
                                           "--regid=" + std::to_string(user->pw_gid), "--clear-groups", "--"});
    }

    // Replaces each board's placeholders. Board 0 becomes /dev/hidraw0 at location 1-1; the j
    // forms are double-quoted for JSON, and at:0 becomes ", location 1-1".
    auto fill = [&](std::string text) {
        for (size_t i = 0; i < c.boards.size(); ++i) {
            const std::string n = std::to_string(i), path = "/dev/hidraw" + n, location = std::to_string(i + 1) + "-1";
            text = Replace(text, "path:" + n, path);
            text = Replace(text, "jpath:" + n, "\"" + path + "\"");
            text = Replace(text, "location:" + n, location);
            text = Replace(text, "jlocation:" + n, "\"" + location + "\"");
            text = Replace(text, "at:" + n, ", location " + location);
            // The link is made only when the text names it, as dir_/zor/<location> pointing at the
            // node.
            if (text.find("{link:" + n + "}") != std::string::npos) {
                // As the udev rule names it, from a folder of its own.
                mkdir((dir_ + "/zor").c_str(), 0755);
                // The folder is /tmp/zorctl-cases.XXXXXX/zor, three levels deep, so
                // ../../../dev/hidraw0 resolves to /dev/hidraw0.
                std::string link = dir_ + "/zor/" + location;
                // fill runs once per argument and per round, and symlink fails on an existing
                // path, so any earlier link is removed first.
                unlink(link.c_str());
                EXPECT_EQ(symlink(("../../../dev/hidraw" + n).c_str(), link.c_str()), 0);
                text = Replace(text, "link:" + n, link);
            }
        }
        // refused becomes the Linux text for EACCES; user and uid become the account chosen above.
        text = Replace(text, "refused", "Permission denied");
        text = Replace(text, "user", user->pw_name);
        return Replace(text, "uid", std::to_string(user->pw_uid));
    };
    auto fillAll = [&](std::vector<std::string> args) {
        for (std::string& a : args)
            a = fill(a);
        return args;
    };

    // The command zorsim runs: zorctl itself, or a shell around it.
    std::vector<std::string> command;
    // The script gets zorctl's path as $0, because bash -c takes the first operand after the
    // script as $0.
    std::string script;
    if (c.shell != nullptr)
        script = c.shell;
    for (const auto& step : c.before) {
        script += "\"$0\"";
        for (const std::string& a : fillAll(step))
            script += " " + Quoted(a);
        // A before step that fails ends the script with status 99.
        script += " || exit 99\n";
    }
    if (!c.together.empty()) {
        script += "\"$0\"";
        for (const std::string& a : fillAll(c.together))
            script += " " + Quoted(a);
        // The concurrent command runs in the background with its output in a file, and its pid is
        // kept in other.
        script += " >" + Quoted(dir_ + "/together") + " 2>&1 & other=$!\n";
    }
    if (c.shell == nullptr) {
        // exec replaces bash, so zorctl's own status and signals reach zorsim. With a concurrent
        // command, bash has to stay behind to wait for it.
        script += c.together.empty() ? "exec \"$0\"" : "\"$0\"";
        for (const std::string& a : fillAll(c.args))
            script += " " + Quoted(a);
        script += "\n";
    }
    if (!c.together.empty())
        script += "status=$?; wait $other; echo $? >" + Quoted(dir_ + "/together.status") + "; exit $status\n";
    // A plain case, with no shell text, no before steps and no concurrent command, runs zorctl
    // without bash.
    if (c.shell != nullptr || !c.before.empty() || !c.together.empty())
        command = {"/bin/bash", "-c", script, zorctl};
    else
        command = fillAll(c.args), command.insert(command.begin(), zorctl);

    // The final order is the prefix (setpriv, env), zorsim with its options, --, and then the
    // command.
    std::vector<std::string> args = prefix;
    args.push_back(zorsimProgram);
    args.insert(args.end(), zorsim.begin(), zorsim.end());
    args.push_back("--");
    args.insert(args.end(), command.begin(), command.end());

    // A case with a concurrent command is repeated five times.
    for (int round = 0; round < (c.together.empty() ? 1 : 5); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Process p(args, Process::Mode::Pipes, environment);
        p.closeInput();
        if (c.interruptSignal != 0) {
            // Waits until zorsim's trace shows interruptAfter host-to-board reports, then signals
            // zorsim.
            ASSERT_TRUE(p.waitForErr([&](const std::string& err) { return Reports(err) >= c.interruptAfter; }, 60s))
                << p.err();
            kill(p.pid(), c.interruptSignal);  // zorsim passes it on
        }
        const int status = p.wait(120s);
        // kInterrupted expects the shell convention of 128 plus the signal, for example 130 for
        // signal 2.
        EXPECT_EQ(status, c.status == kInterrupted ? 128 + c.interruptSignal : c.status);

        EXPECT_EQ(OutMismatch(c, p.out(), fill), "");

        std::map<size_t, std::vector<zor::OutputReport>> sent;
        std::string messages;
        // This is the same decoy count ZorsimOptions used, giving the interface for trace lines
        // that carry no node.
        size_t decoys = 0;
        while (decoys < c.boards.size() && c.boards[decoys].identity.vendor != 0xFF00)
            ++decoys;
        SplitErr(p.err(), decoys, &sent, &messages);
        EXPECT_EQ(messages, fill(c.err));
        // Each interface named by the case is matched against its patterns and then removed. Any
        // interface still left afterwards must have received nothing.
        for (const auto& [index, patterns] : c.sent) {
            std::string mismatch;
            EXPECT_TRUE(Matches(sent[index], patterns, &mismatch)) << "interface " << index << ": " << mismatch;
            sent.erase(index);
        }
        for (const auto& [index, reports] : sent)
            EXPECT_EQ(reports.size(), 0u) << "interface " << index << " received reports it should not have";

        // The background command must have exited with 0 and printed exactly togetherOut.
        if (!c.together.empty()) {
            std::ifstream other(dir_ + "/together"), otherStatus(dir_ + "/together.status");
            std::string text((std::istreambuf_iterator<char>(other)), std::istreambuf_iterator<char>());
            int s = -1;
            otherStatus >> s;
            EXPECT_EQ(s, 0);
            EXPECT_EQ(text, c.togetherOut);
        }
    }
}

std::string Name(const testing::TestParamInfo<size_t>& info)
{
    const Case& c = Cases()[info.param];
    // The index in the name keeps names unique when groups and case names repeat.
    return std::string(c.group) + "_" + std::to_string(info.param) + "_" + c.name;
}

INSTANTIATE_TEST_SUITE_P(Zorctl, ZorctlCase, testing::Range<size_t>(0, Cases().size()), Name);

}  // namespace
