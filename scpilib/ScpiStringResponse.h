#pragma once

#include "ScpiResponseItem.h"

#include <string>

namespace VeltraneInstrument
{

// A string answer or, when partial, a chunk of one whose rest follows in the
// next string items.
class ScpiStringResponse : public ScpiResponseItem
{
public:
    ScpiStringResponse(const std::string& text, bool partial) : m_Text(text), m_Partial(partial) {}

    uint32_t GetSize() const override { return static_cast<uint32_t>(m_Text.size()); }
    std::string GetText() const { return m_Text; }
    bool IsPartial() const { return m_Partial; }

private:
    std::string m_Text;
    bool m_Partial;
};

} // namespace VeltraneInstrument
