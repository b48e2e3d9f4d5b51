#include "simulation/TransferRecord.h"

namespace VeltraneSimulation
{

std::vector<uint32_t> TransferRecord::Words(const uint8_t* bytes, std::size_t count)
{
    std::vector<uint32_t> words(count / 4);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = uint32_t(bytes[4 * i]) << 24 | uint32_t(bytes[4 * i + 1]) << 16 | uint32_t(bytes[4 * i + 2]) << 8 |
                   uint32_t(bytes[4 * i + 3]);
    return words;
}

} // namespace VeltraneSimulation
