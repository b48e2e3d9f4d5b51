#pragma once

#include <cstdint>
#include <string>

namespace VeltraneKsm7100
{

// The dividers of the clock module's HMC1033 PLL synthesizer: reference divider R
// (1..16383), feedback divider N with its fraction in units of 2^-24 (fractional-N
// mode), VCO output divider k (1 or even up to 62) and the exact-frequency modulus
// (0: none). A value: the solving constructors work the dividers out from a reference
// and an output frequency within the part's limits (VCO 1.5..3 GHz, phase detector
// 6 kHz..100 MHz) and throw ArgumentOutOfRangeException "PLL configuration not
// feasible (<reason>)" when they cannot; no object results then. Nothing here touches
// hardware; the clock module hardware turns the values into register writes.
class Hmc1033SynthesizerConfig
{
public:
    // A fraction num / den, the result of ApproximateRatio.
    struct Ratio
    {
        int64_t num;
        int64_t den;
    };

    // 10 MHz / 1 x 150 / 15 = 100 MHz in integer mode.
    Hmc1033SynthesizerConfig();
    // Integer-N solution for the output frequency (both in Hz).
    Hmc1033SynthesizerConfig(double reference, double output);
    // Fractional-N solution; with exactModulus the modulus of the exact divider ratio
    // is kept when it fits the modulus register, else 0.
    Hmc1033SynthesizerConfig(bool exactModulus, double reference, double output);
    // The values as given, unchecked. The mode is fractional exactly when the fraction
    // is not 0; the flag is not used.
    Hmc1033SynthesizerConfig(double reference, bool fractional, int r, int n, int fraction, int modulus, int k);
    // Integer-N solution for reference x multiplier / divider.
    Hmc1033SynthesizerConfig(int multiplier, int divider, double reference);
    virtual ~Hmc1033SynthesizerConfig() = default;

    double GetReferenceFrequency() const { return m_Reference; }
    int GetReferenceDivider() const { return m_R; }
    int GetFeedbackDivider() const { return m_N; }
    int GetFraction() const { return m_Fraction; }
    int GetOutputDivider() const { return m_K; }
    bool IsFractional() const { return m_Fractional; }
    int GetModulus() const { return m_Modulus; }

    // N + fraction / 2^24 in fractional mode, else N.
    double GetEffectiveFeedbackDivider() const;
    // Reference / R.
    double GetPfdFrequency() const;
    // Phase detector frequency x effective N.
    double GetVcoFrequency() const;
    // Reference / R / k x effective N.
    double GetOutputFrequency() const;

    // A fraction near the positive ratio x with num >= minNum and den >= minDen: x
    // scaled by powers of ten (at most 10^9, within 31 bits) until a fractional part of
    // at most 0.001 remains, both doubled up to their minimums, then reduced by common
    // factors of 2 and odd common factors as long as num stays at least minNum. A ratio
    // that gives no numerator (below 1 with a fractional part of at most 0.001) or is
    // not a positive finite number cannot meet a feedback divider: "PLL configuration
    // not feasible (feedback divider out of range)".
    static Ratio ApproximateRatio(double x, int64_t minNum, int64_t minDen);

    // ArgumentOutOfRangeException "PLL configuration not feasible (<reason>)", the
    // refusal of every PLL configuration that cannot be computed.
    [[noreturn]] static void ThrowNotFeasible(const std::string& reason);

private:
    void SolveInteger(double reference, double output);
    void SolveFractional(bool exactModulus, double reference, double output);

    double m_Reference = 10e6;
    int m_R = 1;
    int m_N = 150;
    int m_Fraction = 0;
    int m_K = 15;
    bool m_Fractional = false;
    int m_Modulus = 0;
};

} // namespace VeltraneKsm7100
