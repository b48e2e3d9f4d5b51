/*
 * Turns a calibration blob into two threshold curves and answers DAC percentages from them.
 * Parsing walks the words with one running position, so the reads must keep the blob's order. The
 * valid flag is set after the last read and decides whether a query uses the curves or a fixed
 * formula.
 */
#include "calibration/ThresholdDacCalData.h"

#include "common/OperationFailedException.h"
#include "common/TextUtilities.h"

#include <utility>

namespace VeltraneKsm7100
{

using VeltraneInstrument::OperationFailedException;

ThresholdDacCalData::ThresholdDacCalData(std::string input, uint16_t channel0Format, uint16_t channel1Format)
    : m_Input(std::move(input)), m_Channel0Format(channel0Format), m_Channel1Format(channel1Format)
{
    SetDefaults();
}

void ThresholdDacCalData::Parse(const CalWords& words, bool variant)
{
    try
    {
        ParseWords(words, variant);
    }
    catch (...)
    {
        // Never half a record: a parse that fails part-way leaves the defaults.
        SetDefaults();
        throw;
    }
}

void ThresholdDacCalData::ParseWords(const CalWords& words, bool variant)
{
    // A null word list is treated like an empty one, which also protects the access to word 0
    // below.
    if (!words || words->empty())
        throw OperationFailedException("Invalid " + m_Input + " cal data size");
    const uint16_t header = (*words)[0];
    const uint16_t formatCode = variant ? m_Channel1Format : m_Channel0Format;
    if ((header & 0xFF) != formatCode)
        throw OperationFailedException("Unrecognized " + m_Input + " cal data format (header word is 0x" +
                                       VeltraneInstrument::ToHexString(header, 4) + ")");
    // Word 0 is the header checked above, so reading goes on at the date word.
    unsigned position = 1;
    ReadHeader(words, position);
    m_Unterminated.Read(words, position);
    m_Terminated.Read(words, position);
    m_Valid = true;
}

void ThresholdDacCalData::SetDefaults()
{
    SetDefaultDateAndTemperature();
    m_Unterminated.Clear();
    m_Terminated.Clear();
    m_Valid = false;
}

double ThresholdDacCalData::ThresholdToDacPercent(bool terminated, double volts) const
{
    // These slopes are close to the nominal curve but not equal: 1 V terminated gives 56.9 here
    // and about 56.87 from the nominal formula.
    if (!m_Valid)
        return 50 + volts * (terminated ? 6.9 : 13.8);
    const CalTable1Dim& table = terminated ? m_Terminated : m_Unterminated;
    if (table.GetSize() > 0)
        return table.Interpolate(volts);
    return NominalThresholdToDacPercent(terminated, volts);
}

// Termination halves the slope: 100 percent is reached at 3.64 V unterminated and at 7.28 V
// terminated.
double ThresholdDacCalData::NominalThresholdToDacPercent(bool terminated, double volts)
{
    return 50 + volts / (terminated ? 14.56 : 7.28) * 100;
}

} // namespace VeltraneKsm7100
