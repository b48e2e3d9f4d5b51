#include "InternalCodeException.h"

#include "Logger.h"

namespace VeltraneInstrument
{

InternalCodeException::InternalCodeException(const std::string& message)
{
    m_Message = message;
    m_Code = 7000;
    Logger::Exception(m_Message);
}

} // namespace VeltraneInstrument
