/*
 * Carries one boolean answer, queued by the dispatcher's AddBoolResponse, and reports size 1 for
 * the single character it becomes.
 */
#pragma once

#include "ScpiResponseItem.h"

namespace VeltraneInstrument
{

// A boolean answer, written 1 or 0.
class ScpiBoolResponse : public ScpiResponseItem
{
public:
    explicit ScpiBoolResponse(bool value) : m_Value(value) {}

    uint32_t GetSize() const override { return 1; }
    bool GetValue() const { return m_Value; }

private:
    bool m_Value;
};

} // namespace VeltraneInstrument
