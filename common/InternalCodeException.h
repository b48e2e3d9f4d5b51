#pragma once

#include "InstrumentException.h"

namespace VeltraneInstrument
{

// A broken internal invariant (code 7000); logged when made.
class InternalCodeException : public InstrumentException
{
public:
    explicit InternalCodeException(const std::string& message);
};

} // namespace VeltraneInstrument
