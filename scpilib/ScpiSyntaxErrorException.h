#pragma once

#include "common/InstrumentException.h"

#include <string>

namespace VeltraneInstrument
{

// A SCPI syntax error, codes 1001 to 1006: "SCPI syntax error", followed by
// ": invalid argument type" (1002), ": argument missing" (1003), ": too many
// arguments" (1004), ": unknown header" (1005) or ": invalid keyword" (1006).
// The detail (the rendered header of an unknown one, for instance) is kept
// beside the message, not in it.
class ScpiSyntaxErrorException : public InstrumentException
{
public:
    explicit ScpiSyntaxErrorException(int code);
    ScpiSyntaxErrorException(int code, const std::string& detail);

    int GetScpiErrorNumber() const { return m_ScpiErrorNumber; }
    std::string GetDetail() const { return m_Detail; }

private:
    int m_ScpiErrorNumber;
    std::string m_Detail;
};

} // namespace VeltraneInstrument
