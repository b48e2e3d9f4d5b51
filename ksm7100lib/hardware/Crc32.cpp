#include "hardware/Crc32.h"

#include <boost/crc.hpp>

#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace VeltraneKsm7100
{

namespace
{

constexpr uint32_t kStart = 0xCAFEBABE;

// The library takes the polynomial and the start value unreflected: 0x1EDC6F41 is
// 0x82F63B78, and 0x7D5D7F53 is 0xCAFEBABE, with their bits in reverse order.
using Crc32c = boost::crc_optimal<32, 0x1EDC6F41, 0x7D5D7F53, 0xFFFFFFFF, true, true>;

uint32_t ComputeByLibrary(const uint32_t* words, int count)
{
    Crc32c crc;
    for (int i = 0; i < count; ++i)
        for (int shift = 0; shift < 32; shift += 8)
            crc.process_byte(static_cast<unsigned char>(words[i] >> shift));
    return crc.checksum();
}

#if defined(__x86_64__)
// The processor's crc32 instruction computes exactly this CRC (reflected 0x82F63B78)
// and takes its operand least significant byte first, as the FPGA feeds a word.
__attribute__((target("sse4.2"))) uint32_t ComputeByInstruction(const uint32_t* words, int count)
{
    uint64_t crc = kStart;
    int i = 0;
    for (; i + 2 <= count; i += 2)
    {
        uint64_t pair;
        std::memcpy(&pair, words + i, sizeof pair);
        crc = _mm_crc32_u64(crc, pair);
    }
    uint32_t result = static_cast<uint32_t>(crc);
    if (i < count)
        result = _mm_crc32_u32(result, words[i]);
    return ~result;
}

const bool g_HasInstruction = __builtin_cpu_supports("sse4.2");
#endif

} // namespace

uint32_t Crc32::Compute(const uint32_t* words, int startIndex, int count) const
{
    if (count <= 0)
        return ~kStart;
#if defined(__x86_64__)
    if (g_HasInstruction)
        return ComputeByInstruction(words + startIndex, count);
#endif
    return ComputeByLibrary(words + startIndex, count);
}

} // namespace VeltraneKsm7100
