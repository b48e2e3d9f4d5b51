#include "hardware/Crc32.h"

#include <boost/crc.hpp>

namespace VeltraneKsm7100
{

namespace
{

// The library takes the polynomial and the start value unreflected: 0x1EDC6F41 is
// 0x82F63B78, and 0x7D5D7F53 is 0xCAFEBABE, with their bits in reverse order.
using Crc32c = boost::crc_optimal<32, 0x1EDC6F41, 0x7D5D7F53, 0xFFFFFFFF, true, true>;

} // namespace

uint32_t Crc32::Compute(const uint32_t* words, int startIndex, int count) const
{
    Crc32c crc;
    for (int i = startIndex; i < startIndex + count; ++i)
        for (int shift = 0; shift < 32; shift += 8)
            crc.process_byte(static_cast<unsigned char>(words[i] >> shift));
    return crc.checksum();
}

} // namespace VeltraneKsm7100
