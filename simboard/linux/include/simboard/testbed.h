// SPDX-License-Identifier: MIT
// A faked sysfs and /dev (umockdev) holding HID interfaces at chosen hidrawN
// numbers. The process must run under umockdev's preload (umockdev-wrapper)
// for the library to see them; children see them too when they inherit the
// environment that the testbed sets (UMOCKDEV_DIR) and the preload.
// A node can be taken out (an unplug), but umockdev 0.17 cannot add the
// same number again within one testbed, so a new layout wants a new
// testbed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "simboard/layout.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace simboard {

// What the nodes of a testbed offer. Minimal: the sysfs entries and the data
// path the library uses. Kernel: also what programs that ask the kernel more
// need (Wine's HID stack): the report descriptor
// (simboard/report_descriptor.h), name and info ioctls answered as hidraw
// does, the uevent entries of a real HID device and its USB interface, and a
// raw pty (no echo, no CR/NL translation), so that a report's bytes arrive
// as they were written.
enum class Nodes { Minimal, Kernel };

class Testbed {
public:
    explicit Testbed(Nodes nodes = Nodes::Minimal);
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // A USB HID interface at /dev/hidrawN: root hub, USB device (idVendor,
    // idProduct, bcdDevice from `id`), its interface, the hid device (HID_ID)
    // and the hidraw node. Returns the board side of the node (a pty master,
    // owned by the testbed): what the host writes arrives there, and what is
    // written there the host reads.
    int addUsbHid(unsigned n, Identity id = {});

    // A HID device with no USB device above it, as on Bluetooth or I2C.
    int addNonUsbHid(unsigned n, uint16_t vendor, uint16_t product);

    // A node whose hid device has no HID_ID: its identity cannot be read.
    int addUnidentifiedHid(unsigned n);

    // A node listed in sysfs whose /dev entry does not exist, so opening it
    // fails.
    void addUnopenable(unsigned n, Identity id = {});

    // The pty master of /dev/hidrawN, or -1.
    int boardFd(unsigned n) const;

    // Gives the node of /dev/hidrawN, added by addUsbHid or addNonUsbHid,
    // mode 0000, as a missing udev rule leaves it to users: opening it is
    // refused to anyone but root. Throws std::runtime_error when it cannot.
    void deny(unsigned n);

    // Takes the USB device of /dev/hidrawN, added by addUsbHid, out of
    // sysfs and /dev, as an unplug does. Hang its board up first.
    void remove(unsigned n);

    // The folder holding the faked sysfs and /dev.
    std::string rootDir() const;

    UMockdevTestbed* handle() const { return testbed_; }

private:
    struct Answers;
    void attach(unsigned n, const std::string& name, uint16_t bus, uint16_t vendor, uint16_t product);

    UMockdevTestbed* testbed_;
    const Nodes kind_;
    std::unique_ptr<Answers> answers_;  // Nodes::Kernel's ioctl handler
    std::map<unsigned, std::string> nodes_;  // addUsbHid's: the hidraw device's sysfs path
};

}  // namespace simboard
