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

    // Any source is served once a whole transaction is queued; a streaming
    // source also while the rest is on its way once its transaction carries much
    // data, or once its client has gone or fallen silent.
    virtual void SetStreaming(int source, bool streaming) = 0;
};

} // namespace VeltraneInstrument
