// SPDX-License-Identifier: MIT
// zorprobe.exe, a client of the classic functions and zorctl.exe, as built,
// against Wine's own HID stack over simulated boards (see wine_stack.h).
#include <algorithm>
#include <memory>
#include <cctype>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "wine_stack.h"
#include "zor/wire.h"

namespace winestack {
namespace {

using simboard::Identity;
using simboard::Layout;
using zor::OutputReport;

std::string Hex(const std::vector<OutputReport>& reports)
{
    std::string text;
    char item[16];
    for (const OutputReport& r : reports) {
        std::snprintf(item, sizeof item, "%s%02X %02X %02X", text.empty() ? "" : ", ", r.reportId, r.command,
                      r.argument);
        text += item;
    }
    return "[" + text + "]";
}

// The read requests among `reports`, as (port, mask).
std::vector<std::pair<int, int>> ReadRequests(const std::vector<OutputReport>& reports)
{
    std::vector<std::pair<int, int>> requests;
    for (const OutputReport& r : reports)
        if (zor::IsReadRequest(r.command))
            requests.emplace_back(zor::PortOf(r.command), r.argument);
    return requests;
}

#define EXPECT_RAN(run)                                                                      \
    EXPECT_EQ((run).status, 0) << "output: [" << (run).output << "]\nerrors: [" << (run).errors << "]"

// How Wine names the board's interface: hid, the identity and interface,
// an instance, the HID class.
const std::regex kBoardPath(R"(\\\\\?\\hid#vid_ff00&pid_ff00&mi_00#[^#\\]+#\{4d1e55b2-f16f-11cf-88cb-001111000030\})");

TEST_F(WineStack, ZorprobeRunsItsExerciseAndTheBoardGetsItsFourReports)
{
    ASSERT_NO_FATAL_FAILURE(Start({Board({{1, 0, true}})}));
    Outcome run = RunProgram("zorprobe.exe", {});
    EXPECT_RAN(run);
    EXPECT_TRUE(SameLines(run.output, "ZOR libraries successfully initialized.\n"
                                      "ZOR device opened.\n"
                                      "Written '1' on 0.6, written '0' on 0.7\n"
                                      "Intensity set to 0xf on 0.6\n"
                                      "Value read from ZOR device: 1\n"
                                      "ZOR device successfully closed.\n"
                                      "Press ENTER to exit.\n"))
        << "output: [" << run.output << "]";
    std::vector<OutputReport> received = this->received(0, 4);
    EXPECT_EQ(received, (std::vector<OutputReport>{{0x00, 0x02, 0xBF}, {0x00, 0x01, 0x80}, {0x00, 0x05, 0xF6},
                                                   {0x00, 0x16, 0x01}}))
        << Hex(received);
}

// The client's case `name` (winestack_client.exe), against the layout its
// comment gives.
class Client : public WineStack {
protected:
    void RunCase(const std::string& name)
    {
        Outcome run = RunProgram("winestack_client.exe", {"--gtest_filter=" + name});
        EXPECT_RAN(run);
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
    }
};
using Classic = Client;
using Zor = Client;
using HidStack = Client;

TEST_F(Classic, OpensTheBoardPastWinesMouseAndKeyboard)
{
    ASSERT_NO_FATAL_FAILURE(Start({Board({{1, 0, true}})}));
    RunCase("Classic.OpensTheBoardPastWinesMouseAndKeyboard");
    EXPECT_EQ(ReadRequests(received(0, 1)), (std::vector<std::pair<int, int>>{{1, 0x01}}));
}

TEST_F(Classic, OpensTwoBoardsInTurn)
{
    ASSERT_NO_FATAL_FAILURE(Start({Board({{1, 0, true}}), Board({{1, 0, false}})}));
    RunCase("Classic.OpensTwoBoardsInTurn");
    // Each got its read request and the data bit meant for it.
    Reports high = received(0, 2), low = received(1, 2);
    EXPECT_EQ(ReadRequests(high), (std::vector<std::pair<int, int>>{{1, 0x01}})) << Hex(high);
    EXPECT_EQ(ReadRequests(low), (std::vector<std::pair<int, int>>{{1, 0x01}})) << Hex(low);
    EXPECT_EQ(high.back(), zor::DataBitReport(0, 6, 1)) << Hex(high);
    EXPECT_EQ(low.back(), zor::DataBitReport(0, 7, 1)) << Hex(low);
}

TEST_F(Classic, SkipsOtherReleases)
{
    ASSERT_NO_FATAL_FAILURE(Start({Board({}, Identity{0xFF00, 0xFF00, 0x0000}), Board({{1, 0, true}}),
                                   Board({}, Identity{0xFF00, 0xFF00, 0x0002})}));
    RunCase("Classic.SkipsOtherReleases");
    for (size_t other : {0, 2})
        EXPECT_EQ(board(other).received(), std::vector<OutputReport>{}) << other << ": " << Hex(board(other).received());
    EXPECT_EQ(ReadRequests(received(1, 1)), (std::vector<std::pair<int, int>>{{1, 0x01}}));
}

TEST_F(Classic, ReadsPinsOfARepeatingAndAQuietBoard)
{
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "repeating");
        simboard::Interface pins = Board({{1, 0, true}, {2, 7, true}});
        if (quiet)
            pins.board.cadence = 0us;
        ASSERT_NO_FATAL_FAILURE(Start({pins}));
        RunCase("Classic.ReadsPins");
        std::vector<std::pair<int, int>> expected;
        for (int round = 0; round < 5; ++round)
            expected.insert(expected.end(), {{1, 0x01}, {1, 0x02}, {2, 0x80}});
        Reports reports = received(0, expected.size());
        EXPECT_EQ(ReadRequests(reports), expected) << Hex(reports);
        Stop();
    }
}

