/*
 * Stores code 5000 and the message in the base, then logs that message.
 */
#include "FileIoException.h"

#include "Logger.h"

namespace VeltraneInstrument
{

FileIoException::FileIoException(const std::string& message) : InstrumentException(5000, message)
{
    Logger::Exception(m_Message);
}

} // namespace VeltraneInstrument
