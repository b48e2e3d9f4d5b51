#pragma once

#include "ScpiResponseItem.h"

#include <cstdint>

namespace VeltraneInstrument
{

// An integer answer, written as it is (-7, 5).
class ScpiIntResponse : public ScpiResponseItem
{
public:
    explicit ScpiIntResponse(int32_t value) : m_Value(value) {}

    uint32_t GetSize() const override { return 4; }
    int32_t GetValue() const { return m_Value; }

private:
    int32_t m_Value;
};

} // namespace VeltraneInstrument
