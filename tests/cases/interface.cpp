// SPDX-License-Identifier: MIT
// The library's own interface (zor.h): what each call reports, which board
// each name opens, that nothing is sent for a bad argument, and that no
// other reader, thread or process makes an exchange take a wrong value.
#include <algorithm>
#include <cstring>

#include "cases.h"
#include "peer.h"
#include "zor.h"

namespace cases {
namespace {

using simboard::Board;
using simboard::PinLevel;
using simboard::Stranger;

const simboard::Identity kStranger{0x1234, 0x5678, 0x0001};

// A zor_board closed when it goes.
struct Opened {
    zor_board* board = nullptr;
    Opened() = default;
    ~Opened() { zor_close(board); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
};

// The listing, freed when it goes.
struct Listing {
    zor_board_info* head = nullptr;
    int error = zor_list(&head);
    ~Listing() { zor_list_free(head); }
    std::vector<const zor_board_info*> entries() const
    {
        std::vector<const zor_board_info*> all;
        for (const zor_board_info* i = head; i != nullptr; i = i->next)
            all.push_back(i);
        return all;
    }
};

Interface Release(uint16_t release)
{
    Interface i;
    i.identity.version = release;
    return i;
}

Behaviour Pins(std::vector<PinLevel> pins)
{
    Behaviour b;
    b.pins = std::move(pins);
    return b;
}

Behaviour Silent()
{
    Behaviour b;
    b.silent = true;
    return b;
}

// The ways a board may time its reports, each with these pins.
std::vector<std::pair<const char*, Behaviour>> EveryTiming(std::vector<PinLevel> pins)
{
    Behaviour streaming = Pins(pins), quiet = Pins(pins), answers = Pins(pins);
    quiet.timing = simboard::Timing::Quiet;
    answers.timing = simboard::Timing::AnswersOnly;
    return {{"streaming", streaming}, {"quiet when idle", quiet}, {"answering only", answers}};
}

TEST(Interface, SaysWhatEachErrorIs)
{
    EXPECT_STREQ(zor_strerror(0), "success");
    for (int e = ZOR_ERROR_RELEASE; e <= ZOR_ERROR_INVALID; ++e) {
        ASSERT_NE(zor_strerror(e), nullptr);
        EXPECT_STRNE(zor_strerror(e), "unknown error") << e;
    }
    for (int e : {1, -12, -1000, 12345})
        EXPECT_STREQ(zor_strerror(e), "unknown error") << e;
    EXPECT_STREQ(zor_version(), ZORIOLIB_VERSION_STRING);
}

// A low pin, a high one, a board that never answers and one that goes
// away all read differently.
TEST(Interface, GetTellsLowFromHighFromSilentFromGone)
{
    struct Case {
        std::string name;
        Behaviour board;
        int result;
    };
    std::vector<Case> cases;
    for (const auto& [timing, board] : EveryTiming({{1, 0, true}})) {
        cases.push_back({std::string("high, ") + timing, board, 1});
        Behaviour low = board;
        low.pins = {{1, 1, true}};
        cases.push_back({std::string("low, ") + timing, low, 0});
        Behaviour unplugged = board;
        unplugged.unplugAtRequest = 1;  // as the first request arrives
        cases.push_back({std::string("unplugged at the request, ") + timing, unplugged, ZOR_ERROR_GONE});
    }
    cases.push_back({"silent", Silent(), ZOR_ERROR_NO_ANSWER});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedHost host({Board(c.board)});
        Opened o;
        ASSERT_EQ(zor_open(nullptr, &o.board), 0);
        EXPECT_EQ(zor_get(o.board, 1, 0, 500), c.result) << "system error " << zor_system_error();
        if (c.result == ZOR_ERROR_GONE) {
            // Gone stays gone, for the commands too.
            EXPECT_EQ(zor_get(o.board, 1, 0, 500), ZOR_ERROR_GONE);
            EXPECT_EQ(zor_set(o.board, 0, 0, 1), ZOR_ERROR_GONE) << "system error " << zor_system_error();
            EXPECT_NE(zor_system_error(), 0);
        }
        if (c.result == ZOR_ERROR_NO_ANSWER) {
            EXPECT_EQ(zor_system_error(), 0) << "no system error is behind a silence";
        }
    }
}

TEST(Interface, CommandsSendTheirReports)
{
    SimulatedHost host({Board()});
    Opened o;
    ASSERT_EQ(zor_open(nullptr, &o.board), 0);
    EXPECT_EQ(zor_set(o.board, 0, 6, 1), 0);
    EXPECT_EQ(zor_set(o.board, 0, 7, 0), 0);
    EXPECT_EQ(zor_pullup(o.board, 1, 0, 1), 0);
    EXPECT_EQ(zor_isink(o.board, 0, 6, 15), 0);
    ASSERT_TRUE(host.waitReceived(0, 4));
    EXPECT_EQ(host.received(0), (std::vector<OutputReport>{{0, 0x02, 0xBF}, {0, 0x01, 0x80}, {0, 0x14, 0xFE},
                                                           {0, 0x05, 0xF6}}))
        << Hex(host.received(0));
    // What was set reads back.
    EXPECT_EQ(zor_set(o.board, 2, 3, 1), 0);
    EXPECT_EQ(zor_get(o.board, 2, 3, 1000), 1);
    EXPECT_EQ(zor_get(o.board, 2, 4, 1000), 0);
}

// Every argument out of range is refused before anything is sent.
TEST(Interface, ArgumentErrorsSendNothing)
{
    SimulatedHost host({Board()});
    Opened o;
    ASSERT_EQ(zor_open(nullptr, &o.board), 0);
    zor_board* b = o.board;
    const unsigned ports[] = {1, 16}, bits[] = {0, 0}, goodPorts[] = {1, 1}, goodBits[] = {0, 1};
    const int badValues[] = {0, 2}, goodValues[] = {0, 0};
    int values[2];
    struct Case {
        const char* call;
        int result;
    };
    const Case cases[] = {
        {"set port 16", zor_set(b, 16, 0, 1)},
        {"set bit 8", zor_set(b, 0, 8, 1)},
        {"set value 2", zor_set(b, 0, 0, 2)},
        {"set value -1", zor_set(b, 0, 0, -1)},
        {"pullup bit 8", zor_pullup(b, 0, 8, 0)},
        {"isink pin 8", zor_isink(b, 0, 8, 1)},
        {"isink level 16", zor_isink(b, 0, 0, 16)},
        {"set on no board", zor_set(nullptr, 0, 0, 1)},
        {"get port 16", zor_get(b, 16, 0, 1000)},
        {"get bit 8", zor_get(b, 0, 8, 1000)},
        {"get timeout 0", zor_get(b, 1, 0, 0)},
        {"get timeout -2", zor_get(b, 1, 0, -2)},
        {"get on no board", zor_get(nullptr, 1, 0, 1000)},
        {"get_many port 16", zor_get_many(b, ports, bits, 2, values, 1000)},
        {"get_many no ports", zor_get_many(b, nullptr, bits, 2, values, 1000)},
        {"get_many no values", zor_get_many(b, goodPorts, goodBits, 2, nullptr, 1000)},
        {"wait value 2", zor_wait(b, goodPorts, goodBits, badValues, 2, 1000, 10)},
        {"wait interval -1", zor_wait(b, goodPorts, goodBits, goodValues, 2, 1000, -1)},
        {"wait timeout 0", zor_wait(b, goodPorts, goodBits, goodValues, 2, 0, 10)},
        {"list into nothing", zor_list(nullptr)},
        {"open into nothing", zor_open(nullptr, nullptr)},
        {"open no path", zor_open_path(nullptr, &b)},
        {"open no info", zor_open_info(nullptr, &b)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, ZOR_ERROR_INVALID) << c.call;
    }
    EXPECT_EQ(b, nullptr) << "a failed open leaves no board";
    // One report more, to be sure nothing before it is still on its way.
    ASSERT_EQ(zor_set(o.board, 5, 5, 1), 0);
    ASSERT_TRUE(host.waitReceived(0, 1));
    EXPECT_EQ(host.received(0), (std::vector<OutputReport>{zor::DataBitReport(5, 5, 1)})) << Hex(host.received(0));
}

// Behind 0x1234/0x5678 at index 0: a board, another release, one that
// cannot be opened, one that cannot say what it is, and a board after it.
Layout ListLayout() { return {Stranger(kStranger), Board(), Release(0x0002), simboard::Unopenable(), simboard::Unreadable(), Board()}; }

TEST(Interface, ListsEveryInterfaceWithItsStateAndOpensNoStranger)
{
    const Layout layout = ListLayout();
    SKIP_UNLESS_OFFERED(layout);
    SimulatedHost host(layout);
    Listing l;
    ASSERT_EQ(l.error, 0);
    std::vector<const zor_board_info*> e = l.entries();
    ASSERT_EQ(e.size(), 5u);
    for (size_t i = 0; i < e.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(e[i]->index, i + 1);
        EXPECT_EQ(e[i]->path, host.path(i + 1));
    }
    EXPECT_EQ(e[0]->state, 0);
    EXPECT_EQ(e[0]->release, 0x0001);
    EXPECT_TRUE(e[0]->classic);
    EXPECT_EQ(e[1]->state, ZOR_ERROR_RELEASE);
    EXPECT_EQ(e[1]->release, 0x0002);
    EXPECT_TRUE(e[2]->state == ZOR_ERROR_ACCESS || e[2]->state == ZOR_ERROR_IO) << e[2]->state;
    EXPECT_NE(e[2]->system_error, 0);
    EXPECT_EQ(e[3]->state, ZOR_ERROR_IO) << "its identity cannot be read";
    EXPECT_EQ(e[3]->release, 0);
    // The classic scan ends at the interface above; the listing does not.
    EXPECT_EQ(e[4]->state, 0);
    EXPECT_FALSE(e[4]->classic);
    for (const zor_board_info* i : e) {
        if (i->location != nullptr) {
            EXPECT_STRNE(i->location, "");
        }
    }

    // Opened for reading and writing to learn a state, and closed again.
    ASSERT_TRUE(host.waitOpenCount(1, 0));
    ASSERT_TRUE(host.waitOpenCount(5, 0));
}

// Each name of a board opens that board, and no other.
TEST(Interface, OpensTheBoardEachNameNames)
{
    const Layout layout{Stranger(kStranger), Board(Pins({{1, 0, true}})), Release(0x0002), Board()};
    SKIP_UNLESS_OFFERED(layout);
    SimulatedHost host(layout);
    Listing l;
    ASSERT_EQ(l.error, 0);
    const zor_board_info* third = l.entries().at(2);
    ASSERT_EQ(third->index, 3u);

    struct Case {
        std::string which;
        int result;   // of zor_open
        size_t index; // the board it opens
    };
    std::vector<Case> cases = {
        {"", 0, 1},
        {"1", 0, 1},
        {"3", 0, 3},
        {"003", 0, 3},
        {host.path(3), 0, 3},
        {"0", ZOR_ERROR_NOT_FOUND, 0},
        {"2", ZOR_ERROR_RELEASE, 0},
        {host.path(2), ZOR_ERROR_RELEASE, 0},
        {"4", ZOR_ERROR_NOT_FOUND, 0},
        {"99999999999999999999", ZOR_ERROR_NOT_FOUND, 0},
        {"no-such-board", ZOR_ERROR_NOT_FOUND, 0},
    };
    if (third->location != nullptr)
        cases.push_back({third->location, 0, 3});
    for (const std::string& name : OtherNames(host, 3))
        cases.push_back({name, 0, 3});

    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.which + "'");
        Opened o;
        o.board = reinterpret_cast<zor_board*>(1);
        const int result = zor_open(c.which.empty() ? nullptr : c.which.c_str(), &o.board);
        EXPECT_EQ(result, c.result);
        if (result != 0) {
            EXPECT_EQ(o.board, nullptr);
            o.board = nullptr;
            continue;
        }
        ASSERT_NE(o.board, nullptr);
        EXPECT_EQ(zor_board_path(o.board), host.path(c.index));
        const size_t before = host.received(c.index).size();
        ASSERT_EQ(zor_set(o.board, 7, 7, 1), 0);
        EXPECT_TRUE(host.waitReceived(c.index, before + 1)) << "the command reached no board at " << c.index;
    }

