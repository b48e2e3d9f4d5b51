#pragma once

#include "HardwareException.h"

namespace VeltraneInstrument
{

// The central FPGA's interface reports that it is busy. Keeps the code 6000 of its
// base, so only the class tells the two apart; logged once when made.
class HardwareBusyException : public HardwareException
{
public:
    explicit HardwareBusyException(const std::string& message);
};

} // namespace VeltraneInstrument
