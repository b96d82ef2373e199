// SPDX-License-Identifier: MIT
// The board's HID report descriptor, as the kernel gives it: what the
// kernel tests' gadget declares and a testbed node reports to programs that
// ask (Testbed's Nodes::Kernel).
#pragma once

#include <cstdint>

namespace simboard {

// Vendor-defined usage page; one 2-byte input and one 2-byte output report,
// no report ids: on the wire a report is [command, value or argument].
inline constexpr uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF,  // usage page (vendor defined 0xFF00)
    0x09, 0x01,        // usage 1
    0xA1, 0x01,        // collection (application)
    0x15, 0x00,        //   logical minimum 0
    0x26, 0xFF, 0x00,  //   logical maximum 255
    0x75, 0x08,        //   report size 8
    0x95, 0x02,        //   report count 2
    0x09, 0x01,        //   usage 1
    0x81, 0x02,        //   input (data, variable, absolute)
    0x95, 0x02,        //   report count 2
    0x09, 0x01,        //   usage 1
    0x91, 0x02,        //   output (data, variable, absolute)
    0xC0,              // end collection
};

}  // namespace simboard
