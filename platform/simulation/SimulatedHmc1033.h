#pragma once

#include <array>
#include <cstdint>

namespace VeltraneSimulation
{

// The clock module's PLL synthesizer with integrated VCO, as its register interface
// and its loop see it: 64 registers of 24 bits and, behind register 5, the VCO
// subsystem's 16 registers. What the loop makes is worked out from the registers:
//   R = register 2 & 0x3FFF, fractional mode while register 6 has bit 11 (0x800),
//   N = register 3 & 0x7FFFF, fraction = register 4 (ignored in integer mode),
//   k = VCO register 2 & 0x3F, charge-pump current code = register 9 & 0x7F,
//   VCO = reference / R x (N + fraction / 2^24), output = VCO / k.
// The loop can lock when the supply is on, a reference is present, R is 1..16383, the
// phase detector runs at 6 kHz..100 MHz, N is 16..524287 (integer) or 20..524284
// (fractional), the VCO runs at 1.5..3 GHz, k is 1 or even 2..62 and the current code
// is not 0. Without supply the chip answers nothing (reads 0), ignores writes and has
// lost its registers.
class SimulatedHmc1033
{
public:
    static constexpr unsigned kRegisters = 64;
    static constexpr unsigned kVcoRegisters = 16;

    // Off clears both register files.
    void SetPowered(bool powered);
    bool IsPowered() const { return m_Powered; }
    // Register 0 reads the chip id; the next `glitches` reads answer 0 instead (-1:
    // every read).
    void SetChipId(uint32_t id) { m_ChipId = id & 0xFFFFFF; }
    void SetChipIdGlitches(long glitches) { m_Glitches = glitches; }

    // One register write. Register 5 also writes the VCO subsystem: register bits 3..6,
    // data bits 7..15 (subsystem bits 0..2 other than 0 address another subsystem and
    // are ignored; the word 0 closes the transfer and changes nothing). True when the
    // write restarts the loop's lock acquisition (registers 2, 3, 4, 6, VCO register 2).
    bool Write(unsigned address, uint32_t data);
    uint32_t Read(unsigned address);

    uint32_t Register(unsigned address) const { return m_Registers.at(address); }
    uint32_t VcoRegister(unsigned reg) const { return m_VcoRegisters.at(reg); }

    unsigned ReferenceDivider() const { return m_Registers[2] & 0x3FFF; }
    bool IsFractional() const { return (m_Registers[6] & 0x800) != 0; }
    unsigned FeedbackDivider() const { return m_Registers[3] & 0x7FFFF; }
    unsigned Fraction() const { return IsFractional() ? m_Registers[4] & 0xFFFFFF : 0; }
    unsigned OutputDivider() const { return m_VcoRegisters[2] & 0x3F; }
    unsigned ChargePumpCurrentCode() const { return m_Registers[9] & 0x7F; }

    // In hertz, from a reference in hertz (0: none); 0 when the registers give none.
    double VcoFrequency(double reference) const;
    double Output(double reference) const;
    // Whether the registers and the reference let the loop lock.
    bool CanLock(double reference) const;

private:
    bool m_Powered = false;
    uint32_t m_ChipId = 0xA7975;
    long m_Glitches = 0;
    std::array<uint32_t, kRegisters> m_Registers {};
    std::array<uint32_t, kVcoRegisters> m_VcoRegisters {};
};

} // namespace VeltraneSimulation
