#pragma once

#include <memory>
#include <vector>

namespace VeltraneInstrument
{

// Byte output of the SCPI engine: a connection's write side reads the
// formatted response bytes from it, chunk by chunk.
class IRawResponseDataSource
{
public:
    virtual ~IRawResponseDataSource() = default;

    // Replaces `out` with the next chunk; `endOfMessage` tells whether it ends a
    // response message. False when the source is gone (`out` is left alone).
    virtual bool Read(std::shared_ptr<std::vector<char>>& out, bool& endOfMessage) = 0;

    // The same, also false when nothing comes within `timeoutMs`.
    virtual bool Read(std::shared_ptr<std::vector<char>>& out, int timeoutMs, bool& endOfMessage) = 0;

    // Every response message with output ends with `terminator`.
    virtual void EnableTerminator(char terminator) = 0;

    // Response messages carry no terminator.
    virtual void DisableTerminator() = 0;
};

} // namespace VeltraneInstrument
