#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace VeltraneSimulation
{

// One transfer through the kernel module's devices, as the simulated hardware traces
// it: a control byte, or a data exchange with what went out and what came back.
struct TransferRecord
{
    bool control = false;         // a write to the control device
    bool programmingMode = false; // the data device led to the flash
    std::vector<uint8_t> request;
    std::vector<uint8_t> answer;

    // The bytes as 32-bit words, most significant byte first (register mode).
    std::vector<uint32_t> RequestWords() const { return Words(request); }
    std::vector<uint32_t> AnswerWords() const { return Words(answer); }

    static std::vector<uint32_t> Words(const std::vector<uint8_t>& bytes) { return Words(bytes.data(), bytes.size()); }
    // Whole words only: a leftover part of a word is dropped.
    static std::vector<uint32_t> Words(const uint8_t* bytes, std::size_t count);
    // The same into words, which keeps its storage from one exchange to the next.
    static void Words(const uint8_t* bytes, std::size_t count, std::vector<uint32_t>& words);
};

} // namespace VeltraneSimulation
