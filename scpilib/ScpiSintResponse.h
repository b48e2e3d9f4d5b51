#pragma once

#include "ScpiResponseItem.h"

#include <cstdint>

namespace VeltraneInstrument
{

// A signed integer answer, written with its sign also when not negative (+0).
class ScpiSintResponse : public ScpiResponseItem
{
public:
    explicit ScpiSintResponse(int32_t value) : m_Value(value) {}

    uint32_t GetSize() const override { return 4; }
    int32_t GetValue() const { return m_Value; }

private:
    int32_t m_Value;
};

} // namespace VeltraneInstrument
