/*
 * Holds the code and message for the whole family; the pointer from what() is valid only while the
 * exception object lives, whereas GetMessage returns a copy.
 */
#include "InstrumentException.h"

namespace VeltraneInstrument
{

InstrumentException::InstrumentException(int code, const std::string& message) : m_Code(code), m_Message(message) {}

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
