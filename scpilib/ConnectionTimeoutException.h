#pragma once

#include "common/InstrumentException.h"

namespace VeltraneInstrument
{

// The request source being served fell silent in the middle of a transaction
// (code 2002, "Connection timed out").
class ConnectionTimeoutException : public InstrumentException
{
public:
    explicit ConnectionTimeoutException(int sourceId);

    int GetSourceId() const { return m_SourceId; }

private:
    int m_SourceId;
};

} // namespace VeltraneInstrument
