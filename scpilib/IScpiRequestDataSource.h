#pragma once

#include <memory>

namespace VeltraneInstrument
{

class ScpiRequestItem;

// Where the dispatcher takes the request items from, one source's transaction
// at a time.
class IScpiRequestDataSource
{
public:
    virtual ~IScpiRequestDataSource() = default;

    // Blocks until an item can be handed out. Throws ConnectionDroppedException
    // or ConnectionTimeoutException when the source being served went away or
    // fell silent; `source` and `item` are then left unchanged.
    virtual bool Dequeue(int& source, std::shared_ptr<ScpiRequestItem>& item) = 0;

    // The same, false when no source becomes ready within `timeoutMs`.
    virtual bool Dequeue(int& source, std::shared_ptr<ScpiRequestItem>& item, int timeoutMs) = 0;
};

} // namespace VeltraneInstrument
