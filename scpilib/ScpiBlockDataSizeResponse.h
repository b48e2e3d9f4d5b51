#pragma once

#include "ScpiResponseItem.h"

#include <cstdint>

namespace VeltraneInstrument
{

// Announces the byte count of the block whose data follows in one or more block data items.
class ScpiBlockDataSizeResponse : public ScpiResponseItem
{
public:
    explicit ScpiBlockDataSizeResponse(uint32_t value) : m_Value(value) {}

    uint32_t GetSize() const override { return 4; }
    uint32_t GetValue() const { return m_Value; }

private:
    uint32_t m_Value;
};

} // namespace VeltraneInstrument
