/*
 * Copies an element's bytes into a buffer from the chunk pool, so the caller's memory is free for
 * reuse once the constructor returns.
 */
#include "ScpiArgument.h"

#include "ScpiChunkBufferPool.h"

namespace VeltraneInstrument
{

ScpiArgument::ScpiArgument(int kind, const std::vector<char>& data, bool partial)
    : ScpiArgument(kind, data.data(), data.size(), partial)
{
}

// A Token is never partial, whatever the caller passes.
ScpiArgument::ScpiArgument(int kind, const char* data, std::size_t size, bool partial)
    : m_Kind(kind),
      m_Partial(kind != Token && partial),
      m_Data(ScpiChunkBufferPool::GetInstance().Make(reinterpret_cast<const uint8_t*>(data), size))
{
}

unsigned int ScpiArgument::GetSize() const
{
    return static_cast<unsigned int>(m_Data->size());
}

std::string ScpiArgument::GetText() const
{
    // An element of 0 bytes has an empty text too, so a flag marks the cache as filled.
    if (!m_TextValid)
    {
        m_Text.assign(m_Data->begin(), m_Data->end());
        m_TextValid = true;
    }
    return m_Text;
}

} // namespace VeltraneInstrument
