/*
 * Finds the PLL dividers that turn a reference into a wanted output frequency, where output =
 * reference / R * N / K. Both solvers first fix the output divider K and with it the VCO
 * frequency, then look for R and N: the integer one through a whole-number ratio, the fractional
 * one through the smallest usable R and a 24-bit fraction. Members are stored only after the range
 * checks, and a combination that fails one throws. Explicitly given factors are stored unchecked,
 * and the getters derive the frequencies from whatever is stored.
 */
#include "clock/Hmc1033SynthesizerConfig.h"

#include "common/ArgumentOutOfRangeException.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace VeltraneKsm7100
{

namespace
{

constexpr double kFractionScale = 16777216.0; // 2^24
constexpr int kMaxFraction = 0xFFFFFF;
constexpr int kMaxReferenceDivider = 16383;
constexpr int kMaxModulus = 16383;
constexpr double kMinVco = 1.5e9;
constexpr double kMaxVco = 3e9;
constexpr double kMinPfd = 6000;
constexpr double kMaxPfd = 100e6;
// The fractional solver keeps the phase detector at most this fast.
constexpr double kMaxFractionalPfd = 35e6;
constexpr int64_t kMaxIntegerN = 524287;    // 0x7FFFF, the register's reach
constexpr int kMaxSolvedN = 524283;         // 0x7FFFB
constexpr int kMinSolvedN = 20;
constexpr double kMaxScaled = 2147483647.0;

[[noreturn]] void NotFeasible(const std::string& reason)
{
    Hmc1033SynthesizerConfig::ThrowNotFeasible(reason);
}

// Positive finite frequencies only: anything else would reach the integer conversions.
void RequireFrequencies(double reference, double output)
{
    if (!(std::isfinite(reference) && reference > 0))
        NotFeasible("reference frequency out of range");
    if (!(std::isfinite(output) && output > 0))
        NotFeasible("output frequency out of range");
}

// The VCO output divider nearest to a 2.25 GHz VCO, 1 or even, at most 62.
int OutputDivider(double output)
{
    // For 100 MHz the quotient 22.5 rounds to 23 and is then made even, so K is 22 and the VCO
    // runs at 2.2 GHz. The limits are applied before the conversion because a tiny output gives a
    // quotient too large for an int.
    const double nearest = std::round(2.25e9 / output);
    int k = nearest < 1 ? 1 : nearest > 62 ? 62 : static_cast<int>(nearest);
    if (k != 1)
        k &= ~1;
    return k;
}

double VcoFrequency(double output, int k)
{
    const double vco = output * k;
    // With K at most 62, outputs below about 24.2 MHz cannot reach the 1.5 GHz minimum and are
    // refused here, as are outputs above 3 GHz.
    if (vco < kMinVco || vco > kMaxVco)
        NotFeasible("VCO frequency out of range");
    return vco;
}

bool PfdInRange(double reference, int64_t r)
{
    if (r < 1)
        return false;
    const double pfd = reference / static_cast<double>(r);
    return pfd >= kMinPfd && pfd <= kMaxPfd;
}

double FractionalPart(double x)
{
    return x - std::floor(x);
}

// Divides num and den by their odd common factors in ascending order while num stays
// at least minNum, and ends at the first factor that reaches num or den. Only the odd
// primes of the common factor can divide: a composite factor's smallest prime was
// divided out before it as far as minNum allowed.
void ReduceOddFactors(int64_t& num, int64_t& den, int64_t minNum)
{
    // Factors of two are left to the caller, which has already halved the pair as far as it wants;
    // only the odd part of the common divisor is worked on.
    int64_t common = std::gcd(num, den);
    while (common % 2 == 0)
        common /= 2;
    const auto divideOut = [&](int64_t factor) {
        if (factor >= num || factor >= den)
            return false;
        while (num % factor == 0 && den % factor == 0 && num / factor >= minNum)
        {
            num /= factor;
            den /= factor;
        }
        return true;
    };
    // Comparing with the quotient stops at the square root without squaring the factor. Found
    // primes are removed from the common part, so what is left after the loop is 1 or a single
    // prime.
    for (int64_t factor = 3; factor <= common / factor; factor += 2)
    {
        if (common % factor != 0)
            continue;
        if (!divideOut(factor))
            return;
        while (common % factor == 0)
            common /= factor;
    }
    if (common > 1)
        divideOut(common);
}

} // namespace

Hmc1033SynthesizerConfig::Hmc1033SynthesizerConfig() = default;

Hmc1033SynthesizerConfig::Hmc1033SynthesizerConfig(double reference, double output)
{
    SolveInteger(reference, output);
}

Hmc1033SynthesizerConfig::Hmc1033SynthesizerConfig(bool exactModulus, double reference, double output)
{
    SolveFractional(exactModulus, reference, output);
}

// The unnamed flag is ignored: the mode follows from the fraction alone.
Hmc1033SynthesizerConfig::Hmc1033SynthesizerConfig(double reference, bool, int r, int n, int fraction, int modulus,
                                                   int k)
    : m_Reference(reference), m_R(r), m_N(n), m_Fraction(fraction), m_K(k), m_Fractional(fraction != 0),
      m_Modulus(modulus)
{
}

Hmc1033SynthesizerConfig::Hmc1033SynthesizerConfig(int multiplier, int divider, double reference)
{
    if (divider == 0)
        NotFeasible("output frequency out of range");
    // The product is formed in double, so large multipliers do not overflow an int. A zero or
    // negative result is refused by the solver's frequency check.
    SolveInteger(reference, reference * multiplier / divider);
}

double Hmc1033SynthesizerConfig::GetEffectiveFeedbackDivider() const
{
    // The fraction counts steps of 2^-24, so 8388608 adds one half to N.
    return m_Fractional ? m_N + m_Fraction / kFractionScale : m_N;
}

double Hmc1033SynthesizerConfig::GetPfdFrequency() const
{
    return m_Reference / m_R;
}

double Hmc1033SynthesizerConfig::GetVcoFrequency() const
{
    return GetPfdFrequency() * GetEffectiveFeedbackDivider();
}

double Hmc1033SynthesizerConfig::GetOutputFrequency() const
{
    return m_Reference / m_R / m_K * GetEffectiveFeedbackDivider();
}

void Hmc1033SynthesizerConfig::ThrowNotFeasible(const std::string& reason)
{
    throw VeltraneInstrument::ArgumentOutOfRangeException("PLL configuration not feasible (" + reason + ")");
}

// Writes x as a fraction of whole numbers with the numerator kept at or above minNum. Decimal
// scaling finds a first pair, doubling lifts it to the minimums, and halving and odd factors then
// shorten it. For example 22.5 with minimums 16 and 1 becomes 225/10 and, after dividing by 5,
// 45/2.
Hmc1033SynthesizerConfig::Ratio Hmc1033SynthesizerConfig::ApproximateRatio(double x, int64_t minNum, int64_t minDen)
{
    // Beyond 2^53 a double holds no fraction; such a ratio is far past any divider.
    if (!(x > 0 && x < 9007199254740992.0))
        NotFeasible("feedback divider out of range");
    int64_t num = static_cast<int64_t>(x);
    int64_t den = 1;
    // A remainder of at most 0.001 counts as whole, so 220.0005 is taken as 220/1.
    if (FractionalPart(x) > 0.001 && x * 10 <= kMaxScaled)
    {
        double scaled = x;
        int64_t scale = 1;
        for (int i = 0; i < 9; ++i)
        {
            scaled *= 10;
            scale *= 10;
            // Stops as soon as the scaled value is nearly whole, or when another digit would pass
            // the 32-bit signed range.
            if (FractionalPart(scaled) <= 0.001 || scaled * 10 > kMaxScaled)
                break;
        }
        num = static_cast<int64_t>(scaled);
        den = scale;
    }
    // Doubling 0 would never reach the minimum.
    if (num == 0)
        NotFeasible("feedback divider out of range");
    while (num < minNum || den < minDen)
    {
        num *= 2;
        den *= 2;
    }
    if (num % 2 == 0 && den % 2 == 0)
    {
        while (num / 2 >= minNum)
        {
            num /= 2;
            den /= 2;
            if (num % 2 != 0 || den % 2 != 0)
                break;
        }
    }
    ReduceOddFactors(num, den, minNum);
    return {num, den};
}

// Solves for a whole N. A 10 MHz reference and 100 MHz output give K 22, a 2.2 GHz VCO, an R range
// of 1 to 1666 and the ratio 220/1, hence N 220 and R 1.
void Hmc1033SynthesizerConfig::SolveInteger(double reference, double output)
{
    RequireFrequencies(reference, output);
    const int k = OutputDivider(output);
    const double vco = VcoFrequency(output, k);

    // R has to divide the reference into the phase detector's range: at 250 MHz it must be at
    // least 3, since half of that is still above 100 MHz.
    const double minR = std::max(1.0, std::ceil(reference / kMaxPfd));
    const double maxR = std::min<double>(kMaxReferenceDivider, std::floor(reference / kMinPfd));
    // No divider keeps the phase detector in range (a reference below 6 kHz or above
    // 16383 x 100 MHz): the limits below would end in the same refusal.
    if (minR > maxR)
        NotFeasible("PFD frequency out of range");
    const int64_t maxDivider = static_cast<int64_t>(maxR);

    const Ratio ratio = ApproximateRatio(vco / reference, 16, static_cast<int64_t>(minR));
    int64_t n = ratio.num;
    int64_t r = ratio.den;
    if (n > kMaxIntegerN || r > maxDivider)
    {
        // Move to the nearest pair within both limits, along the tighter one.
        if (n * maxDivider > r * kMaxIntegerN)
        {
            const auto scaledR = static_cast<int64_t>(std::round(static_cast<double>(r) * kMaxIntegerN / n));
            n = kMaxIntegerN;
            r = std::min(scaledR, maxDivider);
        }
        else
        {
            const auto scaledN = static_cast<int64_t>(std::round(static_cast<double>(n) * maxDivider / r));
            r = maxDivider;
            n = std::min(scaledN, kMaxIntegerN);
        }
    }

    if (!PfdInRange(reference, r))
        NotFeasible("PFD frequency out of range");
    if (r < 1 || r > kMaxReferenceDivider)
        NotFeasible("reference divider out of range");
    if (n < kMinSolvedN || n > kMaxSolvedN)
        NotFeasible("feedback divider out of range");

    m_Reference = reference;
    m_R = static_cast<int>(r);
    m_N = static_cast<int>(n);
    m_Fraction = 0;
    m_K = k;
    m_Fractional = false;
    m_Modulus = 0;
}

// Solves for N plus a 24-bit fraction. With a 10 MHz reference and 102.5 MHz output, K is 22, the
// VCO 2.255 GHz and R 1, so N is 225, the fraction 8388608 and the exact modulus 2.
void Hmc1033SynthesizerConfig::SolveFractional(bool exactModulus, double reference, double output)
{
    RequireFrequencies(reference, output);
    const int k = OutputDivider(output);
    const double vco = VcoFrequency(output, k);

    // Returns the smallest R from the given start that brings the phase detector down to the
    // limit: 100 MHz with a 35 MHz limit gives 3.
    const auto divisorBelow = [&](int64_t r, double limit) {
        while (r <= kMaxReferenceDivider && reference / static_cast<double>(r) > limit)
            ++r;
        if (r > kMaxReferenceDivider)
            NotFeasible("reference divider too high");
        return r;
    };

    int64_t r = 1;
    double pfd = reference;
    int64_t n = 0;
    int64_t fraction = 0;
    int modulus = 0;
    for (int64_t f = 2;; ++f)
    {
        r = divisorBelow(f - 1, kMaxFractionalPfd);
        pfd = reference / static_cast<double>(r);
        if (pfd < kMinPfd)
        {
            r = reference <= kMaxPfd ? 1 : divisorBelow(2, kMaxPfd);
            pfd = reference / static_cast<double>(r);
            if (pfd < kMinPfd)
                NotFeasible("PFD frequency too low");
        }

        modulus = 0;
        if (exactModulus)
        {
            // The denominator of the reduced feedback ratio is the modulus. One that exceeds the
            // limit leaves 0, the same value as when no exact modulus was requested, and the
            // solution is still accepted.
            const Ratio ratio = ApproximateRatio(output / reference * k * static_cast<double>(r), 20, 1);
            if (ratio.den >= 1 && ratio.den <= kMaxModulus)
                modulus = static_cast<int>(ratio.den);
        }

        const double nf = vco / pfd;
        n = static_cast<int64_t>(nf);
        // Rounding up places the VCO less than one fraction step above the request, about 0.6 Hz
        // with a 10 MHz phase detector.
        fraction = static_cast<int64_t>(std::ceil((nf - static_cast<double>(n)) * kFractionScale));
        // A fraction within 2^-24 below the next integer rounds up to a whole step.
        if (fraction > kMaxFraction)
        {
            ++n;
            fraction = 0;
        }
        if (n > kMaxSolvedN)
            NotFeasible("fractional feedback divider out of range");
        if (n >= kMinSolvedN)
            break;
    }

    if (pfd < kMinPfd || pfd > kMaxPfd)
        NotFeasible("PFD frequency out of range");
    if (r < 1 || r > kMaxReferenceDivider)
        NotFeasible("reference divider out of range");
    if (fraction > kMaxFraction)
        NotFeasible("fractional feedback divider out of range");

    m_Reference = reference;
    m_R = static_cast<int>(r);
    m_N = static_cast<int>(n);
    m_Fraction = static_cast<int>(fraction);
    m_K = k;
    // Stays true even when the fraction comes out as 0, unlike with explicit factors, so the
    // charge pump still applies its fractional offset.
    m_Fractional = true;
    m_Modulus = modulus;
}

} // namespace VeltraneKsm7100
