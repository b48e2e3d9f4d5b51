#pragma once

#include <string>

namespace VeltraneKsm7100
{

// A component that knows its model-number text.
class IProductNumber
{
public:
    virtual ~IProductNumber() = default;
    virtual std::string GetProductNumber() = 0;
};

} // namespace VeltraneKsm7100