TEST_F(Zor, ListsTheBoardsWithTheirStates)
{
    ASSERT_NO_FATAL_FAILURE(Start({Board({{1, 0, true}}), Board({}, Identity{0xFF00, 0xFF00, 0x0002})}));
    RunCase("Zor.ListsTheBoardsWithTheirStates");
}

TEST_F(Zor, OpensByPathWithoutCaseAndReadsPins)
{
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "repeating");
        simboard::Interface board = Board({{1, 0, true}});
        if (quiet)
            board.board.timing = simboard::Timing::Quiet;
        ASSERT_NO_FATAL_FAILURE(Start({board}));
        RunCase("Zor.OpensByPathWithoutCaseAndReadsPins");
        // Read requests for 1.0, 1.1 and 2.7 only, and the data bit.
        Reports reports = received(0, [](const Reports& r) {
            return !r.empty() && r.back() == zor::DataBitReport(0, 6, 1) &&
                   std::count(r.begin(), r.end(), zor::DataBitReport(0, 6, 1)) == 2;
        });
        for (const auto& [port, mask] : ReadRequests(reports))
            EXPECT_TRUE((port == 1 && (mask == 0x01 || mask == 0x02)) || (port == 2 && mask == 0x80)) << Hex(reports);
        Stop();
    }
}

TEST_F(Zor, ASilentBoardGivesNoAnswer)
{
    simboard::Interface silent = Board();
    silent.board.silent = true;
    ASSERT_NO_FATAL_FAILURE(Start({silent}));
    RunCase("Zor.ASilentBoardGivesNoAnswer");
}

// Unplugged as the client's request arrives: the board hangs up, and its
// node goes, as the kernel tells a real unplug to those who watch.
TEST_F(Zor, AnUnpluggedBoardIsGone)
{
    simboard::Interface board = Board({{1, 0, true}});
    board.board.unplugAtRequest = 1;
    ASSERT_NO_FATAL_FAILURE(Start({board}));
    std::unique_ptr<zortest::Process> client =
        Spawn("winestack_client.exe", {"--gtest_filter=Zor.AnUnpluggedBoardIsGone"});
    received(0, 1);
    Unplug(0);
    Outcome run = Finish(*client);
    EXPECT_RAN(run);
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
}

TEST_F(Zor, AnotherReadersAnswersAreNeverTaken)
{
    ASSERT_NO_FATAL_FAILURE(Start({Board({{1, 0, true}})}));
    RunCase("Zor.AnotherReadersAnswersAreNeverTaken");
}

