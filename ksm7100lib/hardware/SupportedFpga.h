#pragma once

#include <cstdint>
#include <string>

namespace VeltraneKsm7100
{

// One supported pair of FPGA board and configware revision.
struct SupportedFpga
{
    uint16_t m_BoardId;
    std::string m_BoardVersion;
    uint32_t m_ConfigwareRevision;
    bool m_MemoryTestConfigware;
};

} // namespace VeltraneKsm7100
