/*
 * Both constructors set m_MinorDigits to 2 once the VersionType base has been built.
 */
#include "SoftwareVersionType.h"

namespace VeltraneInstrument
{

SoftwareVersionType::SoftwareVersionType()
{
    m_MinorDigits = 2;
}

SoftwareVersionType::SoftwareVersionType(const std::string& text) : VersionType(text)
{
    m_MinorDigits = 2;
}

} // namespace VeltraneInstrument
