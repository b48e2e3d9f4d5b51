#include "ArgumentOutOfRangeException.h"

namespace VeltraneInstrument
{

ArgumentOutOfRangeException::ArgumentOutOfRangeException(const std::string& message)
{
    m_Message = message;
    m_Code = 4000;
}

} // namespace VeltraneInstrument
