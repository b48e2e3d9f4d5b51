#pragma once

#include "calibration/ThresholdDacCalData.h"

namespace VeltraneKsm7100
{

// The calibration of one analyzer input: date, temperature, table 1 (threshold volts to
// DAC percent with the termination switched out) and table 2 (switched in). Format code
// 0x1F for input 0, 0x20 for input 1; the messages name an "analyzer input" ("Invalid
// analyzer input cal data size", "Unrecognized analyzer input cal data format (header
// word is 0x0A20)").
class AnalyzerInputCalData : public ThresholdDacCalData
{
public:
    // In the default state.
    AnalyzerInputCalData();
    ~AnalyzerInputCalData() override = default;
};

} // namespace VeltraneKsm7100
