#pragma once

#include "ScpiResponseItem.h"

#include <string>

namespace VeltraneInstrument
{

// A keyword answer, written unquoted as it is stored.
class ScpiKeywordResponse : public ScpiResponseItem
{
public:
    explicit ScpiKeywordResponse(const std::string& keyword) : m_Keyword(keyword) {}

    uint32_t GetSize() const override { return static_cast<uint32_t>(m_Keyword.size()); }
    std::string GetText() const { return m_Keyword; }

private:
    std::string m_Keyword;
};

} // namespace VeltraneInstrument
