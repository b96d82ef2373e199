// SPDX-License-Identifier: MIT
// A testbed whose nodes answer as the kernel's (Nodes::Kernel), as Wine's
// HID stack needs them: the hidraw ioctls through umockdev's handler, while
// the data path stays the pty the board serves, raw, and the board still
// counts what waits for the host. Runs under umockdev-wrapper.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "../cases/cases.h"
#include "simboard/hidraw_board.h"
#include "simboard/report_descriptor.h"
#include "simboard/testbed.h"

namespace simboard {
namespace {

using namespace std::chrono_literals;

using cases::WaitFor;

std::string Text(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class Node {
public:
    explicit Node(const char* path) : fd_(open(path, O_RDWR | O_CLOEXEC)) {}
    ~Node()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

TEST(KernelNodes, AnswerTheHidrawIoctlsForEachNode)
{
    Testbed testbed(Nodes::Kernel);
    testbed.addUsbHid(0, Identity{0xFF00, 0xFF00, 0x0001});
    testbed.addNonUsbHid(1, 0x1234, 0x5678);
    struct Expected {
        const char* path;
        uint32_t bus;
        uint16_t vendor, product;
        const char* name;
        const char* phys;
    };
    for (const Expected& e : {Expected{"/dev/hidraw0", 0x03, 0xFF00, 0xFF00, "simboard ff00:ff00", "usb-0000:00:14.0-1/input0"},
                              Expected{"/dev/hidraw1", 0x18, 0x1234, 0x5678, "simboard 1234:5678", "i2c-1"}}) {
        SCOPED_TRACE(e.path);
        Node node(e.path);
        ASSERT_GE(node.fd(), 0);

        int size = 0;
        ASSERT_EQ(ioctl(node.fd(), HIDIOCGRDESCSIZE, &size), 0);
        ASSERT_EQ(size, static_cast<int>(sizeof kReportDescriptor));
        hidraw_report_descriptor rdesc{};
        rdesc.size = static_cast<uint32_t>(size);
        ASSERT_EQ(ioctl(node.fd(), HIDIOCGRDESC, &rdesc), 0);
        EXPECT_EQ(std::vector<uint8_t>(rdesc.value, rdesc.value + size),
                  std::vector<uint8_t>(kReportDescriptor, kReportDescriptor + size));
        // Only as much as asked for.
        hidraw_report_descriptor part{};
        part.size = 3;
        ASSERT_EQ(ioctl(node.fd(), HIDIOCGRDESC, &part), 0);
        EXPECT_EQ(part.value[2], 0xFF);
        EXPECT_EQ(part.value[3], 0x00);

        hidraw_devinfo info{};
        ASSERT_EQ(ioctl(node.fd(), HIDIOCGRAWINFO, &info), 0);
        EXPECT_EQ(info.bustype, e.bus);
        EXPECT_EQ(static_cast<uint16_t>(info.vendor), e.vendor);
        EXPECT_EQ(static_cast<uint16_t>(info.product), e.product);

        char name[256] = {};
        EXPECT_EQ(ioctl(node.fd(), HIDIOCGRAWNAME(sizeof name), name), static_cast<int>(strlen(e.name) + 1));
        EXPECT_STREQ(name, e.name);
        char phys[256] = {};
        EXPECT_EQ(ioctl(node.fd(), HIDIOCGRAWPHYS(sizeof phys), phys), static_cast<int>(strlen(e.phys) + 1));
        EXPECT_STREQ(phys, e.phys);
        // A short buffer gets what fits, unterminated, as from the kernel.
        char shortName[5] = {'x', 'x', 'x', 'x', 'x'};
        EXPECT_EQ(ioctl(node.fd(), HIDIOCGRAWNAME(4), shortName), 4);
        EXPECT_EQ(std::string(shortName, 5), "simbx");
        // Any other request is refused as hidraw refuses it, an evdev one
        // (which Wine tries) or a terminal's: the pty behind the node is not
        // seen.
        for (unsigned long request : {static_cast<unsigned long>(EVIOCGVERSION), static_cast<unsigned long>(TCGETS)}) {
            char buffer[64];
            errno = 0;
            int result = ioctl(node.fd(), request, buffer);
            int error = errno;
            EXPECT_EQ(result, -1) << std::hex << request;
            EXPECT_EQ(error, ENOTTY) << std::hex << request;
        }
    }
}

TEST(KernelNodes, CarryTheUeventEntriesOfAHidDeviceAndItsInterface)
{
    Testbed testbed(Nodes::Kernel);
    testbed.addUsbHid(0, Identity{0xFF00, 0xFF00, 0x0001});
    std::string hid = Text("/sys/class/hidraw/hidraw0/device/uevent");
    for (const char* entry : {"HID_ID=0003:0000FF00:0000FF00\n", "HID_NAME=simboard ff00:ff00\n",
                              "HID_PHYS=usb-0000:00:14.0-1/input0\n", "HID_UNIQ=\n"})
        EXPECT_NE(hid.find(entry), std::string::npos) << entry << " in " << hid;
    std::string interface = Text("/sys/class/hidraw/hidraw0/device/../uevent");
    EXPECT_NE(interface.find("PRODUCT=ff00/ff00/1\n"), std::string::npos) << interface;
    EXPECT_EQ(Text("/sys/class/hidraw/hidraw0/device/../bInterfaceNumber"), "00");

    // Without the option none of it, so the sysfs the other tests see is
    // what it was.
    Testbed minimal;
    minimal.addUsbHid(3);
    EXPECT_EQ(Text("/sys/class/hidraw/hidraw3/device/uevent").find("HID_NAME"), std::string::npos);
}

// The ioctl handler leaves reads and writes to the pty, which is raw: bytes
// that a terminal would echo or translate (CR, NL) pass as they are; and the
// board still counts what waits for the host.
TEST(KernelNodes, KeepThePtyDataPathRawAndCounted)
{
    Testbed testbed(Nodes::Kernel);
    Behaviour behaviour;
    behaviour.cadence = 0us;
    behaviour.first = {Whole(0x0D, 0x0A), Whole(0x0A, 0x0D), Whole(0x03, 0x7F)};
    HidrawBoard board(testbed.addUsbHid(0), behaviour);
    Node node("/dev/hidraw0");
    ASSERT_GE(node.fd(), 0);
    ASSERT_TRUE(WaitFor([&] { return board.pending() == 3; })) << board.pending();

    uint8_t bytes[64];
    std::vector<uint8_t> got;
    while (got.size() < 6) {
        ssize_t n = read(node.fd(), bytes, sizeof bytes);
        ASSERT_GT(n, 0);
        got.insert(got.end(), bytes, bytes + n);
    }
    EXPECT_EQ(got, (std::vector<uint8_t>{0x0D, 0x0A, 0x0A, 0x0D, 0x03, 0x7F}));
    EXPECT_EQ(board.pending(), 0);

    const uint8_t request[] = {0x00, 0x0A, 0x0D, 0x00, 0x0D, 0x0A};
    ASSERT_EQ(write(node.fd(), request, sizeof request), static_cast<ssize_t>(sizeof request));
    ASSERT_TRUE(board.waitForReceived(2, 10s));
    EXPECT_EQ(board.received(), (std::vector<OutputReport>{{0x00, 0x0A, 0x0D}, {0x00, 0x0D, 0x0A}}));
    // Nothing came back as an echo.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(board.pending(), 0);
}

// With a queue of one report, a reader with a large buffer gets one report
// per read however fast the board repeats, as from hidraw.
TEST(KernelNodes, GiveOneReportPerReadWithAQueueOfOne)
{
    Testbed testbed(Nodes::Kernel);
    Behaviour behaviour;
    behaviour.cadence = 200us;
    behaviour.first = {Whole(0x01, 0x01), Whole(0x02, 0x02), Whole(0x03, 0x03)};
    LinuxSwitches switches;
    switches.oneReportPerRead = true;
    HidrawBoard board(testbed.addUsbHid(0), behaviour, Clock::now(), HidrawBoard::TrafficCallback{}, switches);
    Node node("/dev/hidraw0");
    ASSERT_GE(node.fd(), 0);
    std::vector<uint8_t> commands;
    for (int i = 0; i < 100; ++i) {
        uint8_t bytes[64];
        ASSERT_EQ(read(node.fd(), bytes, sizeof bytes), 2) << "read " << i;
        commands.push_back(bytes[0]);
        if (i % 10 == 0)
            std::this_thread::sleep_for(5ms);  // the board has time to try to send more
    }
    // The script in order, none lost to a read that took two.
    EXPECT_EQ(std::vector<uint8_t>(commands.begin(), commands.begin() + 3), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace simboard
