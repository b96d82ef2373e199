// SPDX-License-Identifier: MIT
// Run: bench/run (as root; it installs what it needs, builds and runs this).
//
// What the library costs, against a peer measured in the same run, printed
// as one table of ratios (zoriolib / peer) with the system calls and
// instructions behind them:
//
// - Discovery: OpenFirstZorDevice + CloseZorDevice against hidapi's
//   hid_enumerate(0xFF00, 0xFF00) + hid_open_path + hid_close, on a replica
//   of the kernel's sysfs and /dev (replica.h) with the board as the last of
//   N hidraw nodes, and alone at hidraw255.
// - Listing: zor_list + zor_list_free against hidapi's hid_enumerate +
//   hid_free_enumeration, with the board the last of 256 nodes.
// - Per call: SetDataBit, ReadDataBit and zor_get against the bare system
//   calls they cannot do without, on an instant peer that keeps report
//   boundaries as hidraw does: one end of an AF_UNIX SOCK_SEQPACKET pair.
//   The record and the zor_board are opened by the library on the replica,
//   then the socket is dup2'ed over their descriptor: every call then runs
//   the library's real code on the descriptor it opened, and only the far
//   end differs. For zor_get the peer answers each request on a thread of
//   its own, as a board that streams does: its answer, then a repeat.
//
// Times are medians of interleaved rounds, each side going first in every
// other round, so drift in the machine's load hits both. System calls are
// counted under ptrace, instructions under callgrind (valgrind), which do
// not depend on the load.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "peer.h"
#include "probes.h"
#include "replica.h"
#include "zor.h"
#include "zoriolib.h"

namespace {

constexpr uint16_t kBoard = 0xFF00;
constexpr uint16_t kStrangerVendor = 0x1234;
constexpr uint16_t kStrangerProduct = 0x5678;
// Calls per timed batch on the socket: its queues must hold a batch's reports.
constexpr int kBatch = 64;

ZorDevice gDevice{};
zor_board* gBoard = nullptr;
int gBoardFd = -1;  // the zor_board's descriptor, found by its node
int gPeerFd = -1;   // the board's end of the socket pair
int gBoardPeerFd = -1;
std::thread gResponder;

const uint8_t kSetReport[3] = {0x00, 0x02, 0xBF};  // SetDataBit(0, 6, 1)

// The board's side of a batch of reads: each read finds a report waiting, and
// the answer to its request right behind it.
void QueueAnswers(int calls)
{
    const uint8_t before[2] = {0x00, 0x00};  // so the request is 0x16 (port 1, opcode 6)
    const uint8_t answer[2] = {0x16, 0x01};
    for (int i = 0; i < calls; ++i)
        if (write(gPeerFd, before, 2) != 2 || write(gPeerFd, answer, 2) != 2)
            std::abort();
}

void Drain(int)
{
    uint8_t bytes[8];
    while (read(gPeerFd, bytes, sizeof bytes) > 0) {
    }
}

// Answers each read request on the board's end, as a streaming board does:
// the answer, then a repeat of it, which the next exchange drops. A report
// id of 0xFF ends it.
void Respond()
{
    for (;;) {
        pollfd ready = {gBoardPeerFd, POLLIN, 0};
        poll(&ready, 1, -1);
        uint8_t request[3];
        if (read(gBoardPeerFd, request, sizeof request) != 3 || request[0] == 0xFF)
            return;
        if ((request[1] & 0x0F) != 6 && (request[1] & 0x0F) != 7)
            continue;
        const uint8_t answer[2] = {request[1], 0x01};
        if (write(gBoardPeerFd, answer, 2) != 2 || write(gBoardPeerFd, answer, 2) != 2)
            return;
    }
}

// Empties both ends of the zor_board's socket.
void DrainBoth()
{
    uint8_t bytes[8];
    for (int fd : {gBoardFd, gBoardPeerFd}) {
        pollfd ready = {fd, POLLIN, 0};
        while (poll(&ready, 1, 0) == 1 && read(fd, bytes, sizeof bytes) > 0) {
        }
    }
}

void StartResponder(int)
{
    const uint8_t repeat[2] = {0x17, 0x01};  // what the board repeats before the first request
    if (write(gBoardPeerFd, repeat, 2) != 2)
        std::abort();
    gResponder = std::thread(Respond);
}

void StopResponder(int)
{
    const uint8_t stop[3] = {0xFF, 0, 0};
    if (write(gBoardFd, stop, 3) != 3)
        std::abort();
    gResponder.join();
    DrainBoth();
}

// What zor_get cannot do without: the lock, the drop (the repeat queued,
// then nothing), the request, the answer, the unlock.
int BareGetBody()
{
    const int fd = gBoardFd;
    uint8_t in[2] = {};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return 0;
    pollfd ready = {fd, POLLIN, 0};
    uint8_t last = 0;
    while (poll(&ready, 1, 0) == 1 && read(fd, in, sizeof in) == 2)
        last = in[0];
    const uint8_t request[3] = {0x00, static_cast<uint8_t>((last & 0x0F) == 6 ? 0x17 : 0x16), 0x01};
    if (write(fd, request, sizeof request) != 3)
        return 0;
    // A repeat still on its way comes first now and then (under valgrind).
    do {
        poll(&ready, 1, 1000);
        if (read(fd, in, sizeof in) != 2)
            return 0;
    } while (in[0] != request[1]);
    flock(fd, LOCK_UN);
    return in[1] != 0;
}

int ListBody()
{
    zor_board_info* list = nullptr;
    if (zor_list(&list) != 0)
        return 0;
    const int found = list != nullptr;
    zor_list_free(list);
    return found;
}

int ScanBody()
{
    ZorDevice d{};
    if (OpenFirstZorDevice(&d) == -1)
        return 0;
    CloseZorDevice(&d);
    return 1;
}

// What ReadDataBit cannot do without: the lock it now holds, a read, the
// request, the answer.
int ExchangeBody()
{
    const int fd = static_cast<int>(gDevice.handle);
    uint8_t in[2] = {};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return 0;
    pollfd wait = {fd, POLLIN, 0};
    poll(&wait, 1, 1000);
    if (read(fd, in, sizeof in) != 2)
        return 0;
    const uint8_t request[3] = {0x00, static_cast<uint8_t>((in[0] & 0x0F) == 6 ? 0x17 : 0x16), 0x01};
    if (write(fd, request, sizeof request) != 3)
        return 0;
    poll(&wait, 1, 1000);
    if (read(fd, in, sizeof in) != 2)
        return 0;
    flock(fd, LOCK_UN);
    return in[0] == request[1] && in[1] != 0;
}

}  // namespace

