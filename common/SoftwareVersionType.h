#pragma once

#include "VersionType.h"

namespace VeltraneInstrument
{

// A software or system version; the minor number is printed with at least two digits
// ("1.20", "1.02").
class SoftwareVersionType : public VersionType
{
public:
    SoftwareVersionType();
    explicit SoftwareVersionType(const std::string& text);
};

} // namespace VeltraneInstrument
