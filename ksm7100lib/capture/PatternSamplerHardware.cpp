/*
 * Packs the sampler settings into fields of five FPGA registers. Several settings share a
 * register, so each setter takes the shadow, replaces its own field and hands the result to
 * WriteShadow, which stores and writes the whole word. The shadows must therefore match the
 * registers, or the next write would change neighbouring fields too.
 */
#include "capture/PatternSamplerHardware.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/InternalCodeException.h"
#include "common/InvalidOperationException.h"
#include "hardware/CentralFpga.h"

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;

namespace
{

constexpr uint32_t kSamplerCount = 4;
constexpr uint32_t kSourceChannelCount = 14;

// Guards the shifts made from the index: an index of 4 would land on bit 16, past the four mode
// bits in register 2003 and the four nibbles in register 12.
void CheckIndex(uint32_t index)
{
    if (index >= kSamplerCount)
        throw ArgumentOutOfRangeException("Invalid sampler index");
}

} // namespace

PatternSamplerHardware::PatternSamplerHardware(std::shared_ptr<CentralFpga> fpga) : m_Fpga(std::move(fpga)) {}

void PatternSamplerHardware::Reset()
{
    m_Register2000 = m_Register2001 = m_Register2002 = m_Register2003 = m_Register12 = 0;
}

void PatternSamplerHardware::WriteShadow(uint32_t& shadow, int reg, uint32_t value)
{
    shadow = value;
    m_Fpga->WriteRegister(reg, shadow);
}

void PatternSamplerHardware::SetNrzSamplerBits(const std::vector<uint8_t>& mask)
{
    if (mask.size() != 10)
        throw VeltraneInstrument::InternalCodeException("Invalid NRZ sampler bits");
    auto word = [&mask](int first) {
        return uint32_t(mask[first]) << 24 | uint32_t(mask[first + 1]) << 16 | uint32_t(mask[first + 2]) << 8 |
               mask[first + 3];
    };
    // Positions 0..15 in bytes 0-1, 16..47 in bytes 2-5, 48..79 in bytes 6-9.
    WriteShadow(m_Register2000, 2000, word(6));
    // Only the low half is replaced, because the upper half of register 2002 holds the clock field
    // of SetNrzClock. Position 0 of the mask ends up in bit 15.
    WriteShadow(m_Register2001, 2001, word(2));
    WriteShadow(m_Register2002, 2002, (m_Register2002 & 0xFFFF0000u) | uint32_t(mask[0]) << 8 | mask[1]);
}

void PatternSamplerHardware::SetNrzClock(uint32_t exponent, bool doubleRate)
{
    // The exponent takes bits 16 to 20 and the double rate bit 21, so exponent 3 with double rate
    // gives 0x230000 above the mask bits.
    const uint32_t value = (m_Register2002 & ~(0x3Fu << 16)) | (exponent & 0x1F) << 16 | uint32_t(doubleRate) << 21;
    WriteShadow(m_Register2002, 2002, value);
}

void PatternSamplerHardware::SetPwmRateExponent(uint32_t exponent)
{
    WriteShadow(m_Register2003, 2003, (m_Register2003 & ~0x1Fu) | (exponent & 0x1F));
}

void PatternSamplerHardware::SetPwmField2(uint32_t value)
{
    WriteShadow(m_Register2003, 2003, (m_Register2003 & ~(0x1Fu << 5)) | (value & 0x1F) << 5);
}

void PatternSamplerHardware::SetPwmEdgeAndInversion(bool risingEdge, bool inverted)
{
    const uint32_t value = (m_Register2003 & ~(0x3u << 10)) | uint32_t(risingEdge) << 10 | uint32_t(inverted) << 11;
    WriteShadow(m_Register2003, 2003, value);
}

void PatternSamplerHardware::SetModeBit(uint32_t index, bool pwm)
{
    CheckIndex(index);
    // Bits 12 to 15 belong to samplers 0 to 3; a set bit selects PWM and a clear one NRZ.
    const uint32_t bit = 1u << (12 + index);
    WriteShadow(m_Register2003, 2003, pwm ? m_Register2003 | bit : m_Register2003 & ~bit);
}

void PatternSamplerHardware::SetSamplerNrz(uint32_t index)
{
    SetModeBit(index, false);
}

void PatternSamplerHardware::SetSamplerPwm(uint32_t index)
{
    SetModeBit(index, true);
}

void PatternSamplerHardware::AssignSource(const FrontendInputLocation& location, uint32_t index)
{
    CheckIndex(index);
    if (!location.IsAssigned())
        throw VeltraneInstrument::InvalidOperationException("Connector is not assigned");
    const uint32_t channel = 2 * location.m_Slot + location.m_Connector;
    if (channel >= kSourceChannelCount)
        throw ArgumentOutOfRangeException("Invalid source channel for sampler");
    const uint32_t shift = 4 * index;
    // The nibble holds the channel plus one, so an assigned sampler has 1 to 14 there and never
    // the 0 left by a reset. Slot 2 with connector 1 is channel 5; for sampler 3 that puts 6 into
    // bits 12 to 15, or 0x6000.
    WriteShadow(m_Register12, 12, (m_Register12 & ~(0xFu << shift)) | (channel + 1) << shift);
}

} // namespace VeltraneKsm7100
