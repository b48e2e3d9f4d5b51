#pragma once

#include <exception>
#include <string>

namespace VeltraneInstrument
{

// Base of the program's own exceptions: a numeric code that tells the kind of failure
// and a message that tells what failed. The subclasses only choose the code and
// whether their construction leaves a line in the log.
class InstrumentException : public std::exception
{
public:
    InstrumentException() = default;
    virtual ~InstrumentException() = default;

    const char* what() const noexcept override;
    virtual int GetErrorCode() const;
    virtual std::string GetMessage() const;

protected:
    // For the subclasses: their code and the message.
    InstrumentException(int code, const std::string& message);

    int m_Code = 1;
    std::string m_Message = "Unknown error";
};

} // namespace VeltraneInstrument
