#pragma once

#include "clock/Hmc1033SynthesizerConfig.h"

#include <cstdint>
#include <memory>

namespace VeltraneKsm7100
{

// The charge pump of the clock module's HMC1033 PLL: pump current (20 uA..2.54 mA),
// signed offset current and the loop bandwidth they give with the module's loop filter,
// worked out for the dividers of a synthesizer configuration. A value; the computing
// constructors throw ArgumentOutOfRangeException when they cannot work, and no object
// results then.
class Hmc1033ChargePumpConfig
{
public:
    using Synthesizer = std::shared_ptr<const Hmc1033SynthesizerConfig>;

    // No synthesizer, no currents, preset 2, loop bandwidth 0.
    Hmc1033ChargePumpConfig();
    // Preset 0 (high, aims at 1 MHz) or 1 (low, aims at 0.2 Hz and so ends at the
    // floor current); with the reduced-bandwidth filter the preset is not looked at.
    // Another preset: "Invalid clock bandwidth preset".
    Hmc1033ChargePumpConfig(bool reducedBandwidth, Synthesizer synthesizer, int preset);
    // An explicit loop bandwidth in Hz (preset 2).
    Hmc1033ChargePumpConfig(bool reducedBandwidth, Synthesizer synthesizer, double bandwidth);
    // The currents in ampere as given, unchecked (the register word checks its codes).
    Hmc1033ChargePumpConfig(Synthesizer synthesizer, bool reducedBandwidth, double current, double offset);
    virtual ~Hmc1033ChargePumpConfig() = default;

    const Synthesizer& GetSynthesizer() const { return m_Synthesizer; }
    bool HasReducedBandwidth() const { return m_ReducedBandwidth; }
    double GetCurrent() const { return m_Current; }
    double GetOffset() const { return m_Offset; }
    double GetTargetBandwidth() const { return m_TargetBandwidth; }
    int GetPreset() const { return m_Preset; }
    double GetLoopBandwidth() const { return m_LoopBandwidth; }

    // The register codes, nearest to the current in 20 uA steps and to the offset's
    // magnitude in 5 uA steps, and PLL register 9 made of them: offset code in bits
    // 14..20, the current code in bits 7..13 and 0..6, bit 21 for a positive and bit
    // 22 for a negative offset. A code outside 0..127 (or a current that is not a
    // number): InternalCodeException "Calculated PLL charge pump parameters are invalid".
    uint32_t GetCurrentCode() const;
    uint32_t GetOffsetCode() const;
    uint32_t GetRegisterValue() const;

private:
    void ComputeFor(double targetBandwidth);

    Synthesizer m_Synthesizer;
    bool m_ReducedBandwidth = false;
    double m_Current = 0;
    double m_Offset = 0;
    double m_TargetBandwidth = 0;
    int m_Preset = 2;
    double m_LoopBandwidth = 0;
};

} // namespace VeltraneKsm7100
