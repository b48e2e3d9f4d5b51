/*
 * Works out the PLL's pump and offset currents for given dividers and packs them into one register
 * word. A preset or an explicit bandwidth becomes a target; ComputeFor turns it into a pump
 * current, derives the offset from that current in fractional mode, and then reports the bandwidth
 * the clamped current really gives. Explicit currents bypass ComputeFor, so their range is first
 * checked when a register code is requested.
 */
#include "clock/Hmc1033ChargePumpConfig.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/InternalCodeException.h"

#include <cmath>
#include <string>

namespace VeltraneKsm7100
{

namespace
{

constexpr double kMaxCurrent = 2.54e-3;
constexpr double kMinCurrent = 20e-6;
constexpr double kMaxOffset = 635e-6;
constexpr double kOffsetStep = 5e-6;
// Both currents are coded in 127 steps: 2.54 mA / 127 is 20 uA and 635 uA / 127 is 5 uA.
constexpr double kCodeSteps = 127;
// The product of effective N and current that keeps the loop stable.
constexpr double kMinCurrentTimesN = 0.0528;
constexpr double kReducedLoopBandwidth = 274e3;

[[noreturn]] void NotFeasible(const std::string& reason)
{
    Hmc1033SynthesizerConfig::ThrowNotFeasible(reason);
}

const Hmc1033SynthesizerConfig& RequireSynthesizer(const Hmc1033ChargePumpConfig::Synthesizer& synthesizer)
{
    if (!synthesizer)
        NotFeasible("no synthesizer configuration");
    return *synthesizer;
}

// The effective feedback divider the currents scale with; a divider that is not
// positive (only given explicitly) would divide by zero.
double EffectiveN(const Hmc1033SynthesizerConfig& synthesizer)
{
    const double n = synthesizer.GetEffectiveFeedbackDivider();
    if (!(std::isfinite(n) && n > 0))
        NotFeasible("feedback divider out of range");
    return n;
}

double LoopBandwidthFor(double current, bool reducedBandwidth, const Hmc1033ChargePumpConfig::Synthesizer& synthesizer)
{
    // The bandwidth is fixed with this filter, so the synthesizer is not touched here and may be
    // null for explicit currents.
    if (reducedBandwidth)
        return kReducedLoopBandwidth;
    return std::sqrt(current / kMaxCurrent) * 1e6 * std::sqrt(220 / EffectiveN(RequireSynthesizer(synthesizer)));
}

uint32_t Code(double value, double fullScale)
{
    const double code = std::round(value * kCodeSteps / fullScale);
    // The negated condition also catches not a number, which must not reach the integer
    // conversion.
    if (!(code >= 0 && code <= kCodeSteps))
        throw VeltraneInstrument::InternalCodeException("Calculated PLL charge pump parameters are invalid");
    return static_cast<uint32_t>(code);
}

} // namespace

Hmc1033ChargePumpConfig::Hmc1033ChargePumpConfig() = default;

Hmc1033ChargePumpConfig::Hmc1033ChargePumpConfig(bool reducedBandwidth, Synthesizer synthesizer, int preset)
    : m_Synthesizer(std::move(synthesizer)), m_ReducedBandwidth(reducedBandwidth), m_Preset(preset)
{
    double target = kReducedLoopBandwidth;
    if (!reducedBandwidth)
    {
        if (preset == 0)
            target = 1e6;
        else if (preset == 1)
            target = 0.2;
        else
            throw VeltraneInstrument::ArgumentOutOfRangeException("Invalid clock bandwidth preset");
    }
    ComputeFor(target);
}

Hmc1033ChargePumpConfig::Hmc1033ChargePumpConfig(bool reducedBandwidth, Synthesizer synthesizer, double bandwidth)
    : m_Synthesizer(std::move(synthesizer)), m_ReducedBandwidth(reducedBandwidth), m_Preset(2)
{
    // Not a number would pass every limit below and reach the register codes.
    if (std::isnan(bandwidth))
        NotFeasible("loop bandwidth out of range");
    ComputeFor(bandwidth);
}

Hmc1033ChargePumpConfig::Hmc1033ChargePumpConfig(Synthesizer synthesizer, bool reducedBandwidth, double current,
                                                 double offset)
    : m_Synthesizer(std::move(synthesizer)), m_ReducedBandwidth(reducedBandwidth), m_Current(current),
      m_Offset(offset), m_TargetBandwidth(0), m_Preset(2)
{
    m_LoopBandwidth = LoopBandwidthFor(current, reducedBandwidth, m_Synthesizer);
}

void Hmc1033ChargePumpConfig::ComputeFor(double targetBandwidth)
{
    const Hmc1033SynthesizerConfig& synthesizer = RequireSynthesizer(m_Synthesizer);
    m_TargetBandwidth = targetBandwidth;

    double current = kMaxCurrent;
    if (!m_ReducedBandwidth)
    {
        const double n = EffectiveN(synthesizer);
        const double ratio = targetBandwidth / 1e6;
        // Bandwidth grows with the square root of the current, hence the squared ratio. Aiming at
        // 1 MHz, N 110 gives 1.27 mA, while N 225 gives about 2.6 mA, which the clamp cuts to 2.54
        // mA.
        current = ratio * ratio * kMaxCurrent * n / 220;
        // The floor wins over the target: 0.2 Hz at N 225 ends at about 235 uA. The clamp to the
        // hardware range runs last and so overrides the floor.
        if (n * current < kMinCurrentTimesN)
            current = kMinCurrentTimesN / n;
        current = std::min(std::max(current, kMinCurrent), kMaxCurrent);
    }

    double offset = 0;
    if (synthesizer.IsFractional())
    {
        const double pfd = synthesizer.GetPfdFrequency();
        if (!(std::isfinite(pfd) && pfd > 0))
            NotFeasible("PFD frequency out of range");
        const double vco = pfd * EffectiveN(synthesizer);
        // With a 10 MHz PFD, a 2.25 GHz VCO and 2.54 mA this is about -108.7 uA, which the next
        // line rounds to -110 uA.
        offset = -(4 / vco + 2.5e-9) * pfd * current;
        offset = offset > -kOffsetStep ? -kOffsetStep : std::round(offset / kOffsetStep) * kOffsetStep;
    }
    // A quarter of the smallest current, 20 uA, is still one 5 uA step, so a fractional loop keeps
    // its minimum offset.
    const double limit = std::min(0.25 * current, kMaxOffset);
    offset = std::min(std::max(offset, -limit), limit);

    m_Current = current;
    m_Offset = offset;
    m_LoopBandwidth = LoopBandwidthFor(current, m_ReducedBandwidth, m_Synthesizer);
}

uint32_t Hmc1033ChargePumpConfig::GetCurrentCode() const
{
    return Code(m_Current, kMaxCurrent);
}

uint32_t Hmc1033ChargePumpConfig::GetOffsetCode() const
{
    return Code(std::fabs(m_Offset), kMaxOffset);
}

uint32_t Hmc1033ChargePumpConfig::GetRegisterValue() const
{
    const uint32_t current = GetCurrentCode();
    const uint32_t offset = GetOffsetCode();
    // The offset code holds only the magnitude, so the sign needs its own bits; a zero offset sets
    // neither. Current code 127 and offset code 22, negative, give 0x45BFFF.
    return (offset << 14) | (current << 7) | current | (m_Offset > 0 ? 0x200000u : 0u) |
           (m_Offset < 0 ? 0x400000u : 0u);
}

} // namespace VeltraneKsm7100
