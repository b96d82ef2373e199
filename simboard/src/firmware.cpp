// SPDX-License-Identifier: MIT
#include "simboard/firmware.h"

namespace simboard {
namespace {

// Callers check InRange first, so the shift stays within a byte.
uint8_t Bit(int bit) { return static_cast<uint8_t>(1u << bit); }

bool InRange(int port, int bit)
{
    return port >= 0 && port < Firmware::kPorts && bit >= 0 && bit < Firmware::kBits;
}

}  // namespace

// A driven bit overrides the port's data bit in `level()` until `release()` is called.
void Firmware::drive(int port, int bit, bool level)
{
    if (!InRange(port, bit))
        return;
    driven_[port] |= Bit(bit);
    drivenLevel_[port] = level ? (drivenLevel_[port] | Bit(bit)) : (drivenLevel_[port] & ~Bit(bit));
}

void Firmware::release(int port, int bit)
{
    if (InRange(port, bit))
        driven_[port] &= ~Bit(bit);
}

bool Firmware::level(int port, int bit) const
{
    if (!InRange(port, bit))
        return false;
    // Driven bits take the driven level and the rest take the data latch. For example, driven 0x01
    // with level 0x01 and data 0x02 gives levels 0x03.
    uint8_t levels = (drivenLevel_[port] & driven_[port]) | (data_[port] & ~driven_[port]);
    return levels & Bit(bit);
}

bool Firmware::dataBit(int port, int bit) const { return InRange(port, bit) && (data_[port] & Bit(bit)); }

bool Firmware::pullupBit(int port, int bit) const
{
    return InRange(port, bit) && (pullup_[port] & Bit(bit));
}

uint8_t Firmware::sinkLevel(int port, int pin) const { return InRange(port, pin) ? sink_[port][pin] : 0; }

std::optional<InputReport> Firmware::receive(const OutputReport& report)
{
    // Only the last kKeptReports are kept; `receivedCount_` goes on counting all of them.
    if (received_.size() == kKeptReports)
        received_.pop_front();
    received_.push_back(report);
    ++receivedCount_;
    int port = zor::PortOf(report.command);
    uint8_t argument = report.argument;
    switch (static_cast<zor::Opcode>(zor::OpcodeOf(report.command))) {
    case zor::Opcode::DataBitClear:
        // Clear takes set argument bits (0x01 clears bit 0), while set takes cleared ones (0xFE
        // sets bit 0).
        data_[port] &= ~argument;
        break;
    case zor::Opcode::DataBitSet:
        data_[port] |= static_cast<uint8_t>(~argument);
        break;
    case zor::Opcode::PullupBitClear:
        pullup_[port] &= ~argument;
        break;
    case zor::Opcode::PullupBitSet:
        pullup_[port] |= static_cast<uint8_t>(~argument);
        break;
    case zor::Opcode::ISinkLevel: {
        // Low nibble is the pin and high nibble the level: 0x53 sets pin 3 to 5. Pins of kBits or
        // more are ignored.
        int pin = argument & 0x0F;
        if (pin < kBits)
            sink_[port][pin] = argument >> 4;
        break;
    }
    case zor::Opcode::ReadBitEven:
    case zor::Opcode::ReadBitOdd: {
        uint8_t levels = 0;
        for (int bit = 0; bit < kBits; ++bit)
            levels |= level(port, bit) ? Bit(bit) : 0;
        // The levels are masked by the argument: levels 0x0F with argument 0x05 answer 0x05. The
        // answer is also kept as `latest_` for repeats.
        latest_ = InputReport{0, report.command, static_cast<uint8_t>(levels & argument)};
        return latest_;
    }
    default:
        break;
    }
    return std::nullopt;
}

}  // namespace simboard
