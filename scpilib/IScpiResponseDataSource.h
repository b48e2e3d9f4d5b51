#pragma once

#include <memory>

namespace VeltraneInstrument
{

class ScpiResponseItem;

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
};

} // namespace VeltraneInstrument
