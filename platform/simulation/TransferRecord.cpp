/*
 * Converts big-endian bytes to 32-bit words, into a new vector or one the caller reuses.
 */
#include "simulation/TransferRecord.h"

#include <boost/endian/conversion.hpp>

namespace VeltraneSimulation
{

std::vector<uint32_t> TransferRecord::Words(const uint8_t* bytes, std::size_t count)
{
    std::vector<uint32_t> words;
    Words(bytes, count, words);
    return words;
}

void TransferRecord::Words(const uint8_t* bytes, std::size_t count, std::vector<uint32_t>& words)
{
    // Seven bytes give one word, and the bytes 12 34 56 78 (hex) read 0x12345678.
    words.resize(count / 4);
    uint32_t* const out = words.data();
    for (std::size_t i = 0; i < count / 4; ++i)
        out[i] = boost::endian::load_big_u32(bytes + 4 * i);
}

} // namespace VeltraneSimulation
