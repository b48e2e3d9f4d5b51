#include "ConnectionTimeoutException.h"

namespace VeltraneInstrument
{

ConnectionTimeoutException::ConnectionTimeoutException(int sourceId) : m_SourceId(sourceId)
{
    m_Code = 2002;
    m_Message = "Connection timed out";
}

} // namespace VeltraneInstrument
