#include "OperationFailedException.h"

namespace VeltraneInstrument
{

OperationFailedException::OperationFailedException(const std::string& message)
{
    m_Message = message;
    m_Code = 8000;
}

} // namespace VeltraneInstrument
