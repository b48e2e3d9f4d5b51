#pragma once

#include <memory>

namespace VeltraneInstrument
{

class ScpiResponseItem;

// Where the dispatcher puts the response items of a source.
class IScpiResponseDataSink
{
public:
    virtual ~IScpiResponseDataSink() = default;

    // True when queued, false when dropped.
    virtual bool Enqueue(int source, std::shared_ptr<ScpiResponseItem> item) = 0;
};

} // namespace VeltraneInstrument
