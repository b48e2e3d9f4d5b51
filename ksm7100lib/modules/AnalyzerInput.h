#pragma once

#include "hardware/FrontendInputLocation.h"
#include "hardware/Ksm7100SubInstrument.h"

namespace VeltraneKsm7100
{

// An input connector of an analyzer module, known by where it sits. The module
// driver that builds these gives them their settings; the event and source look-ups
// need only the location.
class AnalyzerInput : public Ksm7100SubInstrument
{
public:
    explicit AnalyzerInput(const FrontendInputLocation& location) : m_Location(location) {}
    ~AnalyzerInput() override = default;

    FrontendInputLocation GetLocation() const { return m_Location; }

private:
    FrontendInputLocation m_Location;
};

} // namespace VeltraneKsm7100
