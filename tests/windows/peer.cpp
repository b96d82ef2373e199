// SPDX-License-Identifier: MIT
// The Windows side of the cases' peer: a child given the stand-ins' table,
// and the names an interface also has.
#include <windows.h>

#include <cctype>

#include "../cases/peer.h"
#include "child.h"
#include "simboard/standin.h"

namespace cases {

struct Peer::Impl {
    Impl(const std::vector<std::string>& args, const std::string& table)
        : child(zorwin::ProgramDirectory() + "cases_peer.exe", args, {{SIMBOARD_TABLE_VARIABLE, table}})
    {
    }
    zorwin::Child child;
};

Peer::Peer(const simboard::SimulatedHost& host, const std::vector<std::string>& args)
    : impl_(std::make_unique<Impl>(args, host.table()))
{
}

Peer::~Peer() = default;

int Peer::finish(std::chrono::seconds limit)
{
    zorwin::ChildRun run = impl_->child.Finish(static_cast<double>(limit.count()));
    // A child that never started or outran the limit gives -1; otherwise its exit code.
    return run.started && run.finished ? static_cast<int>(run.exitCode) : -1;
}

std::string MarkerPath(const std::string& name)
{
    char folder[MAX_PATH];
    // The process id keeps markers of concurrent runs apart; for example, name "ready" in process
    // 1234 gives the temp folder followed by "zor-cases-1234-ready".
    DWORD n = GetTempPathA(sizeof folder, folder);
    return std::string(folder, n) + "zor-cases-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::string> OtherNames(const simboard::SimulatedHost& host, size_t index)
{
    // The interface's path in all capitals and in all lower case.
    std::string upper = host.path(index), lower = upper;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return {upper, lower};
}

}  // namespace cases
