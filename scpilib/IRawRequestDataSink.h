#pragma once

#include <cstddef>
#include <vector>

namespace VeltraneInstrument
{

// Byte input of the SCPI engine: a connection hands every block of received
// bytes to it.
class IRawRequestDataSink
{
public:
    virtual ~IRawRequestDataSink() = default;

    // Takes the first `length` bytes of `data`. False tells the connection to
    // stop reading (an item could not be handed on).
    virtual bool Write(const std::vector<char>& data, std::size_t length) = 0;

    // The same, giving up on an item that finds no room within `timeoutMs`.
    virtual bool Write(const std::vector<char>& data, std::size_t length, int timeoutMs) = 0;
};

} // namespace VeltraneInstrument
