/*
 * Derives the sampler clock and the sample positions for a bit rate. The clock choice fixes the
 * samples per bit, these fix the positions in the window, and the number of positions limits the
 * run length. Mask and clock are written after every check has passed, so a refused request leaves
 * the hardware as it was.
 */
#include "capture/NrzSamplerCommonHw.h"

#include "capture/PatternSamplerHardware.h"
#include "common/ArgumentOutOfRangeException.h"

#include <cmath>
#include <string>
#include <vector>

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;

namespace
{

constexpr double kSampleClock = 3e8;
constexpr int kWindowPositions = 80;
constexpr double kLargestExponent = 31;

} // namespace

NrzSamplerCommonHw::NrzSamplerCommonHw(std::shared_ptr<PatternSamplerHardware> hardware)
    : m_Hardware(std::move(hardware))
{
}

void NrzSamplerCommonHw::Reset()
{
    m_AchievableRunLength = 1;
}

void NrzSamplerCommonHw::Configure(uint32_t requiredRunLength, double rate)
{
    // A rate of 0 or one that needs a divider beyond the 5-bit exponent would give an
    // infinite or truncated exponent: refused before anything is converted.
    if (!(rate > 0) || std::log2(kSampleClock / (rate * 6)) >= kLargestExponent + 1)
        throw ArgumentOutOfRangeException("NRZ data rate too low");
    // At 10 Mbit/s this is 5, so the exponent becomes 2, the clock 75 MHz and a bit 7.5 samples
    // long.
    const double clocksPerSixSamples = kSampleClock / (rate * 6);
    const bool doubleRate = clocksPerSixSamples < 1;
    uint32_t exponent = 0;
    double samplesPerBit = 0;
    if (doubleRate)
        samplesPerBit = 2 * kSampleClock / rate;
    else
    {
        // Rounding down picks the largest divider that still leaves at least 6 samples per bit.
        exponent = static_cast<uint32_t>(std::floor(std::log2(clocksPerSixSamples)));
        samplesPerBit = kSampleClock / std::ldexp(1.0, static_cast<int>(exponent)) / rate;
    }
    // This refusal, above 200 Mbit/s, comes before the achievable run length is updated; the one
    // for fewer than 3.5 samples comes after it.
    if (samplesPerBit < 3)
        throw ArgumentOutOfRangeException("Data rate too high for NRZ sampler");

    std::vector<uint8_t> mask(kWindowPositions / 8, 0);
    // Starts at 1 for the bit at k = 0, which gets no position in the mask.
    int count = 1;
    for (int k = 1;; ++k)
    {
        // With 7.5 samples per bit the positions are 10, 18 and so on up to 78, ten in all, which
        // makes a run length of 11.
        const long position = std::lround(samplesPerBit * (k + 0.5) - 1);
        if (position >= kWindowPositions)
            break;
        // The first position of a byte is its highest bit, so position 10 sets 0x20 in byte 1.
        mask[position / 8] |= static_cast<uint8_t>(0x80u >> (position % 8));
        ++count;
    }
    m_AchievableRunLength = count;
    // The wide type keeps a very large request from turning negative in the comparison.
    if (count < static_cast<long long>(requiredRunLength))
        throw ArgumentOutOfRangeException("NRZ run length too high (" + std::to_string(requiredRunLength) +
                                          " bit requested, but only " + std::to_string(count) + " bit achievable)");
    if (samplesPerBit < 3.5)
        throw ArgumentOutOfRangeException("NRZ data rate too high");
    m_Hardware->SetNrzSamplerBits(mask);
    m_Hardware->SetNrzClock(exponent, doubleRate);
}

} // namespace VeltraneKsm7100
