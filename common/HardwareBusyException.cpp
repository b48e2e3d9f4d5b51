/*
 * Adds no logging of its own, because the HardwareException constructor already logs.
 */
#include "HardwareBusyException.h"

namespace VeltraneInstrument
{

HardwareBusyException::HardwareBusyException(const std::string& message) : HardwareException(message) {}

} // namespace VeltraneInstrument
