#pragma once

#include "calibration/CalData.h"
#include "calibration/CalTable1Dim.h"

#include <cstdint>
#include <string>

namespace VeltraneKsm7100
{

// The calibration of one comparator input whose threshold comes from a DAC (trigger
// inputs, analyzer inputs): date, temperature and the threshold-voltage-to-DAC-percent
// curves of the unterminated and the terminated input. The blob's header word carries
// the number of words after it in its high byte and a format code in its low byte, one
// code for each of the two input channels a record can belong to; then the date word,
// the temperature, the unterminated table and the terminated table.
class ThresholdDacCalData : public CalData
{
public:
    ~ThresholdDacCalData() override = default;

    // `variant` false reads the blob of input channel 0, true that of channel 1. An
    // empty blob: OperationFailedException "Invalid <input> cal data size"; a foreign
    // format code: OperationFailedException "Unrecognized <input> cal data format
    // (header word is 0xABCD)" with the whole header word; a blob cut short:
    // HardwareException "Invalid cal data"; a corrupt table: InternalCodeException "Cal
    // table corrupted (...)". A failed parse leaves the record in the default state.
    void Parse(const CalWords& words, bool variant) override;
    // 2000-01-01, 25.0 degrees, both tables without points, not valid.
    void SetDefaults() override;
    bool IsValid() override { return m_Valid; }

    // The DAC setting in percent for a threshold: from the table of the termination
    // state when the record is valid (the nominal curve for a table without points),
    // 50 + volts x 13.8 (unterminated) or x 6.9 (terminated) when it is not. The
    // result is not range-checked; without calibration a query that is not a number
    // answers not a number (with a table it finds no segment and throws).
    double ThresholdToDacPercent(bool terminated, double volts) const;
    // The nominal curve without calibration: 50 + volts / 7.28 x 100 unterminated,
    // 50 + volts / 14.56 x 100 terminated.
    static double NominalThresholdToDacPercent(bool terminated, double volts);

protected:
    // `input` names the kind of input in the messages ("trigger input"); the format
    // codes of the blobs of input channel 0 and 1. In the default state.
    ThresholdDacCalData(std::string input, uint16_t channel0Format, uint16_t channel1Format);

private:
    void ParseWords(const CalWords& words, bool variant);

    std::string m_Input;
    uint16_t m_Channel0Format;
    uint16_t m_Channel1Format;
    CalTable1Dim m_Unterminated;
    CalTable1Dim m_Terminated;
    bool m_Valid = false;
};

} // namespace VeltraneKsm7100
