// Discovery through the Linux host layer, against boards placed at chosen
// hidrawN nodes of a faked sysfs and /dev.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zoriolib.h"
#include "zorsim/testbed.h"

namespace {

const zorsim::Identity kBoard{};
const zorsim::Identity kStranger{0x1234, 0x5678, 0x0001};

// Closes what it still holds, so a failed assertion leaks nothing into the
// next test.
struct Record : ZorDevice {
    Record() : ZorDevice{} {}
    ~Record()
    {
        if (interfaceDetail != nullptr)
            CloseZorDevice(this);
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
};

// Sockets are left out: umockdev's preload and its in-process server open
// and close their own on their own schedule.
int OpenFdCount()
{
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        char target[64];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind("socket:", 0) != 0)
            ++count;
    }
    closedir(dir);
    return count;
}

bool IsOpenFd(intptr_t fd)
{
    return fcntl(static_cast<int>(fd), F_GETFD) != -1;
}

// Whatever arrives at `fd` within `timeoutMs`.
std::vector<uint8_t> Arrived(int fd, int timeoutMs)
{
    std::vector<uint8_t> bytes;
    pollfd wait{fd, POLLIN, 0};
    while (poll(&wait, 1, bytes.empty() ? timeoutMs : 50) == 1 && (wait.revents & POLLIN)) {
        uint8_t chunk[64];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

// The record's handle is the node whose board side is `boardFd`.
void ExpectDrives(ZorDevice* device, int boardFd)
{
    ASSERT_NE(0, SetDataBit(device, 0, 0, 1));
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x02, 0xFE}), Arrived(boardFd, 1000));
}

void ExpectPath(const ZorDevice& device, const char* path)
{
    ASSERT_NE(nullptr, device.interfaceDetail);
    uint32_t size;
    std::memcpy(&size, device.interfaceDetail, sizeof size);
    EXPECT_EQ(5u, size);  // the fixed part's size, as in the Windows record
    EXPECT_STREQ(path, static_cast<const char*>(device.interfaceDetail) + sizeof size);
}

void ExpectEmpty(const ZorDevice& device)
{
    EXPECT_EQ(-1, device.handle);
    EXPECT_EQ(nullptr, device.interfaceDetail);
}

// The nodes opened, as the kernel sees it: an open of /dev/hidrawN reaches
// the node's pty through umockdev's preload, and inotify reports it there.
class OpenWatch {
public:
    // Watches every /dev/hidrawN of `bed` that has a /dev entry.
    explicit OpenWatch(zorsim::Testbed& bed) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        gchar* root = umockdev_testbed_get_root_dir(bed.handle());
        const std::string dev = std::string(root) + "/dev/hidraw";
        g_free(root);
        for (unsigned n = 0; n < 256; ++n) {
            int watch = inotify_add_watch(fd_, (dev + std::to_string(n)).c_str(), IN_OPEN);
            if (watch >= 0)
                nodes_[watch] = n;
        }
    }
    ~OpenWatch() { close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // The nodes opened since the last call.
    std::set<unsigned> Opened()
    {
        std::set<unsigned> opened;
        alignas(inotify_event) char events[4096];
        ssize_t n;
        while ((n = read(fd_, events, sizeof events)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->mask & IN_OPEN)
                    opened.insert(nodes_.at(event->wd));
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opened;
    }

private:
    int fd_;
    std::map<int, unsigned> nodes_;
};

// Adds devices written in umockdev's text format.
void AddDevices(zorsim::Testbed& bed, const std::string& text)
{
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(bed.handle(), text.c_str(), &error)) {
        std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot add devices: " + message);
    }
}

