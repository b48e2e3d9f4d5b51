#pragma once

#include <exception>

namespace VeltraneInstrument
{

// A failed VXI-11 operation; the RPC layer puts the code into the reply's
// error field.
class Vxi11Exception : public std::exception
{
public:
    explicit Vxi11Exception(int errorCode) : m_ErrorCode(errorCode) {}
    virtual int GetErrorCode() const { return m_ErrorCode; }

private:
    int m_ErrorCode;
};

} // namespace VeltraneInstrument
