/*
 * Fixes error code 3000 and leaves any logging to the code that catches it.
 */
#include "InvalidOperationException.h"

namespace VeltraneInstrument
{

InvalidOperationException::InvalidOperationException(const std::string& message) : InstrumentException(3000, message) {}

} // namespace VeltraneInstrument
