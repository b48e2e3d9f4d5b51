#pragma once

#include "ScpiResponseItem.h"

#include <algorithm>
#include <cstdint>

namespace VeltraneInstrument
{

// A piece of the data of a block announced by a block data size item: a count
// of bytes that all have one value. The formatter makes them as the reader
// takes them, a chunk at a time, so a large answer of this kind costs the
// response queue only the chunk being made.
class ScpiBlockDataFillResponse : public ScpiResponseItem
{
public:
    // The most bytes the formatter makes at a time.
    static constexpr uint32_t ChunkBytes = 64 * 1024;

    ScpiBlockDataFillResponse(uint32_t count, uint8_t value) : m_Count(count), m_Value(value) {}

    uint32_t GetSize() const override { return std::min(m_Count, ChunkBytes); }
    uint32_t GetCount() const { return m_Count; }
    uint8_t GetValue() const { return m_Value; }

private:
    uint32_t m_Count;
    uint8_t m_Value;
};

} // namespace VeltraneInstrument
