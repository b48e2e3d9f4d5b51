#pragma once

#include "hardware/FrontendConnectorLocation.h"

namespace VeltraneKsm7100
{

// Where a module input sits; adds nothing to the connector location.
class FrontendInputLocation : public FrontendConnectorLocation
{
public:
    using FrontendConnectorLocation::FrontendConnectorLocation;
    FrontendInputLocation() = default;
    explicit FrontendInputLocation(const FrontendConnectorLocation& location) : FrontendConnectorLocation(location) {}
};

} // namespace VeltraneKsm7100
