// SPDX-License-Identifier: MIT
// The board's wire format: 3-byte reports each way. The only place that
// knows the bytes; the library, the simulated board and the tools all build
// and decode reports through it.
#pragma once

#include <cstdint>

namespace zor {

constexpr int kReportSize = 3;

// Input reports read after a read request before giving up on its answer.
constexpr int kReadPollLimit = 1024;

// Host to board: [report id 0, command, argument].
struct OutputReport {
    uint8_t reportId;
    uint8_t command;  // low 8 bits of (port << 4) | opcode
    uint8_t argument;

    constexpr bool operator==(const OutputReport& o) const
    {
        return reportId == o.reportId && command == o.command && argument == o.argument;
    }
    constexpr bool operator!=(const OutputReport& o) const { return !(*this == o); }
};

// Board to host: [report id, echoed command, value]. The board uses no
// numbered reports, so the id is 0 and never examined.
struct InputReport {
    uint8_t reportId;
    uint8_t command;  // the command byte of the request it answers
    uint8_t value;    // 0 when the pin is low, nonzero when high
};

static_assert(sizeof(OutputReport) == kReportSize && sizeof(InputReport) == kReportSize,
              "reports cross the wire as they are laid out");

// The low 4 bits of the command byte.
enum class Opcode : uint8_t {
    DataBitClear = 1,   // argument: mask
    DataBitSet = 2,     // argument: inverted mask
    PullupBitClear = 3, // argument: mask
    PullupBitSet = 4,   // argument: inverted mask
    ISinkLevel = 5,     // argument: (intensity << 4) | pin
    ReadBitEven = 6,    // argument: mask
    ReadBitOdd = 7,     // argument: mask
};

constexpr uint8_t Command(uint8_t port, Opcode opcode)
{
    return static_cast<uint8_t>((port << 4) | static_cast<uint8_t>(opcode));
}

constexpr uint8_t OpcodeOf(uint8_t command) { return static_cast<uint8_t>(command & 0x0F); }
constexpr bool IsOpcode(uint8_t command, Opcode opcode) { return OpcodeOf(command) == static_cast<uint8_t>(opcode); }
constexpr uint8_t PortOf(uint8_t command) { return static_cast<uint8_t>(command >> 4); }
constexpr bool IsReadRequest(uint8_t command)
{
    return IsOpcode(command, Opcode::ReadBitEven) || IsOpcode(command, Opcode::ReadBitOdd);
}

// Only the addressed bit set; bits 8 to 31 give 0. Larger bit numbers count
// modulo 32 (bit 32 gives 0x01), which is what existing clients have always
// seen.
constexpr uint8_t Mask(uint8_t bit) { return static_cast<uint8_t>(1u << (bit & 31u)); }

// Every bit set except the addressed one.
constexpr uint8_t InvertedMask(uint8_t bit) { return static_cast<uint8_t>(~Mask(bit)); }

// The pin is not limited to 4 bits, so pins above 15 reach the intensity.
constexpr uint8_t ISinkArgument(uint8_t pin, uint8_t intensity)
{
    return static_cast<uint8_t>((intensity << 4) | pin);
}

constexpr OutputReport Report(uint8_t port, Opcode opcode, uint8_t argument)
{
    return OutputReport{0, Command(port, opcode), argument};
}

// Any nonzero value sets; the value itself is never sent.
constexpr OutputReport DataBitReport(uint8_t port, uint8_t bit, uint8_t value)
{
    return value ? Report(port, Opcode::DataBitSet, InvertedMask(bit))
                 : Report(port, Opcode::DataBitClear, Mask(bit));
}

constexpr OutputReport PullupBitReport(uint8_t port, uint8_t bit, uint8_t value)
{
    return value ? Report(port, Opcode::PullupBitSet, InvertedMask(bit))
                 : Report(port, Opcode::PullupBitClear, Mask(bit));
}

constexpr OutputReport ISinkReport(uint8_t port, uint8_t pin, uint8_t intensity)
{
    return Report(port, Opcode::ISinkLevel, ISinkArgument(pin, intensity));
}

// The read request whose command byte differs from `last`, the command byte
// of the report read just before it: opcode 7 when last's low 4 bits are 6,
// else 6. An unchanged buffer can thus never be taken for the answer.
constexpr OutputReport ReadRequest(uint8_t last, uint8_t port, uint8_t bit)
{
    return Report(port, IsOpcode(last, Opcode::ReadBitEven) ? Opcode::ReadBitOdd : Opcode::ReadBitEven, Mask(bit));
}

// The published byte examples, and the edges that existing clients see.
static_assert(DataBitReport(0, 6, 1) == OutputReport{0x00, 0x02, 0xBF});
static_assert(DataBitReport(0, 7, 0) == OutputReport{0x00, 0x01, 0x80});
static_assert(PullupBitReport(1, 0, 1) == OutputReport{0x00, 0x14, 0xFE});
static_assert(PullupBitReport(1, 0, 0) == OutputReport{0x00, 0x13, 0x01});
static_assert(ISinkReport(0, 6, 15) == OutputReport{0x00, 0x05, 0xF6});
static_assert(DataBitReport(2, 8, 0) == OutputReport{0x00, 0x21, 0x00});
static_assert(DataBitReport(2, 8, 1) == OutputReport{0x00, 0x22, 0xFF});
static_assert(DataBitReport(0, 32, 0) == OutputReport{0x00, 0x01, 0x01});
static_assert(DataBitReport(16, 0, 0) == OutputReport{0x00, 0x01, 0x01});
static_assert(ISinkReport(0, 0x16, 1) == OutputReport{0x00, 0x05, 0x16});
static_assert(ReadRequest(0x16, 1, 0) == OutputReport{0x00, 0x17, 0x01});
static_assert(ReadRequest(0x07, 1, 0) == OutputReport{0x00, 0x16, 0x01});
static_assert(ReadRequest(0x26, 1, 0) == OutputReport{0x00, 0x17, 0x01});
static_assert(ReadRequest(0x00, 1, 3) == OutputReport{0x00, 0x16, 0x08});

}  // namespace zor
