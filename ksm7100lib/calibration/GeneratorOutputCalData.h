#pragma once

#include "calibration/CalData.h"
#include "calibration/CalTable1Dim.h"
#include "calibration/CalTable2Dim.h"

namespace VeltraneKsm7100
{

// The calibration of one generator output: date, temperature, the fixed level and the
// tables that turn offsets, amplitudes, trims and trip voltages into DAC percentages.
// Without a valid calibration fixed formulas stand in for the tables.
//
// The output is a source with 50 ohm output resistance driving a load R: open
// (termination scheme 0), terminated single-ended to VTERM (scheme 1) or differentially
// (scheme 2). The "open" tables describe an open output, the "terminated" ones a 50 ohm
// load to 0 V, which sees half of the source voltage; values for other loads blend or
// scale the two.
//
// Blob: header word (number of words after it in the high byte; 0x15 for output 0,
// 0x16 for output 1 in the low byte), date word, temperature float, fixed level float,
// then the tables offset open, offset terminated, amplitude open, amplitude terminated
// (1-D), trim A open, trim A terminated, trim B open, trim B terminated (2-D), lower
// trip, upper trip (1-D).
class GeneratorOutputCalData : public CalData
{
public:
    // In the default state.
    GeneratorOutputCalData();
    ~GeneratorOutputCalData() override = default;

    // `variant` false reads the blob of output 0, true that of output 1 (an output
    // index converts: any index but 0 is output 1). An empty blob:
    // OperationFailedException "Invalid generator input cal data size"; a foreign
    // format code: OperationFailedException "Unrecognized generator input cal data
    // format (header word is 0xABCD)"; a blob cut short: HardwareException "Invalid cal
    // data"; a corrupt table: InternalCodeException "Cal table corrupted (...)". A
    // failed parse leaves the record in the default state.
    void Parse(const CalWords& words, bool variant) override;
    // 2000-01-01, 25.0 degrees, fixed level 0, every table without points, not valid.
    void SetDefaults() override;
    bool IsValid() override { return IsCalibrated(); }

    // Results in percent; scheme 0 open, 1 terminated to VTERM, 2 differential; R in
    // ohms. A scheme other than these: ArgumentOutOfRangeException "Invalid termination
    // scheme" (after the tables were consulted, so a table that cannot serve the value
    // fails whatever the scheme). The terminated schemes need a positive, finite R:
    // ArgumentOutOfRangeException "Invalid load resistance".
    //
    // The offset DAC percent that puts `offset` on the load. Scheme 1 sets the source
    // to the offset that gives `offset` on R against VTERM (`SourceOffset`) and takes
    // the terminated table at half of it.
    double OffsetToPercent(int scheme, double offset, double vterm, double ohms) const;
    // The swing percent of one amplitude at the load.
    double AmplitudeToPercent(int scheme, double amplitude, double ohms) const;
    // Trim level A (which = 1) or B (which = 0) for the offset, limited to 0..100 with
    // the WARNING "Clipping amplifier trim levels from <value>% to 0%" (or "to 100%").
    double TrimToPercent(int scheme, int which, double offset, double ohms) const;
    // The upper (which = 1) or lower (which = 0) trip DAC percent of a trip voltage;
    // not limited.
    double TripToPercent(int which, double volts) const;
    // The stored fixed level with a valid calibration, else 30.
    double GetFixedLevel() const;

    // e = R / (R + 50): the part of the source voltage that reaches the load R. R not
    // positive or not finite: ArgumentOutOfRangeException "Invalid load resistance".
    static double LoadFraction(double ohms);
    // The source offset that puts `offset` on a load R terminated to VTERM.
    static double SourceOffset(double offset, double vterm, double ohms);

private:
    void ParseWords(const CalWords& words, bool variant);
    bool IsCalibrated() const { return m_Parsed && !m_Defaulted; }

    double m_FixedLevel = 0;
    CalTable1Dim m_OffsetOpen;
    CalTable1Dim m_OffsetTerminated;
    CalTable1Dim m_AmplitudeOpen;
    CalTable1Dim m_AmplitudeTerminated;
    CalTable2Dim m_TrimAOpen;
    CalTable2Dim m_TrimATerminated;
    CalTable2Dim m_TrimBOpen;
    CalTable2Dim m_TrimBTerminated;
    CalTable1Dim m_UpperTrip;
    CalTable1Dim m_LowerTrip;
    bool m_Parsed = false;
    bool m_Defaulted = false;
};

} // namespace VeltraneKsm7100