    // By path and by listing entry, as zor_open does with a path.
    Opened byPath, byInfo;
    EXPECT_EQ(zor_open_path(host.path(1).c_str(), &byPath.board), 0);
    EXPECT_EQ(zor_open_info(third, &byInfo.board), 0);
    EXPECT_EQ(zor_board_path(byPath.board), host.path(1));
    EXPECT_EQ(zor_board_path(byInfo.board), host.path(3));
    EXPECT_EQ(zor_get(byPath.board, 1, 0, 1000), 1);
    Opened none;
    EXPECT_EQ(zor_open_path("1", &none.board), ZOR_ERROR_NOT_FOUND) << "a path is never an index";
}

TEST(Interface, OpenSaysWhyNoBoardCouldBeOpened)
{
    struct Case {
        const char* name;
        Layout layout;
        int result;
    };
    const Case cases[] = {
        {"nothing", {}, ZOR_ERROR_NOT_FOUND},
        {"a stranger", {Stranger(kStranger)}, ZOR_ERROR_NOT_FOUND},
        {"another release", {Release(0x0003)}, ZOR_ERROR_RELEASE},
        // The reason that names a board wins over one that names none.
        {"a stranger and another release", {Stranger(kStranger), Release(0x0003)}, ZOR_ERROR_RELEASE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedHost host(c.layout);
        Opened o;
        EXPECT_EQ(zor_open(nullptr, &o.board), c.result);
        EXPECT_EQ(o.board, nullptr);
    }
}

TEST(Interface, GetManyReadsEachPinInOneHoldAndStopsAtTheFirstError)
{
    const unsigned ports[] = {2, 1, 1, 3, 3}, bits[] = {7, 1, 0, 3, 2};
    int values[5];
    for (const auto& [timing, board] : EveryTiming({{1, 0, true}, {2, 7, true}, {3, 3, true}})) {
        SCOPED_TRACE(timing);
        SimulatedHost host({Board(board)});
        Opened o;
        ASSERT_EQ(zor_open(nullptr, &o.board), 0);
        std::fill(values, values + 5, 9);
        ASSERT_EQ(zor_get_many(o.board, ports, bits, 5, values, 2000), 0);
        EXPECT_EQ(std::vector<int>(values, values + 5), (std::vector<int>{1, 0, 1, 1, 0}));
        // Under one hold of the lock what the board repeats stays known: one
        // request for each pin after the first.
        EXPECT_LE(host.received(0).size(), 6u) << Hex(host.received(0));
        EXPECT_EQ(zor_get_many(o.board, ports, bits, 0, nullptr, 1000), 0) << "no pins: nothing to do";
    }

    SimulatedHost silent({Board(Silent())});
    Opened s;
    ASSERT_EQ(zor_open(nullptr, &s.board), 0);
    std::fill(values, values + 5, 9);
    EXPECT_EQ(zor_get_many(s.board, ports, bits, 5, values, 300), ZOR_ERROR_NO_ANSWER);
    EXPECT_EQ(values[1], 9) << "nothing is written past the first error";
}

TEST(Interface, WaitEndsOnceThePinsReachTheirValues)
{
    SimulatedHost host({Board(Pins({{1, 0, false}}))});
    Opened o;
    ASSERT_EQ(zor_open(nullptr, &o.board), 0);
    const unsigned ports[] = {1, 1}, bits[] = {0, 1};
    const int high[] = {1, 0}, low[] = {0, 0};
    EXPECT_EQ(zor_wait(o.board, ports, bits, low, 2, 1000, 0), 0) << "already there";
    EXPECT_EQ(zor_wait(o.board, ports, bits, high, 2, 200, 10), ZOR_ERROR_TIMEOUT);

    // The pin goes high once the board has been asked a few more times: by
    // request count, not by the clock.
    const size_t asked = host.received(0).size();
    std::thread driver([&] {
        WaitFor([&] { return host.received(0).size() >= asked + 5; });
        host.drive(0, 1, 0, true);
    });
    EXPECT_EQ(zor_wait(o.board, ports, bits, high, 2, -1, 1), 0);
    driver.join();
    EXPECT_EQ(zor_get(o.board, 1, 0, 1000), 1);

    SimulatedHost silent({Board(Silent())});
    Opened s;
    ASSERT_EQ(zor_open(nullptr, &s.board), 0);
    EXPECT_EQ(zor_wait(s.board, ports, bits, high, 2, -1, 10), ZOR_ERROR_NO_ANSWER)
        << "a board that does not answer ends even an endless wait";
}

TEST(Interface, ALockHeldByAnotherProgramIsBusyAndNothingIsSent)
{
    SimulatedHost host({Board(Pins({{1, 0, true}}))});
    Opened o;
    ASSERT_EQ(zor_open(nullptr, &o.board), 0);
    const std::string marker = MarkerPath("held");
    std::remove(marker.c_str());
    Peer peer(host, {"lock", host.path(0), marker, "4000"});
    ASSERT_TRUE(WaitFor([&] { return Exists(marker); })) << "the other program never held the lock";
    EXPECT_EQ(zor_get(o.board, 1, 0, 300), ZOR_ERROR_BUSY);
    const unsigned ports[] = {1}, bits[] = {0};
    const int values[] = {1};
    EXPECT_EQ(zor_wait(o.board, ports, bits, values, 1, 300, 10), ZOR_ERROR_BUSY);
    // Commands need no lock.
    EXPECT_EQ(zor_set(o.board, 0, 0, 1), 0);
    ASSERT_TRUE(host.waitReceived(0, 1));
    EXPECT_EQ(host.received(0), (std::vector<OutputReport>{zor::DataBitReport(0, 0, 1)})) << Hex(host.received(0));
    // Once it lets go, reads go on; a wait without limit waits for it.
    EXPECT_EQ(zor_get(o.board, 1, 0, -1), 1);
    EXPECT_EQ(peer.finish(), 0);
    std::remove(marker.c_str());
}

// Two threads read two pins of one port, at different levels, on one board
// and on a board each: a value taken from the other's answer would show.
TEST(Interface, ThreadsNeverTakeEachOthersAnswers)
{
    SimulatedHost host({Board(Pins({{1, 0, true}, {1, 1, false}}))});
    for (bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "one board" : "a board each");
        Opened a, b;
        ASSERT_EQ(zor_open(nullptr, &a.board), 0);
        if (!shared) {
            ASSERT_EQ(zor_open(nullptr, &b.board), 0);
        }
        std::atomic<int> wrong{0}, failed{0};
        auto reader = [&](zor_board* board, unsigned bit, int expected) {
            for (int i = 0; i < 150; ++i) {
                int v = zor_get(board, 1, bit, 5000);
                failed += v < 0;
                wrong += v >= 0 && v != expected;
            }
        };
        std::thread first(reader, a.board, 0, 1);
        std::thread second(reader, shared ? a.board : b.board, 1, 0);
        first.join();
        second.join();
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(failed, 0);
    }
}

