#pragma once

#include <string>
#include <vector>

namespace VeltraneKsm7100
{

// A component with a self-test. SelfTest appends one message per failed check to
// errors (it never clears or removes entries) and returns true only when every
// check passed.
class ISelftestable
{
public:
    virtual ~ISelftestable() = default;
    virtual bool SelfTest(std::vector<std::string>& errors) = 0;
};

} // namespace VeltraneKsm7100
