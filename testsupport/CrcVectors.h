#pragma once

#include <cstdint>
#include <vector>

namespace Ksm7100Test
{

// Known checksums of the central FPGA's block transfers (CRC-32C from 0xCAFEBABE,
// complemented, a word least significant byte first), computed bit by bit, for the
// checksums of the driver and of the simulated FPGA alike. Each case is count words of
// CrcVectorWords() from start on: none, odd and even counts, starts that leave the
// words unaligned to eight bytes, and a full transfer's 1022 words.
struct CrcVector
{
    int start;
    int count;
    uint32_t crc;
};

inline std::vector<uint32_t> CrcVectorWords()
{
    std::vector<uint32_t> words(1100);
    for (uint32_t i = 0; i < words.size(); ++i)
        words[i] = i * 0x9E3779B9u + 0x7F4A7C15u;
    return words;
}

inline const std::vector<CrcVector>& CrcVectors()
{
    static const std::vector<CrcVector> vectors = {
        {0, 0, 0x35014541}, {0, 1, 0x010C266A},    {1, 1, 0xBEE584E1},    {0, 2, 0x06EC25B6},
        {1, 3, 0x5EF52328}, {0, 7, 0x9F5EDEFE},    {3, 8, 0xD3D8CF4C},    {0, 1022, 0xA61CF369},
        {1, 1022, 0x3F563F8A}, {2, 1023, 0x649B7ADC},
    };
    return vectors;
}

} // namespace Ksm7100Test
