// SPDX-License-Identifier: MIT
// What the Windows simulated host keeps of the HID stack's queues, through
// handles of the test's own on a board's pipe: each handle its own ring of
// 32 reports, the oldest overwritten, nothing from before its open; a script
// that waits for room with one reader; and HidD_FlushQueue, which empties a
// handle's ring or fails when a test says so.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../cases/cases.h"
#include "simboard/simulated_host.h"
#include "simboard/standin.h"
#include "zor/hid.h"

namespace {

using simboard::Behaviour;
using simboard::Board;
using simboard::Outgoing;
using simboard::SimulatedHost;
using simboard::Whole;

// A handle on the board's pipe as the library opens one, but whose reads
// can give up.
class Handle {
public:
    explicit Handle(const std::string& path)
        : h_(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr))
    {
        DWORD mode = PIPE_READMODE_MESSAGE;
        if (h_ != INVALID_HANDLE_VALUE)
            SetNamedPipeHandleState(h_, &mode, nullptr, nullptr);
    }
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool open() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }
    void Close()
    {
        if (h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

    bool Write(const zor::OutputReport& r)
    {
        OVERLAPPED o{};
        o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD n = 0;
        bool ok = WriteFile(h_, &r, sizeof r, nullptr, &o) || GetLastError() == ERROR_IO_PENDING;
        ok = ok && GetOverlappedResult(h_, &o, &n, TRUE) && n == sizeof r;
        CloseHandle(o.hEvent);
        return ok;
    }

    // The value of the next report (its command must be `command`), or
    // nothing within a while.
    std::optional<int> Read(uint8_t command)
    {
        OVERLAPPED o{};
        o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        uint8_t bytes[8] = {};
        DWORD n = 0;
        bool ok = ReadFile(h_, bytes, sizeof bytes, nullptr, &o) || GetLastError() == ERROR_IO_PENDING;
        if (ok && WaitForSingleObject(o.hEvent, 10000) != WAIT_OBJECT_0)
            CancelIoEx(h_, &o);
        ok = ok && GetOverlappedResult(h_, &o, &n, TRUE);
        CloseHandle(o.hEvent);
        if (!ok || n != 3 || bytes[1] != command)
            return std::nullopt;
        return bytes[2];
    }

private:
    HANDLE h_;
};

std::vector<Outgoing> Numbered(int count)
{
    std::vector<Outgoing> reports;
    for (int i = 0; i < count; ++i)
        reports.push_back(Whole(0x40, static_cast<uint8_t>(i)));
    return reports;
}

std::vector<int> Range(int from, int to)
{
    std::vector<int> values;
    for (int i = from; i < to; ++i)
        values.push_back(i);
    return values;
}

// Reads `count` numbered reports.
std::vector<int> ReadNumbered(Handle& h, size_t count)
{
    std::vector<int> values;
    while (values.size() < count) {
        std::optional<int> value = h.Read(0x40);
        if (!value)
            break;
        values.push_back(*value);
    }
    return values;
}

// Each handle gets every report from its open on; one that does not read
// keeps the newest 32.
TEST(Rings, EachHandleKeepsTheNewestReportsFromItsOpenOn)
{
    Behaviour b;
    b.cadence = std::chrono::microseconds(0);
    b.first = {Whole(0x30, 0x99)};
    b.beforeAnswer = Numbered(100);
    SimulatedHost host({Board(b)});
    Handle first(host.path(0));
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(host.waitOpenCount(0, 1));
    ASSERT_TRUE(cases::WaitFor([&] { return host.sent(0) == 1; })) << "its first report went to the first handle";
    Handle second(host.path(0));
    ASSERT_TRUE(second.open());
    ASSERT_TRUE(host.waitOpenCount(0, 2));

    // 100 numbered reports, the answer and its repeat, to both handles.
    ASSERT_TRUE(first.Write({0x00, 0x16, 0x01}));
    ASSERT_TRUE(cases::WaitFor([&] { return host.sent(0) == 1 + 102; })) << "sent " << host.sent(0);

    // The first report, and the oldest numbered ones, were overwritten.
    std::vector<int> newest = Range(70, 100);
    EXPECT_EQ(ReadNumbered(first, newest.size()), newest);
    EXPECT_EQ(ReadNumbered(second, newest.size()), newest) << "nothing from before its open";
    for (Handle* h : {&first, &second}) {
        EXPECT_EQ(h->Read(0x16), std::optional<int>(0)) << "the answer";
        EXPECT_EQ(h->Read(0x16), std::optional<int>(0)) << "its repeat";
    }
    first.Close();
    ASSERT_TRUE(host.waitOpenCount(0, 1));
    EXPECT_EQ(host.unread(0, reinterpret_cast<intptr_t>(second.get())), 0);
}

// One handle on a board whose script is `count` numbered reports; with one
// reader the script waits for room instead of being overwritten, so that
// reads can be counted: the ring's 32 fill up.
struct OneReader {
    explicit OneReader(int count) : host({Board(Script(count))}), h(host.path(0)) {}

    static Behaviour Script(int count)
    {
        Behaviour b;
        b.cadence = std::chrono::microseconds(0);
        b.first = Numbered(count);
        return b;
    }
    int unread() const { return host.unread(0, reinterpret_cast<intptr_t>(h.get())); }
    bool Full() const { return h.open() && cases::WaitFor([&] { return unread() == 32; }); }

    SimulatedHost host;
    Handle h;
};

TEST(Rings, WithOneHandleAScriptWaitsForRoom)
{
    OneReader r(100);
    ASSERT_TRUE(r.Full());
    EXPECT_EQ(r.host.sent(0), 32u);
    EXPECT_EQ(ReadNumbered(r.h, 100), Range(0, 100));
    EXPECT_TRUE(cases::WaitFor([&] { return r.unread() == 0; }));
}

// The stand-in's HidD_FlushQueue, as the library binds it.
zor::HidD_FlushQueue_t Flush()
{
    HMODULE hid = LoadLibraryA("hid.dll");
    return hid != nullptr ? reinterpret_cast<zor::HidD_FlushQueue_t>(
                                reinterpret_cast<void (*)()>(GetProcAddress(hid, "HidD_FlushQueue")))
                          : nullptr;
}

// What waits for a handle goes; the script then goes on. A test can make
// the flush fail as the HID stacks that lack it do.
TEST(Rings, FlushQueueEmptiesTheHandlesQueueUnlessMadeToFail)
{
    zor::HidD_FlushQueue_t flush = Flush();
    ASSERT_NE(flush, nullptr);
    OneReader r(40);
    ASSERT_TRUE(r.Full());

    SetEnvironmentVariableA(SIMBOARD_FLUSH_FAILS_VARIABLE, "1");
    SetLastError(0);
    EXPECT_EQ(flush(r.h.get()), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    SetEnvironmentVariableA(SIMBOARD_FLUSH_FAILS_VARIABLE, nullptr);
    EXPECT_EQ(r.unread(), 32);

    EXPECT_NE(flush(r.h.get()), 0);
    EXPECT_EQ(ReadNumbered(r.h, 8), Range(32, 40));
    EXPECT_TRUE(cases::WaitFor([&] { return r.unread() == 0; }));
}

}  // namespace
