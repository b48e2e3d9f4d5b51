#pragma once

#include "CalData.h"
#include "CalTable1Dim.h"

namespace VeltraneKsm7100
{

// The calibration of one trigger input (trigger module, solid-state switch module and
// clock module): date, temperature and the threshold-voltage-to-DAC-percent curves of
// the unterminated and the terminated input. The blob's header word carries the number
// of words after it in its high byte and the format code in its low byte: 0x29 for
// input channel 0, 0x2A for input channel 1.
class TriggerInputCalData : public CalData
{
public:
    // In the default state.
    TriggerInputCalData();
    ~TriggerInputCalData() override = default;

    // `variant` false reads the blob of input channel 0, true that of channel 1. An
    // empty blob: OperationFailedException "Invalid trigger input cal data size"; a
    // foreign format code: OperationFailedException "Unrecognized trigger input cal
    // data format (header word is 0xABCD)"; a blob cut short: HardwareException
    // "Invalid cal data"; a corrupt table: InternalCodeException "Cal table corrupted
    // (...)". A failed parse leaves the record in the default state.
    void Parse(const CalWords& words, bool variant) override;
    // 2000-01-01, 25.0 degrees, both tables without points, not valid.
    void SetDefaults() override;
    bool IsValid() override { return m_Valid; }

    // The DAC setting in percent for a threshold: from the table of the termination
    // state when the record is valid, 50 + volts x 13.8 (unterminated) or x 6.9
    // (terminated) when it is not.
    double ThresholdToDacPercent(bool terminated, double volts) const;
    // The nominal curve without calibration: 50 + volts / 7.28 x 100 unterminated,
    // 50 + volts / 14.56 x 100 terminated.
    static double NominalThresholdToDacPercent(bool terminated, double volts);

private:
    void ParseWords(const CalWords& words, bool variant);

    CalTable1Dim m_Unterminated;
    CalTable1Dim m_Terminated;
    bool m_Valid = false;
};

} // namespace VeltraneKsm7100