// A Bluetooth HID device at hidraw0 with the board's vendor and product,
// behind a USB dongle that has the board's whole identity: a walk up the
// tree to the first USB device would take the dongle's release for its own.
void AddBluetoothBehindDongle(zorsim::Testbed& bed)
{
    const std::string dongle = "/devices/pci0000:00/0000:00:14.0/usb200/200-1";
    const std::string hid = dongle + "/200-1:1.0/bluetooth/hci0/hci0:256/0005:FF00:FF00.0100";
    AddDevices(bed, "P: /devices/pci0000:00/0000:00:14.0/usb200\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
                    "A: idVendor=1d6b\nA: idProduct=0002\nA: bcdDevice=0601\n\n"
                    "P: " + dongle + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
                    "A: idVendor=ff00\nA: idProduct=ff00\nA: bcdDevice=0001\n\n"
                    "P: " + dongle + "/200-1:1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n"
                    "A: bInterfaceClass=e0\n\n"
                    "P: " + dongle + "/200-1:1.0/bluetooth/hci0\nE: SUBSYSTEM=bluetooth\nE: DEVTYPE=host\n\n"
                    "P: " + dongle + "/200-1:1.0/bluetooth/hci0/hci0:256\nE: SUBSYSTEM=bluetooth\n"
                    "E: DEVTYPE=link\n\n"
                    "P: " + hid + "\nE: SUBSYSTEM=hid\nE: HID_ID=0005:0000FF00:0000FF00\n\n"
                    "P: " + hid + "/hidraw/hidraw0\nN: hidraw0\nE: SUBSYSTEM=hidraw\n"
                    "E: DEVNAME=/dev/hidraw0\nA: dev=246:0\nL: device=../../../0005:FF00:FF00.0100\n\n");
}

// A node at hidraw0 whose hid device has no HID_ID, and no /dev entry.
void AddUnidentifiedUnopenable(zorsim::Testbed& bed)
{
    const std::string hid = "/devices/pci0000:00/0000:00:14.0/usb201/201-1/201-1:1.0/0003:FF00:FF00.0101";
    AddDevices(bed, "P: /devices/pci0000:00/0000:00:14.0/usb201/201-1\nE: SUBSYSTEM=usb\n"
                    "E: DEVTYPE=usb_device\nA: idVendor=ff00\nA: idProduct=ff00\nA: bcdDevice=0001\n\n"
                    "P: /devices/pci0000:00/0000:00:14.0/usb201/201-1/201-1:1.0\nE: SUBSYSTEM=usb\n"
                    "E: DEVTYPE=usb_interface\n\n"
                    "P: " + hid + "\nE: SUBSYSTEM=hid\n\n"
                    "P: " + hid + "/hidraw/hidraw0\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/hidraw0\n"
                    "A: dev=246:0\nL: device=../../../0003:FF00:FF00.0101\n\n");
}

class Discovery : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitZorLibraries(); }
    void SetUp() override { fresh(); }
    void TearDown() override { bed_.reset(); }

    // A new testbed for every layout: umockdev 0.17 cannot add a node number
    // again to a testbed that had it, even after taking it out. Each testbed leaks
    // a pty per device, a few dozen in this binary.
    zorsim::Testbed& fresh()
    {
        bed_.reset();  // before the next one takes over UMOCKDEV_DIR
        bed_ = std::make_unique<zorsim::Testbed>();
        return *bed_;
    }
    zorsim::Testbed& bed() { return *bed_; }

private:
    std::unique_ptr<zorsim::Testbed> bed_;
};

TEST_F(Discovery, NoInterfaceFindsNothingAndKeepsTheIndex)
{
    Record d;
    d.interfaceIndex = 7;
    EXPECT_EQ(-1, OpenFirstZorDevice(&d));
    ExpectEmpty(d);
    EXPECT_EQ(7u, d.interfaceIndex);

    Record previous, next;
    EXPECT_EQ(-1, OpenNextZorDevice(&previous, &next));
    ExpectEmpty(next);
}

