#pragma once

#include "IScpiMessageWriter.h"

#include <memory>

namespace VeltraneInstrument
{

// Where a connection's formatter takes the response items of its source from.
class IScpiResponseDataSource
{
public:
    virtual ~IScpiResponseDataSource() = default;

    // The oldest item of `source`; blocks while its queue is empty; false when
    // the source is not registered (`item` is left unchanged).
    virtual bool Dequeue(int source, std::shared_ptr<ScpiResponseItem>& item) = 0;

    // The same, also false when no item arrives within `timeoutMs`.
    virtual bool Dequeue(int source, std::shared_ptr<ScpiResponseItem>& item, int timeoutMs) = 0;

    // Lets the source's small complete answers go straight to `writer` while
    // its reader waits (see IScpiMessageWriter); a source without that road
    // ignores it.
    virtual void SetMessageWriter(int /*source*/, std::shared_ptr<IScpiMessageWriter> /*writer*/) {}
};

} // namespace VeltraneInstrument
