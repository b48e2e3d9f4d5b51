#include "HardwareException.h"

#include "Logger.h"

namespace VeltraneInstrument
{

HardwareException::HardwareException(const std::string& message)
{
    m_Message = message;
    m_Code = 6000;
    Logger::Exception(m_Message);
}

} // namespace VeltraneInstrument
