#pragma once

#include <cstdint>

namespace VeltraneInstrument
{

// One immutable piece of a command handler's answer: a value or a marker.
class ScpiResponseItem
{
public:
    virtual ~ScpiResponseItem() = default;

    // The payload size the response scheduler counts against its byte limits.
    virtual uint32_t GetSize() const = 0;
};

} // namespace VeltraneInstrument
