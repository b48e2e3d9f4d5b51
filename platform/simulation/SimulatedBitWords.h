#pragma once

#include <cstddef>
#include <cstdint>

namespace VeltraneSimulation
{

// Bit streams held 64 to a word, bit i of a stream in bit i % 64 of word i / 64: the
// word-wide copies the simulated signal path is made of.
namespace BitWords
{

// A byte's bits in the other order.
inline uint32_t ReverseBitsOfBytes(uint32_t word)
{
    word = ((word >> 1) & 0x55555555u) | ((word & 0x55555555u) << 1);
    word = ((word >> 2) & 0x33333333u) | ((word & 0x33333333u) << 2);
    return ((word >> 4) & 0x0F0F0F0Fu) | ((word & 0x0F0F0F0Fu) << 4);
}

// The 32 bits in the other order.
inline uint32_t Reverse32(uint32_t word)
{
    word = ReverseBitsOfBytes(word);
    return __builtin_bswap32(word);
}

inline uint64_t LowMask(unsigned bits)
{
    return bits >= 64 ? ~uint64_t {0} : (uint64_t {1} << bits) - 1;
}

// The 64 bits of a stream from bit `at` on (bits past `words` x 64 read 0).
inline uint64_t Read64(const uint64_t* stream, std::size_t words, uint64_t at)
{
    const std::size_t w = static_cast<std::size_t>(at / 64);
    const unsigned shift = static_cast<unsigned>(at % 64);
    const uint64_t low = w < words ? stream[w] >> shift : 0;
    const uint64_t high = shift != 0 && w + 1 < words ? stream[w + 1] << (64 - shift) : 0;
    return low | high;
}

// The bit at `at`.
inline bool Bit(const uint64_t* stream, uint64_t at)
{
    return ((stream[at / 64] >> (at % 64)) & 1) != 0;
}

// ORs the low `count` (1..64) bits of `value` into the stream from bit `at` on.
inline void Or64(uint64_t* stream, uint64_t at, uint64_t value, unsigned count)
{
    value &= LowMask(count);
    const std::size_t w = static_cast<std::size_t>(at / 64);
    const unsigned shift = static_cast<unsigned>(at % 64);
    stream[w] |= value << shift;
    if (shift != 0 && shift + count > 64)
        stream[w + 1] |= value >> (64 - shift);
}

} // namespace BitWords

} // namespace VeltraneSimulation