// A classic program reads one pin of a port in a loop, with the lock its
// ReadDataBit now holds, while this one reads another of the same port at
// the other level: no wrong value here, whichever pin is high.
TEST(Interface, AClassicReaderBesideGivesNoWrongValue)
{
    for (bool theirsHigh : {true, false}) {
        // The classic reader reads 1.0, this one 1.1; one of them is high.
        const int expected = theirsHigh ? 0 : 1;
        SCOPED_TRACE(theirsHigh ? "the classic reader's pin is high" : "this one's pin is high");
        SimulatedHost host({Board(Pins({{1, theirsHigh ? 0 : 1, true}}))});
        Opened o;
        ASSERT_EQ(zor_open(nullptr, &o.board), 0);
        Peer peer(host, {"classic", "1", "0", theirsHigh ? "1" : "0", "200"});
        int wrong = 0, failed = 0, reads = 0;
        // Until the peer has read a good many times too.
        const size_t before = host.received(0).size();
        while (host.received(0).size() < before + 400 && reads < 2000) {
            int v = zor_get(o.board, 1, 1, 5000);
            ++reads;
            failed += v < 0;
            wrong += v >= 0 && v != expected;
        }
        const int peerWrong = peer.finish();
        EXPECT_EQ(wrong, 0) << "of " << reads;
        EXPECT_EQ(failed, 0) << "of " << reads;
        EXPECT_NE(peerWrong, 101) << "the classic reader found no board";
        // The classic reader does not drop what is queued for it (its read
        // counts are fixed), so it may still take an answer of ours:
        // reported, not asserted.
        std::printf("the classic reader read %d wrong value(s) of 200\n", peerWrong);
    }
}

}  // namespace
}  // namespace cases
