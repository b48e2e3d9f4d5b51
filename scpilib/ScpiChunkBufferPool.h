#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace VeltraneInstrument
{

// Keeps the buffers of full-size string and block chunks for reuse. On a long
// transfer such chunks come and go by the thousand per second, made on a
// connection's thread and dropped on the dispatcher's: handing each buffer back
// to the allocator would have the two threads contend for its lock and return
// memory to the system only to fault it in again. A buffer comes back to the
// pool when the last holder of its chunk lets go; the pool keeps a bounded
// number and frees the rest.
class ScpiChunkBufferPool
{
public:
    // Buffers of at least this capacity are pooled; smaller data is simply allocated.
    static constexpr std::size_t PooledSize = 4096;
    static constexpr std::size_t MaxPooledCapacity = 65536; // larger buffers are freed, not kept
    static constexpr std::size_t MaxKept = 64;

    static ScpiChunkBufferPool& GetInstance();

    // A buffer holding a copy of the bytes.
    std::shared_ptr<std::vector<uint8_t>> Make(const uint8_t* data, std::size_t size);

    ScpiChunkBufferPool(const ScpiChunkBufferPool&) = delete;
    ScpiChunkBufferPool& operator=(const ScpiChunkBufferPool&) = delete;

private:
    ScpiChunkBufferPool();

    std::vector<uint8_t>* Take();
    void Give(std::vector<uint8_t>* buffer);

    std::mutex m_Mutex;
    std::vector<std::vector<uint8_t>*> m_Free;
};

} // namespace VeltraneInstrument
