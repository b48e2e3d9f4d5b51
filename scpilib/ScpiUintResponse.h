/*
 * Carries one unsigned 32-bit answer value; its size is reported as 4 bytes, however many digits
 * the number has.
 */
#pragma once

#include "ScpiResponseItem.h"

#include <cstdint>

namespace VeltraneInstrument
{

// An unsigned integer answer.
class ScpiUintResponse : public ScpiResponseItem
{
public:
    explicit ScpiUintResponse(uint32_t value) : m_Value(value) {}

    uint32_t GetSize() const override { return 4; }
    uint32_t GetValue() const { return m_Value; }

private:
    uint32_t m_Value;
};

} // namespace VeltraneInstrument
