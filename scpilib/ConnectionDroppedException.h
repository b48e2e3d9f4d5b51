#pragma once

#include "common/InstrumentException.h"

namespace VeltraneInstrument
{

// The request source being served went away while its transaction was being handed out
// (code 2001, "Connection dropped").
class ConnectionDroppedException : public InstrumentException
{
public:
    explicit ConnectionDroppedException(int sourceId);

    int GetSourceId() const { return m_SourceId; }

private:
    int m_SourceId;
};

} // namespace VeltraneInstrument
