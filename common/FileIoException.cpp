#include "FileIoException.h"

#include "Logger.h"

namespace VeltraneInstrument
{

FileIoException::FileIoException(const std::string& message)
{
    m_Message = message;
    m_Code = 5000;
    Logger::Exception(m_Message);
}

} // namespace VeltraneInstrument
