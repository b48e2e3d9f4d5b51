/*
 * Fixes the code and text for the base, so a thrower supplies only the source.
 */
#include "ConnectionTimeoutException.h"

namespace VeltraneInstrument
{

ConnectionTimeoutException::ConnectionTimeoutException(int sourceId)
    : InstrumentException(2002, "Connection timed out"), m_SourceId(sourceId)
{
}

} // namespace VeltraneInstrument
