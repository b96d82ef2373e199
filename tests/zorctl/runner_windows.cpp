// SPDX-License-Identifier: MIT
// The zorctl cases on Windows: zorctl.exe as built, a child process of this
// one under Wine, against the boards of a simulated host (the stand-in
// setupapi.dll and hid.dll beside it), which tell what each board received.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "simboard/simulated_host.h"
#include "simboard/standin.h"
#include "table.h"

using namespace zorctltable;
using namespace zorwin;
using simboard::SimulatedHost;

namespace {

// Far beyond a second per exchange: only a hang reaches it.
constexpr double kLimitSeconds = 60;

// Drops each \r that directly precedes \n, so CRLF becomes LF; a lone \r is kept.
std::string Unix(const std::string& text)
{
    std::string s;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            s += text[i];
    return s;
}

// The system's text for an error, as zorctl words it: no trailing period.
std::string SystemText(DWORD error)
{
    // Trailing newlines, spaces and periods are trimmed, so a message ending in ".\r\n" loses all
    // three characters. When FormatMessageA fails it returns 0, which gives an empty string.
    char text[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.'))
        --n;
    return std::string(text, n);
}

std::string Json(const std::string& text)
{
    // Escapes only backslashes and double quotes, enough for the host's paths: a\b gives "a\\b".
    std::string out = "\"";
    for (char c : text)
        out += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(30))
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // Polls every 2 ms.
        Sleep(2);
    }
    return true;
}

class ZorctlCase : public testing::TestWithParam<size_t> {};

TEST_P(ZorctlCase, Runs)
{
    const Case& c = Cases()[GetParam()];
    if (c.host == Host::Linux)
        GTEST_SKIP() << "Linux only: " << c.why;
    // A layout the simulated host cannot offer is skipped before any host is built.
    if (!SimulatedHost::Offers(c.boards))
        GTEST_SKIP() << "this platform's simulated host cannot lay this case out";
    SimulatedHost host(c.boards);

    auto fill = [&](std::string text) {
        for (size_t i = 0; i < c.boards.size(); ++i) {
            const std::string n = std::to_string(i), path = host.path(i);
            std::string upper = path;
            for (char& ch : upper)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            text = Replace(text, "path:" + n, path);
            text = Replace(text, "upperpath:" + n, upper);
            text = Replace(text, "jpath:" + n, Json(path));
            text = Replace(text, "location:" + n, "-");
            text = Replace(text, "jlocation:" + n, "null");
            // Unlike on Linux, location becomes "-" and JSON null, at:N disappears, and
            // upperpath:N is the path in upper case.
            text = Replace(text, "at:" + n, "");
        }
        // An interface that cannot be opened is held by another program.
        return Replace(text, "refused", SystemText(ERROR_SHARING_VIOLATION));
    };
    auto fillAll = [&](std::vector<std::string> args) {
        for (std::string& a : args)
            a = fill(a);
        return args;
    };

    // A case for a HID layer without attributes runs the zorctl.exe in a sibling folder of this
    // program's directory.
    const std::string folder = c.hidWithoutAttributes ? "noattributes" : "board";
    const std::string program = ProgramDirectory() + "..\\" + folder + "\\zorctl.exe";
    // The host's table reaches each child through this environment variable.
    const Environment environment = {{SIMBOARD_TABLE_VARIABLE, host.table()}};

    // Each before step must exit with 0 and print nothing on either stream.
    for (const auto& step : c.before) {
        ChildRun run = RunChild(program, kLimitSeconds, environment, fillAll(step));
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.exitCode, 0u) << run.errors;
        ASSERT_EQ(run.output + run.errors, "");
    }

    for (int round = 0; round < (c.together.empty() ? 1 : 5); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Child child(program, fillAll(c.args), environment);
        std::unique_ptr<Child> other;
        // The other child starts right after the main one, so both run at once; the main one is
        // finished first.
        if (!c.together.empty())
            other = std::make_unique<Child>(program, fillAll(c.together), environment);
        ChildRun run = child.Finish(kLimitSeconds);
        ASSERT_TRUE(run.started) << "error " << run.startError;
        ASSERT_TRUE(run.finished) << "killed at the time limit";
        EXPECT_EQ(run.exitCode, static_cast<unsigned long>(c.status));

        EXPECT_EQ(OutMismatch(c, Unix(run.output), fill), "");
        EXPECT_EQ(Unix(run.errors), fill(c.err));
        if (other) {
            ChildRun r = other->Finish(kLimitSeconds);
            EXPECT_EQ(r.exitCode, 0u) << r.errors;
            EXPECT_EQ(Unix(r.output), c.togetherOut);
        }
    }

    // Every report written has reached its board once each run's opens have
    // been taken up and have ended. A run that looks for boards opens every
    // interface at least once (a query for its identity).
    bool looks = c.status != 2 && !c.hidWithoutAttributes;
    // A run looks for boards unless it is a usage error (status 2), uses the attribute-less build,
    // or asks only for help or version.
    for (const std::string& a : c.args)
        looks = looks && a != "--help" && a != "-h" && a != "--version";
    // Each before step and each run opens every interface. A concurrent case has five rounds of
    // two children each, giving 10 runs.
    const int runs = looks ? static_cast<int>(c.before.size()) + (c.together.empty() ? 1 : 10) : 0;
    for (size_t i = 0; i < c.boards.size(); ++i) {
        // A refusing interface is never opened, so it is left out of the open counts.
        if (!c.boards[i].opens)
            continue;
        // Waiting for the expected opens and then for none to remain open ensures that every
        // report written has reached its board before received is read.
        EXPECT_TRUE(WaitFor([&] { return host.opens(i) >= runs; })) << "interface " << i << " opened "
                                                                      << host.opens(i) << " times";
        EXPECT_TRUE(host.waitOpenCount(i, 0)) << "interface " << i << " is still open";
    }
    std::vector<bool> named(c.boards.size());
    for (const auto& [index, patterns] : c.sent) {
        std::string mismatch;
        EXPECT_TRUE(Matches(host.received(index), patterns, &mismatch)) << "interface " << index << ": " << mismatch;
        named[index] = true;
    }
    for (size_t i = 0; i < c.boards.size(); ++i) {
        // Interfaces the case did not name, and that can be opened, must have received nothing.
        if (!named[i] && c.boards[i].opens) {
            EXPECT_EQ(host.received(i).size(), 0u) << "interface " << i << " received reports it should not have";
        }
    }
}

std::string Name(const testing::TestParamInfo<size_t>& info)
{
    const Case& c = Cases()[info.param];
    return std::string(c.group) + "_" + std::to_string(info.param) + "_" + c.name;
}

INSTANTIATE_TEST_SUITE_P(Zorctl, ZorctlCase, testing::Range<size_t>(0, Cases().size()), Name);

}  // namespace
