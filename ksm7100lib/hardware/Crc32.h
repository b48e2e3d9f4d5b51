#pragma once

#include <cstdint>

namespace VeltraneKsm7100
{

// The checksum of the central FPGA's block transfers: CRC-32C (reflected polynomial
// 0x82F63B78), started at 0xCAFEBABE, each 32-bit word fed least significant byte
// first, the result complemented. Computed by the processor's crc32 instruction where
// it has one (SSE4.2, checked at run time), else table-driven by Boost.CRC.
class Crc32
{
public:
    Crc32() = default;
    virtual ~Crc32() = default;

    // The CRC of count words from words[startIndex] on.
    uint32_t Compute(const uint32_t* words, int startIndex, int count) const;
    uint32_t Compute(const uint32_t* words, int count) const { return Compute(words, 0, count); }
};

} // namespace VeltraneKsm7100
