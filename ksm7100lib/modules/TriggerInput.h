#pragma once

#include "hardware/FrontendInputLocation.h"
#include "hardware/Ksm7100SubInstrument.h"

namespace VeltraneKsm7100
{

// An input connector of a trigger module, known by where it sits, with the flag that
// keeps its LED dark until something watches the input.
class TriggerInput : public Ksm7100SubInstrument
{
public:
    explicit TriggerInput(const FrontendInputLocation& location) : m_Location(location) {}
    ~TriggerInput() override = default;

    FrontendInputLocation GetInputLocation() const { return m_Location; }
    void SetLedDisabled(bool disabled) { m_LedDisabled = disabled; }
    bool IsLedDisabled() const { return m_LedDisabled; }

private:
    FrontendInputLocation m_Location;
    bool m_LedDisabled = true;
};

} // namespace VeltraneKsm7100
