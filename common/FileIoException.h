#pragma once

#include "InstrumentException.h"

namespace VeltraneInstrument
{

// A file that cannot be opened, read or written (code 5000); logged when made.
class FileIoException : public InstrumentException
{
public:
    explicit FileIoException(const std::string& message);
};

} // namespace VeltraneInstrument
