#include "calibration/GeneratorOutputCalData.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/Logger.h"
#include "common/OperationFailedException.h"
#include "common/TextUtilities.h"

#include <cmath>

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;
using VeltraneInstrument::OperationFailedException;

namespace
{

[[noreturn]] void ThrowInvalidScheme()
{
    throw ArgumentOutOfRangeException("Invalid termination scheme");
}

// The value for the load R from the open-output value and the value for a 50 ohm load
// brought to R: up to 50 ohm the latter, from 1 Mohm the former, blended by R / 1e6
// between.
double BlendByLoad(double open, double atLoad, double ohms)
{
    if (ohms <= 50)
        return atLoad;
    if (ohms < 1e6)
    {
        const double w = ohms / 1e6;
        return open * w + (1 - w) * atLoad;
    }
    return open;
}

// Amplitudes and trims: open for scheme 0; for the terminated schemes the 50 ohm value
// scaled to the load (a 50 ohm load sees half of the source voltage, R the part e of
// it) and blended.
double CorrectForLoad(int scheme, double open, double terminated, double ohms)
{
    switch (scheme)
    {
    case 0:
        return open;
    case 1:
    case 2:
        return BlendByLoad(open, terminated * (0.5 / GeneratorOutputCalData::LoadFraction(ohms)), ohms);
    default:
        ThrowInvalidScheme();
    }
}

} // namespace

GeneratorOutputCalData::GeneratorOutputCalData()
{
    SetDefaults();
}

void GeneratorOutputCalData::Parse(const CalWords& words, bool variant)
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

void GeneratorOutputCalData::ParseWords(const CalWords& words, bool variant)
{
    if (!words || words->empty())
        throw OperationFailedException("Invalid generator input cal data size");
    const uint16_t header = (*words)[0];
    const uint16_t formatCode = variant ? 0x16 : 0x15;
    if ((header & 0xFF) != formatCode)
        throw OperationFailedException("Unrecognized generator input cal data format (header word is 0x" +
                                       VeltraneInstrument::ToHexString(header, 4) + ")");
    unsigned position = 1;
    ReadHeader(words, position);
    m_FixedLevel = ReadFloat(words, position);
    for (CalTable1Dim* table : {&m_OffsetOpen, &m_OffsetTerminated, &m_AmplitudeOpen, &m_AmplitudeTerminated})
        table->Read(words, position);
    for (CalTable2Dim* table : {&m_TrimAOpen, &m_TrimATerminated, &m_TrimBOpen, &m_TrimBTerminated})
        table->Read(words, position);
    m_LowerTrip.Read(words, position);
    m_UpperTrip.Read(words, position);
    m_Parsed = true;
    m_Defaulted = false;
}

void GeneratorOutputCalData::SetDefaults()
{
    SetDefaultDateAndTemperature();
    m_FixedLevel = 0;
    for (CalTable1Dim* table :
         {&m_OffsetOpen, &m_OffsetTerminated, &m_AmplitudeOpen, &m_AmplitudeTerminated, &m_UpperTrip, &m_LowerTrip})
        table->Clear();
    for (CalTable2Dim* table : {&m_TrimAOpen, &m_TrimATerminated, &m_TrimBOpen, &m_TrimBTerminated})
        table->Clear();
    m_Parsed = false;
    m_Defaulted = false;
}

double GeneratorOutputCalData::LoadFraction(double ohms)
{
    if (!(ohms > 0) || std::isinf(ohms))
        throw ArgumentOutOfRangeException("Invalid load resistance");
    return ohms / (ohms + 50);
}

double GeneratorOutputCalData::SourceOffset(double offset, double vterm, double ohms)
{
    const double e = LoadFraction(ohms);
    return (offset - (1 - e) * vterm) / e;
}

double GeneratorOutputCalData::OffsetToPercent(int scheme, double offset, double vterm, double ohms) const
{
    const bool calibrated = IsCalibrated();
    const double open = calibrated ? m_OffsetOpen.InverseInterpolate(offset) : 50 + 8.5 * offset;
    // Terminated to VTERM the source must sit where R against VTERM gives the offset;
    // the terminated table (50 ohm to 0 V) gives the percent of a source voltage at
    // half of it.
    const double terminatedAt = scheme == 1 ? SourceOffset(offset, vterm, ohms) / 2 : offset;
    const double terminated =
        calibrated ? m_OffsetTerminated.InverseInterpolate(terminatedAt) : 50 + 17 * terminatedAt;
    switch (scheme)
    {
    case 0:
    case 2:
        return open;
    case 1:
        return BlendByLoad(open, terminated, ohms);
    default:
        ThrowInvalidScheme();
    }
}

double GeneratorOutputCalData::AmplitudeToPercent(int scheme, double amplitude, double ohms) const
{
    const bool calibrated = IsCalibrated();
    const double open = calibrated ? m_AmplitudeOpen.InverseInterpolate(amplitude) : 25 * amplitude;
    const double terminated = calibrated ? m_AmplitudeTerminated.InverseInterpolate(amplitude) : 50 * amplitude;
    return CorrectForLoad(scheme, open, terminated, ohms);
}

double GeneratorOutputCalData::TrimToPercent(int scheme, int which, double offset, double ohms) const
{
    const bool calibrated = IsCalibrated();
    if (!calibrated && scheme == 0)
        return 10;
    const CalTable2Dim& openTable = which == 1 ? m_TrimAOpen : m_TrimBOpen;
    const CalTable2Dim& terminatedTable = which == 1 ? m_TrimATerminated : m_TrimBTerminated;
    const double open = calibrated ? openTable.InverseInterpolateY(offset, offset) : 10;
    const double terminated = calibrated ? terminatedTable.InverseInterpolateY(offset, offset) : 10;
    const double percent = CorrectForLoad(scheme, open, terminated, ohms);
    if (percent < 0)
    {
        VeltraneInstrument::Logger::Warning("Clipping amplifier trim levels from ", percent, "% to 0%");
        return 0;
    }
    if (percent > 100)
    {
        VeltraneInstrument::Logger::Warning("Clipping amplifier trim levels from ", percent, "% to 100%");
        return 100;
    }
    return percent;
}

double GeneratorOutputCalData::TripToPercent(int which, double volts) const
{
    if (!IsCalibrated())
        return 50 + 6.4 * volts;
    return (which == 1 ? m_UpperTrip : m_LowerTrip).Interpolate(volts);
}

double GeneratorOutputCalData::GetFixedLevel() const
{
    return IsCalibrated() ? m_FixedLevel : 30;
}

} // namespace VeltraneKsm7100
