// SPDX-License-Identifier: MIT
// One table of zorctl cases, each run by one runner per host: on Linux under
// zorsim, on Windows under Wine against the stand-ins. A case gives the
// boards it needs (a Layout, the same plain data both simulated hosts
// build), zorctl's arguments, and what must come out: the status, both
// streams and the reports each board received.
//
// Texts may hold placeholders the runner fills in for its host:
//   {path:N}      the path of interface N
//   {location:N}  its location (Linux only: the host's USB port path)
//   {link:N}      a symbolic link to its node (Linux only)
//   {refused}     the system's text for an open the board's node refused
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "simboard/layout.h"

namespace zorctltable {

// Where a case runs: both hosts, unless it needs what one cannot simulate.
enum class Host { Both, Linux, Windows };

// The status of a run that ended as its interruption would end it: 128+N on
// Linux for signal N.
constexpr int kInterrupted = -1;

struct Case {
    const char* name;

    simboard::Layout boards;
    std::vector<std::string> args = {};  // zorctl's
    int status = 0;
    std::string out = {};
    std::string err = {};  // zorctl's own lines, without zorsim's trace
    // What the interface at each index received, in order: "00 02 BF" is one
    // report; "read 1.0" one or two read requests for pin 1.0 (a second,
    // with the other opcode, when the first answer might be a repeat of an
    // earlier one); "reads 1.0" one or more. An interface not named here
    // received nothing.
    std::vector<std::pair<size_t, std::vector<std::string>>> sent = {};

    Host host = Host::Both;
    const char* why = nullptr;  // why only one host runs it
    // Runs that must first succeed against the same boards, silently.
    std::vector<std::vector<std::string>> before = {};
    // `out` is only what the output starts with.
    bool prefix = false;
    // Each line of stdout starts with a time, "12.345 ", written "T " in `out`;
    // the times must never go back.
    bool times = false;
    // Stdout must hold these, in this order, instead of being `out`.
    std::vector<std::string> outHas = {};
    // Interrupted by this signal once the boards received this many reports
    // in all; 0: not interrupted. Linux only: Wine here gives a child no
    // console to send Ctrl-C or Ctrl-Break through (GenerateConsoleCtrlEvent
    // fails with ERROR_INVALID_ACCESS).
    int interruptSignal = 0;
    size_t interruptAfter = 0;
    // A second zorctl run at the same time, against the same boards, five
    // rounds: these arguments and its output.
    std::vector<std::string> together = {};
    std::string togetherOut = {};
    // Windows: run from the folder whose hid.dll lacks HidD_GetAttributes.
    bool hidWithoutAttributes = false;
    // Linux: a shell command line (bash) in place of `args`; $0 is zorctl.
    const char* shell = nullptr;
    // The table's section, set by the table: a group a host may run alone.
    const char* group = "";
};

const std::vector<Case>& Cases();

// The reports received match the patterns of Case::sent; else why not.
bool Matches(const std::vector<zor::OutputReport>& received, const std::vector<std::string>& patterns,
             std::string* why);

// `text` with "{name}" replaced by `value`, everywhere.
std::string Replace(std::string text, const std::string& name, const std::string& value);

// How stdout differs from what the case expects (its placeholders filled in
// by `fill`), or "" when it does not.
std::string OutMismatch(const Case& c, const std::string& out, const std::function<std::string(std::string)>& fill);

}  // namespace zorctltable
