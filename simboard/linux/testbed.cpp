// SPDX-License-Identifier: MIT
#include "simboard/testbed.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "simboard/report_descriptor.h"

namespace simboard {
namespace {

std::string Hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
    return text;
}

std::string Hex8Upper(unsigned value)
{
    char text[12];
    std::snprintf(text, sizeof text, "%08X", value & 0xFFFFu);
    return text;
}

std::string Upper4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
    return text;
}

std::string HexShort(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%x", value & 0xFFFFu);
    return text;
}

// Each node gets its own root hub so that nodes can be taken out one by one.
std::string RootHub(unsigned n)
{
    return "/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(n + 1);
}

std::string HidName(const char* bus, uint16_t vendor, uint16_t product, unsigned n)
{
    return std::string(bus) + ":" + Upper4(vendor) + ":" + Upper4(product) + "." + Upper4(n + 1);
}

std::string HidrawBlock(const std::string& hid, unsigned n, bool withNode)
{
    std::string name = "hidraw" + std::to_string(n);
    std::string block = "P: " + hid + "/hidraw/" + name + "\n";
    if (withNode)
        block += "N: " + name + "\n";
    block += "E: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" + name + "\n" +
             "A: dev=246:" + std::to_string(n) + "\n" +
             "L: device=../../../" + hid.substr(hid.rfind('/') + 1) + "\n\n";
    return block;
}

std::string NodeName(uint16_t vendor, uint16_t product)
{
    return "simboard " + Hex4(vendor) + ":" + Hex4(product);
}

// Where the kernel says a node's device sits: its USB port, or its I2C bus.
std::string Phys(uint16_t bus, unsigned n)
{
    return bus == 0x03 ? "usb-0000:00:14.0-" + std::to_string(n + 1) + "/input0" : "i2c-" + std::to_string(n);
}

// The hid device's uevent entries beyond HID_ID that the kernel writes.
std::string HidEntries(const std::string& name, const std::string& phys)
{
    return "E: HID_NAME=" + name + "\nE: HID_PHYS=" + phys + "\nE: HID_UNIQ=\n";
}

// Root hub, USB device, interface and hid device; the root hub carries a
// release of its own so that a walk stopping at the wrong level is caught.
std::string UsbHidBlocks(unsigned n, Identity id, bool withHidId, Nodes kind, std::string* hid)
{
    std::string bus = std::to_string(n + 1);
    std::string root = RootHub(n);
    std::string device = root + "/" + bus + "-1";
    std::string interface = device + "/" + bus + "-1:1.0";
    *hid = interface + "/" + HidName("0003", id.vendor, id.product, n);
    std::string text =
        "P: " + root + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
        "A: idVendor=1d6b\nA: idProduct=0002\nA: bcdDevice=0601\n\n"
        "P: " + device + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
        "A: idVendor=" + Hex4(id.vendor) + "\nA: idProduct=" + Hex4(id.product) +
        "\nA: bcdDevice=" + Hex4(id.version) + "\nA: busnum=" + bus + "\nA: devpath=1\n\n"
        "P: " + interface + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n";
    if (kind == Nodes::Kernel)
        text += "E: PRODUCT=" + HexShort(id.vendor) + "/" + HexShort(id.product) + "/" + HexShort(id.version) +
                "\nE: INTERFACE=3/0/0\nA: bInterfaceNumber=00\n";
    text += "A: bInterfaceClass=03\n\n"
            "P: " + *hid + "\nE: SUBSYSTEM=hid\n";
    if (withHidId)
        text += "E: HID_ID=0003:" + Hex8Upper(id.vendor) + ":" + Hex8Upper(id.product) + "\n";
    if (kind == Nodes::Kernel)
        text += HidEntries(NodeName(id.vendor, id.product), Phys(0x03, n));
    text += "\n";
    return text;
}

}  // namespace

// The hidraw ioctls, answered for each node as the kernel does. umockdev
// calls the handler on a thread of its own.
struct Testbed::Answers {
    struct Node {
        std::string name, phys;
        uint16_t bus, vendor, product;
    };

