#include "InvalidOperationException.h"

namespace VeltraneInstrument
{

InvalidOperationException::InvalidOperationException(const std::string& message)
{
    m_Message = message;
    m_Code = 3000;
}

} // namespace VeltraneInstrument
