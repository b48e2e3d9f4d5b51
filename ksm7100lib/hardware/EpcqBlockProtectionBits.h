#pragma once

namespace VeltraneKsm7100
{

// The block-protection fields of the configuration flash's status register.
struct EpcqBlockProtectionBits
{
    bool m_P0 = false; // status bit 5
    bool m_P1 = false; // status bit 4
    bool m_P2 = false; // status bit 3
    bool m_P3 = false; // status bit 2
};

} // namespace VeltraneKsm7100
