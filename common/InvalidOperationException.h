#pragma once

#include "InstrumentException.h"

namespace VeltraneInstrument
{

// A request that the object's present state does not allow (code 3000).
class InvalidOperationException : public InstrumentException
{
public:
    explicit InvalidOperationException(const std::string& message);
};

} // namespace VeltraneInstrument
