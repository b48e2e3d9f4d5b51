#pragma once

#include "InstrumentException.h"

namespace VeltraneInstrument
{

// Hardware that does not answer, or answers with something impossible (code 6000);
// logged when made.
class HardwareException : public InstrumentException
{
public:
    explicit HardwareException(const std::string& message);
};

} // namespace VeltraneInstrument
