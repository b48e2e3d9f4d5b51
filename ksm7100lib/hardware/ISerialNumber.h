#pragma once

#include <string>

namespace VeltraneKsm7100
{

// A component that knows its serial-number text.
class ISerialNumber
{
public:
    virtual ~ISerialNumber() = default;
    virtual std::string GetSerialNumber() = 0;
};

} // namespace VeltraneKsm7100
