/*
 * Holds the date and temperature common to calibration records and decodes them from a blob
 * through bounds-checked readers. The readers share the caller's position, so they must be called
 * in blob order.
 */
#include "calibration/CalData.h"

#include "common/HardwareException.h"

#include <cstring>

namespace VeltraneKsm7100
{

namespace
{

std::size_t WordCount(const CalWords& words)
{
    // A null blob counts as empty, so the readers throw instead of dereferencing it.
    return words ? words->size() : 0;
}

[[noreturn]] void ThrowInvalidCalData()
{
    throw VeltraneInstrument::HardwareException("Invalid cal data");
}

} // namespace

void CalData::GetDate(unsigned int& year, unsigned int& month, unsigned int& day)
{
    year = m_Year;
    month = m_Month;
    day = m_Day;
}

void CalData::SetDate(unsigned int year, unsigned int month, unsigned int day)
{
    m_Year = year;
    m_Month = month;
    m_Day = day;
}

double CalData::GetTemperature()
{
    return m_Temperature;
}

void CalData::SetTemperature(double temperature)
{
    m_Temperature = static_cast<float>(temperature);
}

uint16_t CalData::ReadWord(CalWords words, unsigned int& position)
{
    if (position >= WordCount(words))
        ThrowInvalidCalData();
    return (*words)[position++];
}

double CalData::ReadFloat(CalWords words, unsigned int& position)
{
    if (static_cast<std::size_t>(position) + 1 >= WordCount(words))
        ThrowInvalidCalData();
    // The words 0x41C8 and 0x0000 join to 0x41C80000, which is 25.0.
    const uint32_t bits = (static_cast<uint32_t>((*words)[position]) << 16) | (*words)[position + 1];
    float value;
    static_assert(sizeof value == sizeof bits, "single precision is 32 bits");
    // Copying the bytes reinterprets the bits without breaking the aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    position += 2;
    return value;
}

void CalData::DecodeDate(uint16_t word, unsigned int& year, unsigned int& month, unsigned int& day)
{
    // Word 0x0021 decodes to year 2000, month 1, day 1.
    year = 2000 + (word >> 9);
    month = (word >> 5) & 15;
    day = word & 31;
}

void CalData::ReadHeader(const CalWords& words, unsigned int& position)
{
    // The date is stored before the temperature is read, so a blob ending in between throws with
    // the new date already set.
    DecodeDate(ReadWord(words, position), m_Year, m_Month, m_Day);
    SetTemperature(ReadFloat(words, position));
}

void CalData::SetDefaultDateAndTemperature()
{
    SetDate(2000, 1, 1);
    SetTemperature(25.0);
}

} // namespace VeltraneKsm7100
