#pragma once

#include "CalBlob.h"

#include <utility>

namespace Ksm7100Test
{

// A generator output's calibration blob whose tables give the uncalibrated formulas:
// offset 50 + 8.5 x V open and 50 + 17 x V terminated, amplitude 25 x V and 50 x V,
// trims 10 % (z = x + (y - trim) / 100 over -4..4 V and 0..100 %), trips 50 + 6.4 x V.
// The fields pick other trims, trip tables or a fixed level where a test needs them
// told apart.
struct GeneratorCalBlob
{
    uint16_t header = 0x8315;
    uint16_t date = (26 << 9) | (1 << 5) | 15; // 2026-01-15
    float temperature = 25.0f;
    float fixedLevel = 30.0f;
    // The trim percent each trim table yields: A open, A terminated, B open, B terminated.
    float trims[4] = {10, 10, 10, 10};
    std::pair<float, float> lowerTrip = {0, 100}; // percent at -7.8125 V and at 7.8125 V
    std::pair<float, float> upperTrip = {0, 100};

    VeltraneKsm7100::CalWords Words() const
    {
        Blob blob;
        blob.Word(header).Word(date).Float(temperature).Float(fixedLevel);
        blob.Table({{7.5f, -5}, {92.5f, 5}}).Table({{7.5f, -2.5f}, {92.5f, 2.5f}});
        blob.Table({{0, 0}, {100, 4}}).Table({{0, 0}, {100, 2}});
        for (float trim : trims)
        {
            // x axis (offset volts), y axis (trim percent), rows along y.
            blob.Word(2).Word(2).Floats({-4, 4}).Floats({0, 100});
            for (float x : {-4.0f, 4.0f})
                blob.Floats({x + (0 - trim) / 100, x + (100 - trim) / 100});
        }
        blob.Table({{-7.8125f, lowerTrip.first}, {7.8125f, lowerTrip.second}});
        blob.Table({{-7.8125f, upperTrip.first}, {7.8125f, upperTrip.second}});
        return blob.Words();
    }
};

} // namespace Ksm7100Test
