/*
 * Stores code 6000 in the base, then logs, which also covers derived classes.
 */
#include "HardwareException.h"

#include "Logger.h"

namespace VeltraneInstrument
{

HardwareException::HardwareException(const std::string& message) : InstrumentException(6000, message)
{
    Logger::Exception(m_Message);
}

} // namespace VeltraneInstrument
