#pragma once

#include <memory>

namespace VeltraneInstrument
{

class ScpiRequestItem;

// Where the request parsers put their items.
class IScpiRequestDataSink
{
public:
    virtual ~IScpiRequestDataSink() = default;

    // True when the item was queued; waits as long as there is no room.
    virtual bool Enqueue(int source, std::shared_ptr<ScpiRequestItem> item) = 0;

    // The same, giving up after `timeoutMs`.
    virtual bool Enqueue(int source, std::shared_ptr<ScpiRequestItem> item, int timeoutMs) = 0;

    // A streaming source is served as soon as it has any item queued; any other
    // only once a whole transaction is queued.
    virtual void SetStreaming(int source, bool streaming) = 0;
};

} // namespace VeltraneInstrument
