#pragma once

namespace VeltraneInstrument
{

// One piece of a parsed request: a header, an argument (or a chunk of one), or
// one of the markers. Items are made once and never changed.
class ScpiRequestItem
{
public:
    virtual ~ScpiRequestItem() = default;

    // The bytes the request scheduler counts against its byte limits.
    virtual unsigned int GetSize() const = 0;
};

} // namespace VeltraneInstrument
