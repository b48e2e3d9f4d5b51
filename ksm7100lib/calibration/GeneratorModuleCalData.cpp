/*
 * Checks a module's calibration blob and tracks whether the record holds parsed data. Parse
 * completes its own checks before ReadHeader runs and marks the record parsed last; SetDefaults
 * returns it to the unparsed state.
 */
#include "calibration/GeneratorModuleCalData.h"

#include "common/OperationFailedException.h"
#include "common/TextUtilities.h"

namespace VeltraneKsm7100
{

using VeltraneInstrument::OperationFailedException;

GeneratorModuleCalData::GeneratorModuleCalData()
{
    SetDefaults();
}

void GeneratorModuleCalData::Parse(const CalWords& words, bool variant)
{
    if (!words || words->empty())
        throw OperationFailedException("Invalid generator module cal data size");
    const uint16_t header = (*words)[0];
    const std::string headerText = "(header word is 0x" + VeltraneInstrument::ToHexString(header, 4) + ")";
    if (header != (0x0300 | (variant ? 2 : 1)))
        throw OperationFailedException("Unrecognized generator module cal data format " + headerText);
    // Tested after the header so that the message can quote it. One header word, one date word and
    // two words for the temperature float make four.
    if (words->size() < 4)
        throw OperationFailedException("Invalid generator module cal data size " + headerText);
    unsigned position = 1;
    ReadHeader(words, position);
    m_Parsed = true;
    m_Defaulted = false;
}

void GeneratorModuleCalData::SetDefaults()
{
    SetDefaultDateAndTemperature();
    m_Parsed = false;
    m_Defaulted = false;
}

} // namespace VeltraneKsm7100
