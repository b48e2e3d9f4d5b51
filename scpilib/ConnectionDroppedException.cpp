/*
 * Fixes the code and text for the base, so a thrower supplies only the source.
 */
#include "ConnectionDroppedException.h"

namespace VeltraneInstrument
{

ConnectionDroppedException::ConnectionDroppedException(int sourceId)
    : InstrumentException(2001, "Connection dropped"), m_SourceId(sourceId)
{
}

} // namespace VeltraneInstrument
