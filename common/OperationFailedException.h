#pragma once

#include "InstrumentException.h"

namespace VeltraneInstrument
{

// An operation that did not complete, such as a deadline that passed (code 8000).
class OperationFailedException : public InstrumentException
{
public:
    explicit OperationFailedException(const std::string& message);
};

} // namespace VeltraneInstrument
