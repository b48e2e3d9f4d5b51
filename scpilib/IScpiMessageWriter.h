#pragma once

#include <memory>
#include <vector>

namespace VeltraneInstrument
{

class ScpiResponseItem;

// A connection's road for a small complete answer that skips its write
// thread: the response scheduler hands such an answer over on the thread
// that queued it (the dispatcher), while the source's reader waits with
// nothing in hand, so the answer reaches the client without a wake-up of the
// reader.
class IScpiMessageWriter
{
public:
    virtual ~IScpiMessageWriter() = default;

    // Whether Write would deliver at once now. Called with the response
    // scheduler's mutex held: quick, and never calls back into it.
    virtual bool IsReady() = 0;

    // Delivers the items, whole response messages in their order; what cannot
    // be delivered ends the connection, as on the reader's road.
    virtual void Write(const std::vector<std::shared_ptr<ScpiResponseItem>>& items) = 0;
};

} // namespace VeltraneInstrument
