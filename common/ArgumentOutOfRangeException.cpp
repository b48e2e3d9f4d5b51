/*
 * Fixes error code 4000 and, unlike some sibling exceptions, writes no log line.
 */
#include "ArgumentOutOfRangeException.h"

namespace VeltraneInstrument
{

ArgumentOutOfRangeException::ArgumentOutOfRangeException(const std::string& message) : InstrumentException(4000, message) {}

} // namespace VeltraneInstrument
