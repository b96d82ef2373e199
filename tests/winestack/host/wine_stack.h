// SPDX-License-Identifier: MIT
// Windows programs against Wine's own HID stack (setupapi, hid.dll, hidclass
// and winebus, which serves hidraw nodes as HID devices) over simulated
// boards: a testbed whose nodes answer as the kernel's, a board on each,
// and Wine's server and services started inside it. Runs under
// umockdev-wrapper, natively; the programs are the build's own, of its width.
//
// Set by the test's command (tests/winestack/CMakeLists.txt):
//   ZORWINE_PREFIX    the tests' own win64 prefix, made beforehand
//   ZORWINE_PROGRAMS  the folder of the Windows programs
//   ZORWINE_LOADER    the Wine that runs them: wine64, or the 32-bit wine
//   ZORWINE_WINE64    the Wine that starts the server and services
//
// To add a program or a client's cases: build them into the programs folder
// (CMakeLists.txt), then a test here that lays the boards out with Start()
// and runs them with RunProgram() (or Spawn() for several at once).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "process.h"
#include "simboard/hidraw_board.h"
#include "simboard/layout.h"
#include "simboard/testbed.h"

namespace winestack {

using namespace std::chrono_literals;

struct Outcome {
    int status = -1;  // the exit status; -1 when it was killed at its limit
    std::string output;
    std::string errors;
};

// Under load Wine's stack moves about 100 reports a second and queues the
// rest without bound, so a board there repeats slowly: values and bytes are
// checked, never how many reports were read.
constexpr std::chrono::microseconds kCadence = 20ms;

// A board as Wine's stack sees it: repeating at kCadence, with pin levels.
simboard::Interface Board(std::vector<simboard::PinLevel> pins = {}, simboard::Identity identity = {});

class WineStack : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Lays out hidraw0, hidraw1, ... (present and usb are heeded), serves
    // each with a board, starts Wine's server and services inside the
    // testbed, and waits until Wine lists every node. Fails fatally: call
    // it through ASSERT_NO_FATAL_FAILURE.
    void Start(const simboard::Layout& layout);

    // Ends Wine's server and services, and the boards and testbed; a later
    // Start() lays out anew. TearDown does it too.
    void Stop();

    // Runs `program`, from the programs folder, with standard input at its
    // end, within `limit`.
    Outcome RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                       std::chrono::seconds limit = 60s);
    // Starts it and goes on, for programs that run at the same time; its
    // standard input is open until Finish.
    std::unique_ptr<zortest::Process> Spawn(const std::string& program, const std::vector<std::string>& arguments);
    // Waits for a spawned program to end, killing it at `limit`.
    static Outcome Finish(zortest::Process& process, std::chrono::seconds limit = 60s);

    simboard::HidrawBoard& board(size_t index) { return *boards_.at(index); }
    // Hangs the board at `index` up and takes its node out of the testbed,
    // saying so to whoever watches for devices, as an unplug does.
    void Unplug(size_t index);
    // What the board at `index` received, once `done` holds of it or after
    // 10 s: a write the program made can reach the board after the program
    // has ended, on its way through winebus.
    using Reports = std::vector<zor::OutputReport>;
    Reports received(size_t index, const std::function<bool(const Reports&)>& done);
    Reports received(size_t index, size_t count)
    {
        return received(index, [count](const Reports& r) { return r.size() >= count; });
    }

    // The folder of the programs, with a trailing slash.
    const std::string& programs() const { return programs_; }

private:
    std::vector<std::string> Environment(bool preload) const;
    void EndServer();
    void CheckBuiltins();

    std::string prefix_, programs_, loader_, wine64_, server_;
    bool loaderIs64_ = true;
    std::unique_ptr<simboard::Testbed> testbed_;
    std::vector<std::unique_ptr<simboard::HidrawBoard>> boards_;  // after the testbed: go first
    bool started_ = false;
};

// True when `output` is `expected` with each "\n" as "\n" or as "\r\n".
bool SameLines(const std::string& output, const std::string& expected);

}  // namespace winestack