TEST_F(Discovery, FirstAndNextSkipAStrangerBetweenBoards)
{
    int board3 = bed().addUsbHid(3);
    bed().addUsbHid(4, kStranger);
    int board5 = bed().addUsbHid(5);

    Record a, b;
    intptr_t handle = OpenFirstZorDevice(&a);
    ASSERT_NE(-1, handle);
    EXPECT_EQ(handle, a.handle);
    EXPECT_EQ(3u, a.interfaceIndex);
    ExpectPath(a, "/dev/hidraw3");
    ExpectDrives(&a, board3);

    handle = OpenNextZorDevice(&a, &b);
    ASSERT_NE(-1, handle);
    EXPECT_EQ(handle, b.handle);
    EXPECT_EQ(5u, b.interfaceIndex);
    ExpectPath(b, "/dev/hidraw5");
    ExpectDrives(&b, board5);

    EXPECT_NE(a.handle, b.handle);
    EXPECT_TRUE(IsOpenFd(a.handle));
    EXPECT_EQ(3u, a.interfaceIndex);
    ExpectDrives(&a, board3);

    Record c;
    EXPECT_EQ(-1, OpenNextZorDevice(&b, &c));
    ExpectEmpty(c);
}

TEST_F(Discovery, RejectsEveryOtherIdentityAndClosesIt)
{
    const struct {
        const char* what;
        zorsim::Identity id;
    } cases[] = {
        {"release 0x0002", {0xFF00, 0xFF00, 0x0002}},
        {"vendor", {0xFF01, 0xFF00, 0x0001}},
        {"product", {0xFF00, 0xFE00, 0x0001}},
        {"byte-swapped", {0x00FF, 0x00FF, 0x0100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        bed().addUsbHid(0, c.id);
        bed().addUsbHid(1, c.id);
        int fds = OpenFdCount();

        Record d;
        EXPECT_EQ(-1, OpenFirstZorDevice(&d));
        ExpectEmpty(d);
        EXPECT_EQ(fds, OpenFdCount());

        int board = bed().addUsbHid(2);
        fds = OpenFdCount();
        ASSERT_NE(-1, OpenFirstZorDevice(&d));
        EXPECT_EQ(2u, d.interfaceIndex);
        ExpectDrives(&d, board);
        EXPECT_EQ(fds + 1, OpenFdCount());  // the rejected two were not left open
    }
}

TEST_F(Discovery, ScansPastGapsInTheNumbering)
{
    for (unsigned n : {1u, 40u, 255u}) {
        SCOPED_TRACE("board at " + std::to_string(n));
        fresh();
        bed().addUsbHid(0, kStranger);
        int board = bed().addUsbHid(n);

        Record d;
        ASSERT_NE(-1, OpenFirstZorDevice(&d));
        EXPECT_EQ(n, d.interfaceIndex);
        ExpectPath(d, ("/dev/hidraw" + std::to_string(n)).c_str());
        ExpectDrives(&d, board);
    }
}

TEST_F(Discovery, NodesAheadOfTheBoardThatAreSkipped)
{
    const struct {
        const char* what;
        void (*add)(zorsim::Testbed&);
    } cases[] = {
        // Its HID identity matches; only the missing USB release tells it apart.
        {"non-USB HID device", [](zorsim::Testbed& b) { b.addNonUsbHid(0, 0xFF00, 0xFF00); }},
        // A board by identity, but without a /dev entry.
        {"node that cannot be opened", [](zorsim::Testbed& b) { b.addUnopenable(0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.add(fresh());
        int board = bed().addUsbHid(1);

        Record d;
        ASSERT_NE(-1, OpenFirstZorDevice(&d));
        EXPECT_EQ(1u, d.interfaceIndex);
        ExpectDrives(&d, board);
    }
}

// The scan learns identities from sysfs and opens only a node that may be
// the board: one with its identity, or one whose identity cannot be read.
// What it returns stays what opening every node and then asking its
// identity would give.
TEST_F(Discovery, OpensOnlyNodesThatMayBeTheBoard)
{
    const struct {
        const char* what;
        void (*add)(zorsim::Testbed&);  // at hidraw0, ahead of a board at hidraw1
        bool boardFound;                // else the scan ends with -1
        std::set<unsigned> opened;
    } cases[] = {
        {"another maker's device", [](zorsim::Testbed& b) { b.addUsbHid(0, kStranger); }, true, {1}},
        {"release 0x0002", [](zorsim::Testbed& b) { b.addUsbHid(0, {0xFF00, 0xFF00, 0x0002}); }, true, {1}},
        {"non-USB HID device", [](zorsim::Testbed& b) { b.addNonUsbHid(0, 0xFF00, 0xFF00); }, true, {1}},
        {"Bluetooth device behind a USB dongle", AddBluetoothBehindDongle, true, {1}},
        {"the board's identity, no /dev entry", [](zorsim::Testbed& b) { b.addUnopenable(0); }, true, {1}},
        {"unreadable identity, no /dev entry", AddUnidentifiedUnopenable, true, {1}},
        // It opens, so it ends the scan, closed.
        {"unreadable identity", [](zorsim::Testbed& b) { b.addUnidentifiedHid(0); }, false, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.add(fresh());
        int board = bed().addUsbHid(1);
        OpenWatch watch(bed());
        int fds = OpenFdCount();

        Record d;
        intptr_t handle = OpenFirstZorDevice(&d);
        EXPECT_EQ(c.opened, watch.Opened());
        if (c.boardFound) {
            ASSERT_NE(-1, handle);
            EXPECT_EQ(1u, d.interfaceIndex);
            ExpectDrives(&d, board);
            EXPECT_EQ(fds + 1, OpenFdCount());
        } else {
            EXPECT_EQ(-1, handle);
            ExpectEmpty(d);
            EXPECT_EQ(fds, OpenFdCount());
        }
    }
}

TEST_F(Discovery, UnreadableIdentityEndsTheScan)
{
    bed().addUnidentifiedHid(0);
    bed().addUsbHid(1);
    int fds = OpenFdCount();

    Record d;
    d.interfaceIndex = 9;
    EXPECT_EQ(-1, OpenFirstZorDevice(&d));
    ExpectEmpty(d);
    EXPECT_EQ(9u, d.interfaceIndex);
    EXPECT_EQ(fds, OpenFdCount());
}

TEST_F(Discovery, NextFromTheLastIndexFindsNothingAndLeavesNextAlone)
{
    // A scan that wrapped around to 0 would find this board.
    bed().addUsbHid(0);
    int last = bed().addUsbHid(255);

    int sentinel = 0;
    for (uint32_t index : {255u, 256u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(index);
        ZorDevice previous{};
        previous.interfaceIndex = index;
        ZorDevice next{1234, &sentinel, 77};
        EXPECT_EQ(-1, OpenNextZorDevice(&previous, &next));
        EXPECT_EQ(1234, next.handle);
        EXPECT_EQ(&sentinel, next.interfaceDetail);
        EXPECT_EQ(77u, next.interfaceIndex);
    }

    Record previous, next;
    previous.interfaceIndex = 254;
    ASSERT_NE(-1, OpenNextZorDevice(&previous, &next));
    EXPECT_EQ(255u, next.interfaceIndex);
    ExpectDrives(&next, last);
}

TEST_F(Discovery, NextIntoTheSameClosedRecordResumesAfterIt)
{
    bed().addUsbHid(2);
    int board6 = bed().addUsbHid(6);

    Record d;
    ASSERT_NE(-1, OpenFirstZorDevice(&d));
    ASSERT_EQ(2u, d.interfaceIndex);
    CloseZorDevice(&d);

    ASSERT_NE(-1, OpenNextZorDevice(&d, &d));
    EXPECT_EQ(6u, d.interfaceIndex);
    ExpectPath(d, "/dev/hidraw6");
    ExpectDrives(&d, board6);
    CloseZorDevice(&d);

    EXPECT_EQ(-1, OpenNextZorDevice(&d, &d));
    ExpectEmpty(d);
    EXPECT_EQ(6u, d.interfaceIndex);
}

TEST_F(Discovery, SecondInitChangesNothing)
{
    int board = bed().addUsbHid(1);

    Record a;
    ASSERT_NE(-1, OpenFirstZorDevice(&a));
    InitZorLibraries();
    EXPECT_TRUE(IsOpenFd(a.handle));
    ExpectDrives(&a, board);
    CloseZorDevice(&a);

    ASSERT_NE(-1, OpenFirstZorDevice(&a));
    EXPECT_EQ(1u, a.interfaceIndex);
    ExpectDrives(&a, board);
}

TEST_F(Discovery, CloseEmptiesTheRecordAndCommandsThenWriteNothing)
{
    int board = bed().addUsbHid(3);

    Record d;
    ASSERT_NE(-1, OpenFirstZorDevice(&d));
    intptr_t fd = d.handle;
    int fds = OpenFdCount();

    CloseZorDevice(&d);
    ExpectEmpty(d);
    EXPECT_EQ(3u, d.interfaceIndex);
    EXPECT_FALSE(IsOpenFd(fd));
    EXPECT_EQ(fds - 1, OpenFdCount());

    CloseZorDevice(&d);
    ExpectEmpty(d);
    EXPECT_EQ(3u, d.interfaceIndex);
    EXPECT_EQ(fds - 1, OpenFdCount());

    EXPECT_EQ(0, SetDataBit(&d, 0, 0, 1));
    EXPECT_EQ(0, SetPullupBit(&d, 0, 0, 1));
    EXPECT_EQ(0, SetISink(&d, 0, 0, 15));
    EXPECT_EQ(0, ReadDataBit(&d, 0, 0));
    EXPECT_TRUE(Arrived(board, 200).empty());
}

// A zero-filled record has handle 0, which is standard input here: neither a
// command nor a close may touch it.
TEST_F(Discovery, ZeroFilledRecordHoldsNoDevice)
{
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    int savedStdin = dup(0);
    ASSERT_NE(-1, savedStdin);
    ASSERT_EQ(0, dup2(pipeFds[1], 0));

    ZorDevice d{};
    int32_t written = SetDataBit(&d, 0, 0, 1);
    CloseZorDevice(&d);
    bool stdinOpen = IsOpenFd(0);

    dup2(savedStdin, 0);
    close(savedStdin);
    close(pipeFds[1]);
    EXPECT_EQ(0, written);
    EXPECT_TRUE(stdinOpen);
    EXPECT_TRUE(Arrived(pipeFds[0], 0).empty());
    close(pipeFds[0]);
}

TEST_F(Discovery, ManyOpenCloseCyclesLeaveNoDescriptorBehind)
{
    // No unopenable node here: umockdev's preload keeps a slot for every
    // failed open and aborts after 50.
    bed().addUsbHid(0, {0xFF00, 0xFF00, 0x0601});
    bed().addUsbHid(1, kStranger);
    bed().addNonUsbHid(2, 0xFF00, 0xFF00);
    bed().addUsbHid(3);
    bed().addUsbHid(4, {0xFF00, 0xFF00, 0x0002});
    bed().addUsbHid(5);
    bed().addUnidentifiedHid(6);
    int fds = OpenFdCount();

    for (int i = 0; i < 100; ++i) {
        Record a, b, c;
        ASSERT_NE(-1, OpenFirstZorDevice(&a));
        ASSERT_NE(-1, OpenNextZorDevice(&a, &b));
        ASSERT_EQ(5u, b.interfaceIndex);
        ASSERT_EQ(-1, OpenNextZorDevice(&b, &c));  // ends at the unidentified node
        CloseZorDevice(&a);
        CloseZorDevice(&b);
    }
    EXPECT_EQ(fds, OpenFdCount());
}

}  // namespace
