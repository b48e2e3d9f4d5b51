#pragma once

namespace VeltraneKsm7100
{

// The configuration flash's configuration register: the number of dummy clock cycles
// (4 bits) and a flag (the inverse of bit 7 of the register's first byte).
struct EpcqConfigurationRegister
{
    unsigned m_DummyCycles = 0;
    bool m_Flag = false;
};

} // namespace VeltraneKsm7100
