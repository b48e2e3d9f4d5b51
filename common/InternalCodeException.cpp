/*
 * Stores code 7000 in the base first, then logs the stored message.
 */
#include "InternalCodeException.h"

#include "Logger.h"

namespace VeltraneInstrument
{

InternalCodeException::InternalCodeException(const std::string& message) : InstrumentException(7000, message)
{
    Logger::Exception(m_Message);
}

} // namespace VeltraneInstrument