// zorctl.exe's list, get and set, with -b by index and by path in another
// case. Board 0 has 1.0 high and 1.1 low, board 1 the other way round.
TEST_F(WineStack, ZorctlListsGetsAndSetsBoardsByIndexAndPath)
{
    ASSERT_NO_FATAL_FAILURE(Start({Board({{1, 0, true}}), Board({{1, 1, true}})}));
    Outcome list = RunProgram("zorctl.exe", {"list"});
    EXPECT_RAN(list);
    std::vector<std::pair<std::string, std::string>> listed;  // index, path
    std::istringstream lines(list.output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Index, path and location, which Wine's paths do not give.
        size_t tab = line.find('\t'), last = line.rfind('\t');
        ASSERT_NE(tab, last) << list.output;
        EXPECT_EQ(line.substr(last + 1), "-") << line;
        listed.emplace_back(line.substr(0, tab), line.substr(tab + 1, last - tab - 1));
    }
    ASSERT_EQ(listed.size(), 2u) << list.output;
    for (const auto& [index, path] : listed) {
        EXPECT_GE(std::stoi(index), 2) << "Wine's mouse and keyboard come first";
        EXPECT_TRUE(std::regex_match(path, kBoardPath)) << path;
    }

    // Which listed board is which, by their pins: the path in upper case
    // for one, the index for the other.
    std::string upper = listed[1].second;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    Outcome byIndex = RunProgram("zorctl.exe", {"get", "-b", listed[0].first, "1.0", "1.1"});
    Outcome byPath = RunProgram("zorctl.exe", {"get", "-b", upper, "1.0", "1.1"});
    Outcome first = RunProgram("zorctl.exe", {"get", "1.0", "1.1"});
    for (const Outcome* run : {&byIndex, &byPath, &first})
        EXPECT_RAN(*run);
    bool zeroFirst = SameLines(byIndex.output, "1.0=1 1.1=0\n");
    EXPECT_TRUE(SameLines(zeroFirst ? byIndex.output : byPath.output, "1.0=1 1.1=0\n"));
    EXPECT_TRUE(SameLines(zeroFirst ? byPath.output : byIndex.output, "1.0=0 1.1=1\n"));
    EXPECT_EQ(first.output, byIndex.output) << "the first board is the one listed first";

    EXPECT_RAN(RunProgram("zorctl.exe", {"set", "-b", listed[0].first, "0.6=1", "0.7=0"}));
    EXPECT_RAN(RunProgram("zorctl.exe", {"set", "-b", upper, "0.7=1"}));
    const Reports setA = {zor::DataBitReport(0, 6, 1), zor::DataBitReport(0, 7, 0)};
    Reports a = received(zeroFirst ? 0 : 1, [&](const Reports& r) {
        return r.size() >= 2 && Reports(r.end() - 2, r.end()) == setA;
    });
    Reports b = received(zeroFirst ? 1 : 0, [](const Reports& r) { return !r.empty() && r.back() == zor::DataBitReport(0, 7, 1); });
    ASSERT_GE(a.size(), 2u);
    ASSERT_GE(b.size(), 1u);
    EXPECT_EQ(Reports(a.end() - 2, a.end()), setA) << Hex(a);
    EXPECT_EQ(b.back(), zor::DataBitReport(0, 7, 1)) << Hex(b);
}

// Two zorctl.exe watch one board at once, one pin each, at the other level:
// each answer reaches both handles and Wine's stack has no flush, yet
// neither ever prints the other's value.
TEST_F(WineStack, TwoZorctlWatchingOneBoardEachSeeOnlyTheirPin)
{
    ASSERT_NO_FATAL_FAILURE(Start({Board({{1, 0, true}})}));
    std::unique_ptr<zortest::Process> high = Spawn("zorctl.exe", {"watch", "--timeout", "4s", "1.0"});
    std::unique_ptr<zortest::Process> low = Spawn("zorctl.exe", {"watch", "--timeout", "4s", "1.1"});
    const Outcome runs[] = {Finish(*high), Finish(*low)};
    const char* values[] = {"1.0=1", "1.1=0"};
    for (int k = 0; k < 2; ++k) {
        EXPECT_RAN(runs[k]);
        // One line, its first value: no change was ever seen.
        std::vector<std::string> lines;
        std::istringstream text(runs[k].output);
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), 1u) << runs[k].output;
        EXPECT_NE(lines[0].find(values[k]), std::string::npos) << lines[0];
    }
    // Both read the board, many times.
    Reports reports = received(0, 20);
    EXPECT_GE(ReadRequests(reports).size(), 20u) << Hex(reports);
}

TEST_F(HidStack, ListsOpensAndMovesReportsAsWineDoes)
{
    ASSERT_NO_FATAL_FAILURE(Start({Board({{1, 0, true}})}));
    RunCase("HidStack.ListsOpensAndMovesReportsAsWineDoes");
    // The longer write's first 3 bytes, and nothing of the shorter one.
    EXPECT_EQ(received(0, 1), Reports{zor::DataBitReport(0, 6, 1)}) << Hex(received(0, 1));
}

}  // namespace
}  // namespace winestack
