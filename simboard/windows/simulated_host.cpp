// SPDX-License-Identifier: MIT
// The Windows simulated host: each interface is a message-mode named pipe
// whose board is served by the firmware model and an Outbox per client, each
// client also getting the answers given to the others (the HID stack gives
// every handle a copy of each input report), and the stand-in setupapi.dll
// and hid.dll (beside the program) list the pipes with the identities and
// faults of the layout. An interface that cannot be
// opened is a file this process holds open without sharing, as a program
// that opened a device exclusively would: opening it for reading and writing
// fails, and an open with no access still reads its identity.
//
// Where it differs from Wine's HID stack (tests/winestack) and Windows', and
// why:
// - Wine lists its own virtual mouse and keyboard first, and both open for
//   reading and writing. Windows lists its HID mice and keyboards too but
//   keeps them for itself: opening one for reading and writing fails, as an
//   Unopenable interface here does. No layout has them by default.
// - A write of fewer than 3 bytes fails there (ERROR_INVALID_PARAMETER) and
//   Wine sends the first 3 of a longer one; a pipe takes any message, and
//   the board drops one that is not 3 bytes. A read into fewer than 3 bytes
//   fails there (ERROR_INVALID_USER_BUFFER); a message pipe gives the first
//   bytes with ERROR_MORE_DATA. The library writes and reads exactly 3, and
//   the calls are the system's own, not the stand-ins'.
// - Wine's HidD_GetAttributes takes the release from the USB interface
//   (a node with no USB device above it gives 0), and its
//   HidD_GetInputReport returns the last report without asking the board;
//   the stand-ins have no HidD_GetInputReport.
#include "simboard/simulated_host.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "simboard/outbox.h"
#include "simboard/standin.h"

// SPDX-License-Identifier: MIT
// The Windows simulated host: each interface is a message-mode named pipe
// whose board a BoardLoop serves through a PipeTransport, and the stand-in
// setupapi.dll and hid.dll (beside the program) list the pipes with the
// identities and faults of the layout. An interface that cannot be opened
// is a file this process holds open without sharing, as a program that
// opened a device exclusively would: opening it for reading and writing
// fails, and an open with no access still reads its identity.
#include "simboard/simulated_host.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "pipe_transport.h"
#include "simboard/board_loop.h"
#include "simboard/standin.h"

namespace simboard {
namespace {

std::atomic<int> gHostSerial{0};

}  // namespace

struct SimulatedHost::Impl {
    struct Board {
        Interface config;
        std::string path;
        std::unique_ptr<PipeTransport> transport;
        std::unique_ptr<BoardLoop> loop;  // after the transport it serves
    };

    std::vector<std::unique_ptr<Board>> boards;
    std::vector<HANDLE> held;  // the files of the interfaces that cannot be opened
    std::string table;

    ~Impl()
    {
        boards.clear();
        for (HANDLE h : held)
            CloseHandle(h);
        SimboardStandinConfigure("");
    }

    Board& board(size_t index) const { return *boards.at(index); }
    BoardLoop& loop(size_t index) const
    {
        Board& b = board(index);
        if (!b.loop)
            throw std::logic_error("no board is served at index " + std::to_string(index));
        return *b.loop;
    }
};

// The Linux host's own faults have no counterpart here.
bool SimulatedHost::Offers(const Interface& i) { return i.onLinux == LinuxSwitches{}; }

SimulatedHost::SimulatedHost(const Layout& layout) : impl_(std::make_unique<Impl>())
{
    if (!Offers(layout))
        throw std::runtime_error("the Windows host cannot lay out one of these interfaces");
    int serial = ++gHostSerial;
    Clock::time_point start = Clock::now();
    for (size_t index = 0; index < layout.size(); ++index) {
        auto b = std::make_unique<Impl::Board>();
        b->config = layout[index];
        char path[MAX_PATH + 64];
        if (b->config.opens) {
            // Shaped as a HID interface's path, in lower case as Wine's and
            // Windows' are (Wine's also names the USB interface, mi_00); the
            // instance part is made unique, since every interface is a pipe
            // of one namespace.
            const Identity& id = b->config.identity;
            std::snprintf(path, sizeof path,
                          "\\\\.\\pipe\\hid#vid_%04x&pid_%04x&mi_00#%lu&%d&0&%04zu#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                          id.vendor, id.product, GetCurrentProcessId(), serial, index);
            b->transport = std::make_unique<PipeTransport>(path);
            b->loop = std::make_unique<BoardLoop>(*b->transport, b->config.board, start);
        } else {
            char folder[MAX_PATH];
            DWORD n = GetTempPathA(sizeof folder, folder);
            if (n == 0 || n >= sizeof folder)
                throw std::runtime_error("no folder for temporary files");
            std::snprintf(path, sizeof path, "%ssimboard-%lu-%d-%zu-held", folder, GetCurrentProcessId(), serial,
                          index);
            HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                throw std::runtime_error(std::string("cannot hold ") + path);
            impl_->held.push_back(file);
        }
        b->path = path;
        const Identity& id = b->config.identity;
        const WindowsSwitches& faults = b->config.onWindows;
        char entry[200];
        std::snprintf(entry, sizeof entry, "%s%s,%04X,%04X,%04X%s%s", index ? ";" : "", path, id.vendor, id.product,
                      id.version, b->config.identityReadable ? "" : ",noattr", faults.pathFetchable ? "" : ",nopath");
        impl_->table += entry;
        if (faults.detailSize >= 0)
            impl_->table += ",size=" + std::to_string(faults.detailSize);
        impl_->boards.push_back(std::move(b));
    }
    SimboardStandinConfigure(impl_->table.c_str());
}

SimulatedHost::~SimulatedHost() = default;

size_t SimulatedHost::size() const { return impl_->boards.size(); }

std::string SimulatedHost::path(size_t index) const { return impl_->board(index).path; }

const std::string& SimulatedHost::table() const { return impl_->table; }

void SimulatedHost::drive(size_t index, int port, int bit, bool level) { impl_->loop(index).drive(port, bit, level); }

std::vector<OutputReport> SimulatedHost::received(size_t index) const { return impl_->loop(index).received(); }

bool SimulatedHost::waitReceived(size_t index, size_t count, std::chrono::milliseconds timeout) const
{
    return impl_->loop(index).waitForReceived(count, timeout);
}

uint64_t SimulatedHost::sent(size_t index) const { return impl_->loop(index).sent(); }

// Each client has its own ring, which the handle does not name.
int SimulatedHost::unread(size_t index, intptr_t) const
{
    const Impl::Board& b = impl_->board(index);
    return b.transport ? b.transport->unread() : -1;
}

// Every instance closes its end, a client's open not taken up yet included,
// and is not made again.
void SimulatedHost::unplug(size_t index) { impl_->loop(index).unplug(); }

int SimulatedHost::openCount(size_t index) const
{
    const Impl::Board& b = impl_->board(index);
    return b.transport ? b.transport->connections() : 0;
}

bool SimulatedHost::waitOpenCount(size_t index, int count, std::chrono::milliseconds timeout) const
{
    return WaitUntil(timeout, [&] { return openCount(index) == count; });
}

int SimulatedHost::opens(size_t index) const
{
    const Impl::Board& b = impl_->board(index);
    return b.transport ? b.transport->accepted() : 0;
}

bool SimulatedHost::waitOpens(size_t index, int count, std::chrono::milliseconds timeout) const
{
    return WaitUntil(timeout, [&] { return opens(index) == count; });
}

}  // namespace simboard
