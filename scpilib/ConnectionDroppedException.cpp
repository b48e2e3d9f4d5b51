#include "ConnectionDroppedException.h"

namespace VeltraneInstrument
{

ConnectionDroppedException::ConnectionDroppedException(int sourceId) : m_SourceId(sourceId)
{
    m_Code = 2001;
    m_Message = "Connection dropped";
}

} // namespace VeltraneInstrument