    Answers() : handler(umockdev_ioctl_base_new())
    {
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(Handle), this);
    }
    ~Answers() { g_object_unref(handler); }

    // Copies `length` bytes to the caller's buffer `arg` points to.
    static bool Give(UMockdevIoctlData* arg, const void* bytes, size_t length)
    {
        GError* error = nullptr;
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, length, &error);
        if (data == nullptr) {
            g_clear_error(&error);
            return false;
        }
        std::memcpy(data->data, bytes, length);
        umockdev_ioctl_data_unref(data);
        return true;
    }

    static gboolean Handle(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto* answers = static_cast<Answers*>(self);
        Node node;
        {
            std::lock_guard<std::mutex> lock(answers->mutex);
            auto found = answers->nodes.find(umockdev_ioctl_client_get_devnode(client));
            if (found == answers->nodes.end())
                return FALSE;
            node = found->second;
        }
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        long result = 0;
        int error = 0;
        if (request == HIDIOCGRDESCSIZE) {
            int size = static_cast<int>(sizeof kReportDescriptor);
            error = Give(arg, &size, sizeof size) ? 0 : EFAULT;
        } else if (request == HIDIOCGRDESC) {
            // The caller says how much it wants in the record's size field.
            GError* failure = nullptr;
            UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(hidraw_report_descriptor), &failure);
            if (data == nullptr) {
                g_clear_error(&failure);
                error = EFAULT;
            } else {
                auto* rdesc = reinterpret_cast<hidraw_report_descriptor*>(data->data);
                if (rdesc->size > HID_MAX_DESCRIPTOR_SIZE - 1)
                    error = EINVAL;
                else
                    std::memcpy(rdesc->value, kReportDescriptor, std::min<size_t>(rdesc->size, sizeof kReportDescriptor));
                umockdev_ioctl_data_unref(data);
            }
        } else if (request == HIDIOCGRAWINFO) {
            hidraw_devinfo info{node.bus, static_cast<__s16>(node.vendor), static_cast<__s16>(node.product)};
            error = Give(arg, &info, sizeof info) ? 0 : EFAULT;
        } else if (_IOC_TYPE(request) == 'H' && _IOC_DIR(request) == _IOC_READ &&
                   (_IOC_NR(request) == _IOC_NR(HIDIOCGRAWNAME(0)) || _IOC_NR(request) == _IOC_NR(HIDIOCGRAWPHYS(0)))) {
            // As the kernel: as much of the text and its end as fits, and
            // that length.
            const std::string& text = _IOC_NR(request) == _IOC_NR(HIDIOCGRAWNAME(0)) ? node.name : node.phys;
            size_t length = std::min<size_t>(_IOC_SIZE(request), text.size() + 1);
            error = length == 0 || Give(arg, text.c_str(), length) ? 0 : EFAULT;
            result = static_cast<long>(length);
        } else {
            error = ENOTTY;  // hidraw's answer to any other request: not a terminal either
        }
        umockdev_ioctl_client_complete(client, error != 0 ? -1 : result, error);
        return TRUE;
    }

    UMockdevIoctlBase* handler;
    std::mutex mutex;
    std::map<std::string, Node> nodes;  // by /dev path
};

Testbed::Testbed(Nodes nodes) : testbed_(umockdev_testbed_new()), kind_(nodes)
{
    if (!umockdev_in_mock_environment())
        throw std::runtime_error("run this under umockdev-wrapper: the faked /sys and /dev need its preload");
    if (kind_ == Nodes::Kernel)
        answers_ = std::make_unique<Answers>();
}

Testbed::~Testbed()
{
    g_object_unref(testbed_);
}

void Testbed::attach(unsigned n, const std::string& name, uint16_t bus, uint16_t vendor, uint16_t product)
{
    if (kind_ != Nodes::Kernel)
        return;
    std::string node = "/dev/hidraw" + std::to_string(n);
    {
        std::lock_guard<std::mutex> lock(answers_->mutex);
        answers_->nodes[node] = Answers::Node{name, Phys(bus, n), bus, vendor, product};
    }
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, node.c_str(), answers_->handler, &error)) {
        std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot answer the ioctls of " + node + ": " + message);
    }
    // umockdev 0.17 already turns echo and translation off; made raw here
    // so that no version's default matters. The pty's settings are its
    // slave's; the preload takes ioctl() over on it, the kernel answers the
    // raw call. The kernel's termios is a prefix of the C library's, which
    // cfmakeraw only changes within.
    char pty[PATH_MAX];
    int fd = boardFd(n);
    int slave = fd >= 0 && ptsname_r(fd, pty, sizeof pty) == 0 ? open(pty, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    termios settings{};
    bool raw = slave >= 0 && syscall(SYS_ioctl, slave, TCGETS, &settings) == 0;
    if (raw) {
        cfmakeraw(&settings);
        raw = syscall(SYS_ioctl, slave, TCSETS, &settings) == 0;
    }
    if (slave >= 0)
        close(slave);
    if (!raw)
        throw std::runtime_error("cannot make the pty of " + node + " raw");
}

