#pragma once

#include "hardware/FrontendConnectorLocation.h"

namespace VeltraneKsm7100
{

// Where a module output sits; adds nothing to the connector location.
class FrontendOutputLocation : public FrontendConnectorLocation
{
public:
    using FrontendConnectorLocation::FrontendConnectorLocation;
    FrontendOutputLocation() = default;
    explicit FrontendOutputLocation(const FrontendConnectorLocation& location) : FrontendConnectorLocation(location) {}
};

} // namespace VeltraneKsm7100
