// SPDX-License-Identifier: MIT
// zorprobe.exe as built, run as a child process against a simulated board,
// with the library's DLL and the stand-ins beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../cases/cases.h"
#include "child.h"
#include "simboard/simulated_host.h"
#include "simboard/standin.h"

using namespace zorwin;
using cases::Hex;
using zor::OutputReport;

namespace {


TEST(Zorprobe, WholeRunWithBoard)
{
    // Runs with the board's pin high, then low, so the value printed is shown to come from the
    // board.
    for (bool high : {true, false}) {
        SCOPED_TRACE(high ? "pin high" : "pin low");
        // A stranger at index 0 comes ahead of the board at 1, and the probe must pass over it.
        simboard::SimulatedHost host({simboard::Stranger({0x1234, 0x5678, 0x0001}), simboard::Board()});
        host.drive(1, 1, 0, high);
        // The child, a separate process, takes the simulated table from the environment variable;
        // after 60 seconds it is killed.
        ChildRun run = RunChild(ProgramDirectory() + "zorprobe.exe", 60, {{SIMBOARD_TABLE_VARIABLE, host.table()}});
        std::string expected = std::string("ZOR libraries successfully initialized.\n"
                                           "ZOR device opened.\n"
                                           "Written '1' on 0.6, written '0' on 0.7\n"
                                           "Intensity set to 0xf on 0.6\n"
                                           "Value read from ZOR device: ") +
                               (high ? "1" : "0") +
                               "\n"
                               "ZOR device successfully closed.\n"
                               "Press ENTER to exit.\n";
        ASSERT_TRUE(run.started);
        EXPECT_TRUE(run.finished && run.exitCode == 0) << "exit " << run.exitCode;
        EXPECT_TRUE(SameLines(run.output, expected)) << "output: [" << run.output << "]";

        std::vector<OutputReport> received = host.received(1);
        ASSERT_EQ(received.size(), 4u) << Hex(received);
        // The first three are the same reports zorctl sends for set 0.6=1, set 0.7=0 and isink
        // 0.6=15, matching the lines printed.
        EXPECT_EQ(std::vector<OutputReport>(received.begin(), received.begin() + 3),
                  (std::vector<OutputReport>{{0x00, 0x02, 0xBF}, {0x00, 0x01, 0x80}, {0x00, 0x05, 0xF6}}))
            << Hex(received);
        // The fourth is the single read request, sent with either of two opcodes.
        EXPECT_TRUE(received[3] == (OutputReport{0x00, 0x16, 0x01}) || received[3] == (OutputReport{0x00, 0x17, 0x01}))
            << Hex(received);
        // Each interface, the stranger too, was opened, and none is left open once the run ends.
        EXPECT_TRUE(host.waitOpens(0, 1) && host.waitOpens(1, 1));
        EXPECT_TRUE(host.waitOpenCount(0, 0) && host.waitOpenCount(1, 0));
    }
}

}  // namespace
