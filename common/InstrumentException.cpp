#include "InstrumentException.h"

namespace VeltraneInstrument
{

const char* InstrumentException::what() const noexcept
{
    return m_Message.c_str();
}

int InstrumentException::GetErrorCode() const
{
    return m_Code;
}

std::string InstrumentException::GetMessage() const
{
    return m_Message;
}

} // namespace VeltraneInstrument