static void Add(UMockdevTestbed* testbed, const std::string& text)
{
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, text.c_str(), &error)) {
        std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot add a device to the testbed: " + message);
    }
}

int Testbed::addUsbHid(unsigned n, Identity id)
{
    std::string hid;
    std::string text = UsbHidBlocks(n, id, true, kind_, &hid);
    Add(testbed_, text + HidrawBlock(hid, n, true));
    nodes_[n] = "/sys" + hid + "/hidraw/hidraw" + std::to_string(n);
    attach(n, NodeName(id.vendor, id.product), 0x03, id.vendor, id.product);
    return boardFd(n);
}

int Testbed::addNonUsbHid(unsigned n, uint16_t vendor, uint16_t product)
{
    std::string adapter = "/devices/platform/i2c_designware." + std::to_string(n) + "/i2c-" +
                          std::to_string(n);
    std::string hid = adapter + "/" + HidName("0018", vendor, product, n);
    std::string entries = kind_ == Nodes::Kernel ? HidEntries(NodeName(vendor, product), Phys(0x18, n)) : "";
    Add(testbed_, "P: " + adapter + "\nE: SUBSYSTEM=i2c\n\n" + "P: " + hid +
                      "\nE: SUBSYSTEM=hid\nE: HID_ID=0018:" + Hex8Upper(vendor) + ":" +
                      Hex8Upper(product) + "\n" + entries + "\n" + HidrawBlock(hid, n, true));
    attach(n, NodeName(vendor, product), 0x18, vendor, product);
    return boardFd(n);
}

int Testbed::addUnidentifiedHid(unsigned n)
{
    std::string hid;
    std::string text = UsbHidBlocks(n, Identity{}, false, kind_, &hid);
    Add(testbed_, text + HidrawBlock(hid, n, true));
    attach(n, NodeName(0, 0), 0x03, 0, 0);
    return boardFd(n);
}

void Testbed::addUnopenable(unsigned n, Identity id)
{
    std::string hid;
    std::string text = UsbHidBlocks(n, id, true, kind_, &hid);
    Add(testbed_, text + HidrawBlock(hid, n, false));
}

void Testbed::deny(unsigned n)
{
    // The node is a link to the pty's slave side, which the preload's
    // stat() and open() both follow.
    int fd = boardFd(n);
    char pty[PATH_MAX];
    if (fd < 0 || ptsname_r(fd, pty, sizeof pty) != 0)
        throw std::runtime_error("/dev/hidraw" + std::to_string(n) + " has no pty to deny");
    if (chmod(pty, 0) != 0)
        throw std::runtime_error(std::string("cannot take the permissions of ") + pty + " away: " +
                                 std::strerror(errno));
}

void Testbed::remove(unsigned n)
{
    // The node first: umockdev takes a device's class link and /dev entry
    // with it, but not those of the devices below it.
    auto node = nodes_.find(n);
    if (node == nodes_.end())
        return;
    // Said as the kernel says it, to whoever watches for devices (Wine's
    // winebus does); the node goes before its parents.
    umockdev_testbed_uevent(testbed_, node->second.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, node->second.c_str());
    umockdev_testbed_remove_device(testbed_, ("/sys" + RootHub(n)).c_str());
    nodes_.erase(node);
}

std::string Testbed::rootDir() const
{
    gchar* dir = umockdev_testbed_get_root_dir(testbed_);
    std::string root = dir != nullptr ? dir : "";
    g_free(dir);
    return root;
}

int Testbed::boardFd(unsigned n) const
{
    std::string node = "/dev/hidraw" + std::to_string(n);
    return umockdev_testbed_get_dev_fd(testbed_, node.c_str());
}

}  // namespace simboard
