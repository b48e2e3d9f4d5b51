#pragma once

#include "InstrumentException.h"

namespace VeltraneInstrument
{

// An index, value or text outside what the operation accepts (code 4000).
class ArgumentOutOfRangeException : public InstrumentException
{
public:
    explicit ArgumentOutOfRangeException(const std::string& message);
};

} // namespace VeltraneInstrument