// The measured calls, each through one non-inlined function on both sides,
// which callgrind counts inclusively.
extern "C" {
__attribute__((noinline)) int zor_bench_scan() { return ScanBody(); }
__attribute__((noinline)) int zor_bench_SetDataBit() { return SetDataBit(&gDevice, 0, 6, 1); }
__attribute__((noinline)) int zor_bench_write()
{
    return write(static_cast<int>(gDevice.handle), kSetReport, 3) == 3;
}
__attribute__((noinline)) int zor_bench_ReadDataBit() { return ReadDataBit(&gDevice, 1, 0); }
__attribute__((noinline)) int zor_bench_exchange() { return ExchangeBody(); }
__attribute__((noinline)) int zor_bench_list() { return ListBody(); }
__attribute__((noinline)) int zor_bench_get() { return zor_get(gBoard, 1, 0, 1000); }
__attribute__((noinline)) int zor_bench_bare_get() { return BareGetBody(); }
}

namespace {

struct Workload {
    const char* name;       // as --count names it
    const char* function;   // the counted function
    int (*call)();
    int (*warm)();          // the same work, outside the counted function
    bool onRecord;          // needs the open record and the socket
    void (*prepare)(int calls);
    void (*finish)(int calls);
};

int WarmSetDataBit() { return SetDataBit(&gDevice, 0, 6, 1); }
int WarmWrite() { return write(static_cast<int>(gDevice.handle), kSetReport, 3) == 3; }
int WarmReadDataBit() { return ReadDataBit(&gDevice, 1, 0); }
int WarmGet() { return zor_get(gBoard, 1, 0, 1000); }

const Workload kWorkloads[] = {
    {"scan", "zor_bench_scan", zor_bench_scan, ScanBody, false, nullptr, nullptr},
    {"hidapi", "zor_bench_hidapi", zor_bench_hidapi, bench::PeerOpenBoard, false, nullptr, nullptr},
    {"SetDataBit", "zor_bench_SetDataBit", zor_bench_SetDataBit, WarmSetDataBit, true, nullptr, Drain},
    {"write", "zor_bench_write", zor_bench_write, WarmWrite, true, nullptr, Drain},
    {"ReadDataBit", "zor_bench_ReadDataBit", zor_bench_ReadDataBit, WarmReadDataBit, true, QueueAnswers, Drain},
    {"exchange", "zor_bench_exchange", zor_bench_exchange, ExchangeBody, true, QueueAnswers, Drain},
    {"list", "zor_bench_list", zor_bench_list, ListBody, false, nullptr, nullptr},
    {"hidapi-list", "zor_bench_hidapi_list", zor_bench_hidapi_list, bench::PeerListBoards, false, nullptr, nullptr},
    {"get", "zor_bench_get", zor_bench_get, WarmGet, true, StartResponder, StopResponder},
    {"bare-get", "zor_bench_bare_get", zor_bench_bare_get, BareGetBody, true, StartResponder, StopResponder},
};

const Workload& Find(const char* name)
{
    for (const Workload& w : kWorkloads)
        if (std::strcmp(w.name, name) == 0)
            return w;
    std::fprintf(stderr, "no workload %s\n", name);
    std::exit(2);
}

double NowNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Nanoseconds per call over `batches` batches of `batch` calls.
double TimeBatches(const Workload& w, int batch, int batches)
{
    double total = 0;
    for (int i = 0; i < batches; ++i) {
        if (w.prepare)
            w.prepare(batch);
        const double start = NowNs();
        for (int k = 0; k < batch; ++k)
            w.call();
        total += NowNs() - start;
        if (w.finish)
            w.finish(batch);
    }
    return total / (static_cast<double>(batch) * batches);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Times {
    double zor;
    double peer;
};

// Medians of interleaved rounds, each side running about `roundNs` a round;
// without a peer, the library's alone.
Times Compare(const Workload& zor, const Workload* peer, int batch, int rounds, double roundNs)
{
    auto batchesFor = [&](const Workload& w) {
        double perCall = TimeBatches(w, batch, 2);
        return std::max(1, static_cast<int>(std::ceil(roundNs / (perCall * batch))));
    };
    // Calibrating twice leaves the second measure warm.
    batchesFor(zor);
    const int zorBatches = batchesFor(zor);
    int peerBatches = 0;
    if (peer != nullptr) {
        batchesFor(*peer);
        peerBatches = batchesFor(*peer);
    }
    std::vector<double> z, p;
    for (int r = 0; r < rounds; ++r) {
        if (peer != nullptr && r % 2 == 1)
            p.push_back(TimeBatches(*peer, batch, peerBatches));
        z.push_back(TimeBatches(zor, batch, zorBatches));
        if (peer != nullptr && r % 2 == 0)
            p.push_back(TimeBatches(*peer, batch, peerBatches));
    }
    return {Median(z), p.empty() ? -1 : Median(p)};
}

// Puts one end of a new socket pair under `fd`; the other end is the board's.
bool SocketUnder(int fd, int& peer)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    if (dup2(pair[0], fd) < 0)
        return false;
    close(pair[0]);
    peer = pair[1];
    return fcntl(peer, F_SETFL, O_NONBLOCK) == 0;
}

// The descriptor this process holds on `path`, other than `except`.
int DescriptorOf(const char* path, int except)
{
    DIR* dir = opendir("/proc/self/fd");
    int found = -1;
    while (dir != nullptr && found < 0) {
        const dirent* entry = readdir(dir);
        if (entry == nullptr)
            break;
        char link[300], target[256];
        std::snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
        ssize_t n = readlink(link, target, sizeof target - 1);
        const int fd = std::atoi(entry->d_name);
        if (n > 0 && fd != except && fd != dirfd(dir)) {
            target[n] = '\0';
            if (std::strcmp(target, path) == 0)
                found = fd;
        }
    }
    if (dir != nullptr)
        closedir(dir);
    return found;
}

// Opens the board on the replica as a record and as a zor_board, then puts
// a socket under each one's descriptor.
bool OpenOnSocket()
{
    if (OpenFirstZorDevice(&gDevice) == -1 || zor_open(nullptr, &gBoard) != 0)
        return false;
    gBoardFd = DescriptorOf(zor_board_path(gBoard), static_cast<int>(gDevice.handle));
    return gBoardFd >= 0 && SocketUnder(static_cast<int>(gDevice.handle), gPeerFd) &&
           SocketUnder(gBoardFd, gBoardPeerFd);
}

// Under callgrind: runs one workload `calls` times on the replica the parent
// built, after warming it up outside the counted function.
int CountMain(const char* name, int calls)
{
    const Workload& w = Find(name);
    InitZorLibraries();
    if (w.onRecord && !OpenOnSocket())
        return 1;
    for (int round = 0; round < 2; ++round) {
        for (int done = 0; done < calls; done += kBatch) {
            const int batch = std::min(kBatch, calls - done);
            if (w.prepare)
                w.prepare(batch);
            for (int k = 0; k < batch; ++k)
                if ((round == 0 ? w.warm() : w.call()) != 1)
                    return 1;
            if (w.finish)
                w.finish(batch);
        }
    }
    return 0;
}

struct Row {
    std::string what;
    Times time{-1, -1};
    const char* aim = "";
    double aimRatio = 0;    // the ratio the aim allows; 0: none
    long aimSyscalls = 0;   // the library's system calls the aim allows; 0: none
    bench::Syscalls zorCalls, peerCalls;
    double zorInstructions = -1, peerInstructions = -1;
};

std::string Number(double v, int decimals)
{
    if (v < 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string Pair(double a, double b, int decimals)
{
    return Number(a, decimals) + " / " + Number(b, decimals);
}

// Times in `unit` nanoseconds.
void PrintRow(const Row& r, double unit)
{
    const double ratio = r.time.zor >= 0 && r.time.peer > 0 ? r.time.zor / r.time.peer : -1;
    std::string verdict = r.aim;
    if (r.aimRatio > 0 && ratio >= 0)
        verdict += ratio <= r.aimRatio ? " met" : " MISSED";
    if (r.aimSyscalls > 0 && r.zorCalls.total >= 0)
        verdict += r.zorCalls.total <= r.aimSyscalls ? " met" : " MISSED";
    std::printf("  %-46s %10s %10s %7s  %-15s %13s %17s\n", r.what.c_str(),
                Number(r.time.zor / unit, 3).c_str(), Number(r.time.peer / unit, 3).c_str(),
                Number(ratio, 3).c_str(), verdict.c_str(),
                Pair(static_cast<double>(r.zorCalls.total), static_cast<double>(r.peerCalls.total), 0).c_str(),
                Pair(r.zorInstructions, r.peerInstructions, 0).c_str());
}

void Fail(const std::string& message)
{
    std::fprintf(stderr, "zor_bench: %s\n", message.c_str());
    std::exit(1);
}

// The difference between two counts, per node.
bench::Syscalls PerNode(const bench::Syscalls& many, const bench::Syscalls& one, int nodes)
{
    bench::Syscalls r;
    if (many.total < 0 || one.total < 0)
        return r;
    r.total = std::lround(static_cast<double>(many.total - one.total) / nodes);
    for (const auto& [name, count] : many.byName) {
        auto found = one.byName.find(name);
        long diff = count - (found != one.byName.end() ? found->second : 0);
        if (diff != 0)
            r.byName[name] = std::lround(static_cast<double>(diff) / nodes);
    }
    return r;
}

std::string Breakdown(const bench::Syscalls& s)
{
    std::string text;
    for (const auto& [name, count] : s.byName)
        if (count != 0)
            text += (text.empty() ? "" : ", ") + name + " " + std::to_string(count);
    return text.empty() ? "-" : text;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--count") == 0)
        return CountMain(argv[2], std::atoi(argv[3]));
    const bool counting = !(argc == 2 && std::strcmp(argv[1], "--no-valgrind") == 0);

    std::string error;
    if (!bench::EnterPrivateMounts(error))
        Fail(error);
    InitZorLibraries();
    const bool hidapi = bench::PeerAvailable();

    struct Case {
        const char* what;
        unsigned nodes;
        bool lone;
        const char* aim;
        double aimRatio;
    };
    const Case cases[] = {
        {"1 node", 1, false, "", 0},
        {"64 nodes", 64, false, "", 0},
        {"256 nodes", 256, false, "<= 0.07", 0.07},
        {"the board alone at hidraw255", 256, true, "<= 0.10", 0.10},
    };
    std::vector<Row> discovery;
    for (const Case& c : cases) {
        std::vector<bench::Node> nodes;
        for (unsigned i = c.lone ? c.nodes - 1 : 0; i + 1 < c.nodes; ++i)
            nodes.push_back({i, kStrangerVendor, kStrangerProduct, 0x0100});
        nodes.push_back({c.nodes - 1, kBoard, kBoard, 0x0001});
        if (!bench::BuildReplica(nodes, error))
            Fail(error);
        std::fprintf(stderr, "discovery: %s\n", c.what);
        const unsigned long standIns = bench::PeerStandInCalls();
        if (ScanBody() != 1)
            Fail("the library did not find the board on the replica");
        if (bench::PeerStandInCalls() != standIns)
            Fail("the library called one of the peer's stand-ins: its measure would not be its own");
        if (hidapi && zor_bench_hidapi() != 1)
            Fail("hidapi did not find and open the board on the replica");

        Row row;
        row.what = c.what;
        row.aim = c.aim;
        row.aimRatio = c.aimRatio;
        const Workload& zor = Find("scan");
        const Workload& peer = Find("hidapi");
        row.time = Compare(zor, hidapi ? &peer : nullptr, 1, 21, 3e6);
        row.zorCalls = bench::CountSyscalls([] { ScanBody(); });
        if (hidapi)
            row.peerCalls = bench::CountSyscalls([] { zor_bench_hidapi(); });
        if (counting) {
            const int calls = c.nodes > 64 ? 3 : 20;
            row.zorInstructions = bench::CountInstructions("scan", zor.function, calls);
            if (hidapi)
                row.peerInstructions = bench::CountInstructions("hidapi", peer.function, calls);
        }
        discovery.push_back(row);
    }

    // The listing: the board last of 256 nodes.
    Row listing;
    {
        std::vector<bench::Node> nodes;
        for (unsigned i = 0; i < 255; ++i)
            nodes.push_back({i, kStrangerVendor, kStrangerProduct, 0x0100});
        nodes.push_back({255, kBoard, kBoard, 0x0001});
        if (!bench::BuildReplica(nodes, error))
            Fail(error);
        std::fprintf(stderr, "listing: 256 nodes\n");
        if (ListBody() != 1)
            Fail("zor_list did not list the board on the replica");
        if (hidapi && zor_bench_hidapi_list() != 1)
            Fail("hidapi did not list the board on the replica");
        listing.what = "zor_list, 256 nodes";
        listing.aim = "<= 0.07";
        listing.aimRatio = 0.07;
        const Workload& zor = Find("list");
        const Workload& peer = Find("hidapi-list");
        listing.time = Compare(zor, hidapi ? &peer : nullptr, 1, 21, 3e6);
        listing.zorCalls = bench::CountSyscalls([] { ListBody(); });
        if (hidapi)
            listing.peerCalls = bench::CountSyscalls([] { zor_bench_hidapi_list(); });
        if (counting) {
            listing.zorInstructions = bench::CountInstructions("list", zor.function, 3);
            if (hidapi)
                listing.peerInstructions = bench::CountInstructions("hidapi-list", peer.function, 3);
        }
    }

    // Per non-board node: 64 nodes against 1.
    Row node;
    node.what = "each non-board node";
    node.aim = "<= 8 calls";
    node.aimSyscalls = 8;
    const Row& one = discovery[0];
    const Row& many = discovery[1];
    const int strangers = 63;
    node.time = {(many.time.zor - one.time.zor) / strangers,
                 hidapi ? (many.time.peer - one.time.peer) / strangers : -1};
    node.zorCalls = PerNode(many.zorCalls, one.zorCalls, strangers);
    node.peerCalls = PerNode(many.peerCalls, one.peerCalls, strangers);
    if (many.zorInstructions >= 0 && one.zorInstructions >= 0)
        node.zorInstructions = (many.zorInstructions - one.zorInstructions) / strangers;
    if (many.peerInstructions >= 0 && one.peerInstructions >= 0)
        node.peerInstructions = (many.peerInstructions - one.peerInstructions) / strangers;

    // Per call, on the socket.
    if (!bench::BuildReplica({{0, kBoard, kBoard, 0x0001}}, error))
        Fail(error);
    if (!OpenOnSocket())
        Fail("cannot open the board on the replica and put sockets under it");
    struct CallCase {
        const char* what;
        const char* zor;
        const char* bare;
    };
    const CallCase callCases[] = {
        {"SetDataBit / write", "SetDataBit", "write"},
        {"ReadDataBit / lock, poll+read write poll+read", "ReadDataBit", "exchange"},
        {"zor_get / lock, drop, exchange, unlock", "get", "bare-get"},
    };
    std::vector<Row> calls;
    for (const CallCase& c : callCases) {
        std::fprintf(stderr, "per call: %s\n", c.what);
        const Workload& zor = Find(c.zor);
        const Workload& bare = Find(c.bare);
        for (const Workload* w : {&zor, &bare}) {
            if (w->prepare)
                w->prepare(1);
            const int result = w->call();
            if (w->finish)
                w->finish(1);
            if (result != 1)
                Fail(std::string(w->name) + " failed on the socket");
        }
        Row row;
        row.what = c.what;
        if (std::strcmp(c.zor, "get") == 0) {
            row.aim = "<= 1.05";
            row.aimRatio = 1.05;
        }
        row.time = Compare(zor, &bare, kBatch, 41, 1e6);
        for (auto [w, out] : {std::pair{&zor, &row.zorCalls}, std::pair{&bare, &row.peerCalls}}) {
            if (w->prepare == StartResponder) {
                // A thread does not survive the fork: the child starts its own.
                *out = bench::CountSyscalls([w] { w->call(); }, [] { StartResponder(1); });
                DrainBoth();
                continue;
            }
            if (w->prepare)
                w->prepare(1);
            *out = bench::CountSyscalls([w] { w->call(); });
            if (w->finish)
                w->finish(1);
        }
        if (counting) {
            row.zorInstructions = bench::CountInstructions(zor.name, zor.function, 1000);
            row.peerInstructions = bench::CountInstructions(bare.name, bare.function, 1000);
        }
        calls.push_back(row);
    }
    CloseZorDevice(&gDevice);
    zor_close(gBoard);

    std::printf("\nratio: zoriolib / peer, medians of interleaved rounds; system calls and instructions "
                "per run: zoriolib / peer\n\n");
    std::printf("  %-46s %10s %10s %7s  %-15s %13s %17s\n", "", "zoriolib", "peer", "ratio", "aim",
                "syscalls", "instructions");
    std::printf("discovery (ms), the board last of N hidraw nodes; peer: %s\n",
                hidapi ? "hidapi hid_enumerate + hid_open_path"
                       : "none (hidapi not built in: bench/run installs libhidapi-dev)");
    for (const Row& r : discovery)
        PrintRow(r, 1e6);
    PrintRow(node, 1e6);
    std::printf("listing (ms); peer: %s\n", hidapi ? "hidapi hid_enumerate" : "none");
    PrintRow(listing, 1e6);
    std::printf("per call (us), instant SOCK_SEQPACKET peer; peer: the bare system calls\n");
    for (const Row& r : calls)
        PrintRow(r, 1e3);
    std::printf("\nsystem calls per non-board node: zoriolib: %s\n", Breakdown(node.zorCalls).c_str());
    if (hidapi)
        std::printf("                                 hidapi: %s\n", Breakdown(node.peerCalls).c_str());
    if (!counting)
        std::printf("instructions not counted (--no-valgrind)\n");
    return 0;
}
