#pragma once

#include "calibration/ThresholdDacCalData.h"

namespace VeltraneKsm7100
{

// The calibration of one trigger input (trigger module, solid-state switch module and
// clock module): date, temperature and the threshold-voltage-to-DAC-percent curves of
// the unterminated and the terminated input. Format code 0x29 for input channel 0,
// 0x2A for input channel 1; the messages name a "trigger input" ("Invalid trigger
// input cal data size", "Unrecognized trigger input cal data format (header word is
// 0x2A29)").
class TriggerInputCalData : public ThresholdDacCalData
{
public:
    // In the default state.
    TriggerInputCalData();
    ~TriggerInputCalData() override = default;
};

} // namespace VeltraneKsm7100
