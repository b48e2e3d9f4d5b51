/*
 * Builds the exception's message from a fixed prefix and a text chosen by the code, so that 1003
 * gives "SCPI syntax error: argument missing".
 */
#include "ScpiSyntaxErrorException.h"

namespace VeltraneInstrument
{

namespace
{

const char* CodeText(int code)
{
    switch (code)
    {
    case 1002:
        return ": invalid argument type";
    case 1003:
        return ": argument missing";
    case 1004:
        return ": too many arguments";
    case 1005:
        return ": unknown header";
    case 1006:
        return ": invalid keyword";
    // 1001 and all codes not listed above leave the bare prefix as the message.
    default:
        return "";
    }
}

} // namespace

ScpiSyntaxErrorException::ScpiSyntaxErrorException(int code) : ScpiSyntaxErrorException(code, std::string())
{
}

ScpiSyntaxErrorException::ScpiSyntaxErrorException(int code, const std::string& detail)
    : InstrumentException(code, std::string("SCPI syntax error") + CodeText(code)),
      m_ScpiErrorNumber(code),
      m_Detail(detail)
{
}

} // namespace VeltraneInstrument
