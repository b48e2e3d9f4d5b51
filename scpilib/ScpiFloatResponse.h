/*
 * Holds one double set at construction and reports a constant size of 8, whatever digits the value
 * has.
 */
#pragma once

#include "ScpiResponseItem.h"

namespace VeltraneInstrument
{

// A floating-point answer.
class ScpiFloatResponse : public ScpiResponseItem
{
public:
    explicit ScpiFloatResponse(double value) : m_Value(value) {}

    uint32_t GetSize() const override { return 8; }
    double GetValue() const { return m_Value; }

private:
    double m_Value;
};

} // namespace VeltraneInstrument
