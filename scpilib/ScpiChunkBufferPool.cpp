/*
 * Hands out copies of byte ranges as shared vectors. From 4096 bytes on, Make uses a kept buffer
 * or a new one, and the shared pointer's deleter passes it to Give, which keeps or frees it. One
 * mutex guards the list of free buffers; allocating, copying and freeing are done outside it.
 */
#include "ScpiChunkBufferPool.h"

namespace VeltraneInstrument
{

ScpiChunkBufferPool& ScpiChunkBufferPool::GetInstance()
{
    // Never destroyed: chunks may still be let go of while the process ends.
    static ScpiChunkBufferPool* const pool = new ScpiChunkBufferPool();
    return *pool;
}

ScpiChunkBufferPool::ScpiChunkBufferPool()
{
    // Giving back never allocates, so a chunk's deleter cannot throw.
    m_Free.reserve(MaxKept);
}

std::shared_ptr<std::vector<uint8_t>> ScpiChunkBufferPool::Make(const uint8_t* data, std::size_t size)
{
    if (size < PooledSize)
        return std::make_shared<std::vector<uint8_t>>(data, data + size);
    std::vector<uint8_t>* buffer = Take();
    try
    {
        buffer->assign(data, data + size);
        return std::shared_ptr<std::vector<uint8_t>>(buffer, [this](std::vector<uint8_t>* used) { Give(used); });
    }
    catch (...)
    {
        delete buffer;
        throw;
    }
}

std::vector<uint8_t>* ScpiChunkBufferPool::Take()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Free.empty())
        {
            std::vector<uint8_t>* buffer = m_Free.back();
            m_Free.pop_back();
            return buffer;
        }
    }
    return new std::vector<uint8_t>();
}

void ScpiChunkBufferPool::Give(std::vector<uint8_t>* buffer)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Capacity counts here, not size: clear keeps the memory, so a buffer that once grew past
        // the limit would hold on to it.
        if (m_Free.size() < MaxKept && buffer->capacity() <= MaxPooledCapacity)
        {
            buffer->clear();
            m_Free.push_back(buffer);
            return;
        }
    }
    delete buffer;
}

} // namespace VeltraneInstrument
