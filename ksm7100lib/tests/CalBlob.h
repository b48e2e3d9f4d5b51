#pragma once

#include "calibration/CalData.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace Ksm7100Test
{

// A calibration blob under construction: words, floats as two words (high half first).
class Blob
{
public:
    Blob& Word(uint16_t word)
    {
        m_Words->push_back(word);
        return *this;
    }
    Blob& Float(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return Word(static_cast<uint16_t>(bits >> 16)).Word(static_cast<uint16_t>(bits));
    }
    Blob& Floats(std::initializer_list<float> values)
    {
        for (float value : values)
            Float(value);
        return *this;
    }
    // A 1-D table of points (x, y).
    Blob& Table(std::initializer_list<std::pair<float, float>> points)
    {
        Word(static_cast<uint16_t>(points.size()));
        for (const auto& point : points)
            Float(point.first).Float(point.second);
        return *this;
    }
    VeltraneKsm7100::CalWords Words() const { return m_Words; }

private:
    VeltraneKsm7100::CalWords m_Words = std::make_shared<std::vector<uint16_t>>();
};

// The blob of a threshold input as the modules carry it: header, date, temperature,
// then the nominal lines, +-3.64 V unterminated and +-7.28 V terminated onto 0..100 %.
inline VeltraneKsm7100::CalWords NominalThresholdBlob(uint16_t header, uint16_t date, float temperature)
{
    return Blob()
        .Word(header)
        .Word(date)
        .Float(temperature)
        .Table({{-3.64f, 0}, {3.64f, 100}})
        .Table({{-7.28f, 0}, {7.28f, 100}})
        .Words();
}

} // namespace Ksm7100Test
