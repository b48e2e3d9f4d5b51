#include "Crc32.h"

namespace VeltraneKsm7100
{

namespace
{

constexpr uint32_t kPolynomial = 0x82F63B78;
constexpr uint32_t kStartValue = 0xCAFEBABE;

} // namespace

Crc32::Crc32() : m_Table(256)
{
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t entry = i;
        for (int bit = 0; bit < 8; ++bit)
            entry = (entry & 1) ? (entry >> 1) ^ kPolynomial : entry >> 1;
        m_Table[i] = entry;
    }
}

uint32_t Crc32::Compute(const uint32_t* words, int startIndex, int count) const
{
    uint32_t crc = kStartValue;
    for (int i = startIndex; i < startIndex + count; ++i)
        for (int shift = 0; shift < 32; shift += 8)
            crc = m_Table[(crc ^ (words[i] >> shift)) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

} // namespace VeltraneKsm7100
