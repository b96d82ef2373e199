// SPDX-License-Identifier: MIT
// HID devices for the guest's real kernel to find: USB gadgets built through
// configfs and plugged into dummy_hcd's controllers, so the host side walks
// usbhid, hidraw and sysfs as it does with a board on a cable; and uhid
// devices, which have no USB device above them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zorkernel {

struct GadgetShape {
    uint16_t vendor = 0xFF00;
    uint16_t product = 0xFF00;
    uint16_t release = 0x0001;
    // Output reports over an interrupt OUT endpoint; without one, usbhid
    // sends them as SET_REPORT requests on the control endpoint.
    bool outEndpoint = true;
};

class Gadget {
public:
    // Builds the gadget and plugs it into dummy_udc.<udc>.
    Gadget(const std::string& name, int udc, GadgetShape shape = {});
    ~Gadget();
    Gadget(const Gadget&) = delete;
    Gadget& operator=(const Gadget&) = delete;

    // Plugging waits until the host has the hidraw node; unplugging returns
    // once the gadget is off the controller, before the host has noticed.
    void plug();
    void unplug();
    bool plugged() const { return plugged_; }

    // The board side: the gadget's /dev/hidgN.
    const std::string& hidg() const { return hidg_; }
    // The host side: N of /dev/hidrawN, valid while plugged.
    unsigned hidraw() const { return hidraw_; }

private:
    void Build(const std::string& name, const GadgetShape& shape);
    void Remove();

    std::string dir_;
    std::string function_;
    std::string udc_;
    std::string hostMarker_;  // in the sysfs path of the host's nodes for it
    std::string hidg_;
    unsigned hidraw_ = 0;
    bool plugged_ = false;
};

// A HID device created through /dev/uhid, claiming a USB bus and the given
// identity, with the board's report descriptor.
class UhidDevice {
public:
    UhidDevice(uint16_t vendor, uint16_t product, uint16_t version);
    ~UhidDevice();
    UhidDevice(const UhidDevice&) = delete;
    UhidDevice& operator=(const UhidDevice&) = delete;

    unsigned hidraw() const { return hidraw_; }

private:
    int fd_ = -1;
    unsigned hidraw_ = 0;
};

// Open descriptors of this process.
int OpenDescriptors();

}  // namespace zorkernel
